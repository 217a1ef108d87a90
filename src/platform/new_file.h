// Files that must not replace anything: received content saved beside the
// user's own files or in a folder other users can write to.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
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

// Makes `path` a new empty file that only the owner may read. An entry of
// that name that belongs to the current user (a stale file or a link, which
// is never followed) is removed first; another user's entry gives
// std::errc::file_exists.
std::error_code create_fresh_own_file(const std::filesystem::path& path);

// Writes `bytes` as the whole content of `path`, creating it for the owner
// alone when missing. Never writes through a link, into another user's file
// or into anything but a regular file (std::errc::permission_denied).
std::error_code write_own_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// The content of the current user's regular file at `path`, never read
// through a link, at most `max_bytes` (std::errc::file_too_large beyond).
std::expected<std::string, std::error_code> read_own_file(const std::filesystem::path& path, std::size_t max_bytes);

}  // namespace platform
