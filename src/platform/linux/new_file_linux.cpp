#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/new_file.h"

namespace platform {
namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

}  // namespace

std::error_code write_new_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                               bool owner_only) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, owner_only ? 0600 : 0644);
  if (fd < 0) return last_error();
  std::size_t done = 0;
  std::error_code error;
  while (done < bytes.size()) {
    ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      error = last_error();
      break;
    }
    done += static_cast<std::size_t>(wrote);
  }
  if (::close(fd) != 0 && !error) error = last_error();
  if (error) ::unlink(path.c_str());
  return error;
}

std::error_code ensure_own_folder(const std::filesystem::path& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return last_error();
  struct stat info {};
  if (::lstat(dir.c_str(), &info) != 0) return last_error();
  if (!S_ISDIR(info.st_mode)) return std::make_error_code(std::errc::not_a_directory);
  if (info.st_uid != ::geteuid()) return std::make_error_code(std::errc::permission_denied);
  return {};
}

}  // namespace platform
