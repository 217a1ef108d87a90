// Private, crash-safe files of the current user.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>

namespace platform {

// Creates `dir` and every missing ancestor; the folders it creates are
// readable by the owner only. An existing folder is left as it is.
std::error_code create_private_dirs(const std::filesystem::path& dir);

// The whole content of a stored file: a regular file once links are
// followed, of at most `max_bytes`. Nothing else is opened for reading, and
// opening never waits (a named pipe, a device). A missing file gives
// std::errc::no_such_file_or_directory, a folder std::errc::is_a_directory,
// any other kind of file std::errc::invalid_argument, a larger one
// std::errc::file_too_large; every other failure its own error.
std::expected<std::string, std::error_code> read_whole_file(const std::filesystem::path& path, std::size_t max_bytes);

// Opens the file at `path` for appending, emptied, creating it for the owner
// alone when missing: the descriptor, the caller's to close. Held to the
// rules of `read_whole_file`: only a regular file once links are followed
// (errors as there), and opening never waits. Writes always go to the end,
// wherever another process has cut the file meanwhile.
std::expected<int, std::error_code> open_emptied_for_appending(const std::filesystem::path& path);

// Writes `bytes` to a new file at `path` that only the owner may read,
// replacing whatever was there, and flushes it to the disk before returning.
std::error_code write_private_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// Renames `from` over `to`, then flushes the folder of `to` so that the
// rename itself survives a power loss. `to` always holds a complete file.
std::error_code replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Where `path` leads: the end of the chain of symbolic links that starts
// there, or `path` itself when it is no link. The end need not exist.
std::expected<std::filesystem::path, std::error_code> link_destination(const std::filesystem::path& path);

// Renames `from` to `to` only when `to` does not exist
// (std::errc::file_exists otherwise).
std::error_code rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// The operating system's text for an error, for log lines.
std::string error_text(std::error_code error);

}  // namespace platform
