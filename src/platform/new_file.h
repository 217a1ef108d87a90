// Files that must not replace anything: received content saved beside the
// user's own files or in a folder other users can write to.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <system_error>

namespace platform {

// Creates a new file at `path` and writes `bytes`. An existing entry of that
// name (a link included, which is never followed) gives
// std::errc::file_exists. `owner_only` limits reading to the owner. A failed
// write removes the partial file.
std::error_code write_new_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                               bool owner_only);

// Makes sure `dir` is a real folder (not a link) that belongs to the current
// user, creating it for the owner alone when missing; its parent must exist.
std::error_code ensure_own_folder(const std::filesystem::path& dir);

}  // namespace platform
