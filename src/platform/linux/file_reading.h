// Reading a whole file from an open descriptor, bounded, for the platform's
// file readers.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <system_error>

namespace platform {

// Everything left to read from `fd`, at most `max_bytes`; more than that
// gives std::errc::file_too_large.
std::expected<std::string, std::error_code> read_bounded(int fd, std::size_t max_bytes);

}  // namespace platform
