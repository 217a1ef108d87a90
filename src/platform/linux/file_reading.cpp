#include "platform/linux/file_reading.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace platform {

std::expected<std::string, std::error_code> read_bounded(int fd, std::size_t max_bytes) {
  std::string out;
  char buffer[65536];
  for (;;) {
    // One byte past the limit tells a file that is too large.
    std::size_t room = max_bytes - std::min(max_bytes, out.size()) + 1;
    ssize_t got = ::read(fd, buffer, std::min(sizeof buffer, room));
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::error_code(errno, std::generic_category()));
    }
    if (got == 0) return out;
    out.append(buffer, static_cast<std::size_t>(got));
    if (out.size() > max_bytes) return std::unexpected(std::make_error_code(std::errc::file_too_large));
  }
}

}  // namespace platform
