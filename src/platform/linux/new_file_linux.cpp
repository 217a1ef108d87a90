#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/linux/file_reading.h"
#include "platform/new_file.h"
#include "unique_fd.h"

namespace platform {
namespace {

// Call it right after the failing call, before anything else can change errno.
std::error_code last_error() { return {errno, std::generic_category()}; }

std::error_code write_all(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // A write may take only part: if 4096 of 10000 bytes go out, the next round starts at byte
    // 4096 with 5904 left.
    ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    done += static_cast<std::size_t>(wrote);
  }
  return {};
}

// The open file is a regular file of the current user.
std::error_code check_own_regular(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return last_error();
  if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid())
    return std::make_error_code(std::errc::permission_denied);
  return {};
}

}  // namespace

std::error_code write_new_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                               bool owner_only) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, owner_only ? 0600 : 0644);
  if (fd < 0) return last_error();
  std::error_code error = write_all(fd, bytes);
  if (::close(fd) != 0 && !error) error = last_error();
  // O_EXCL proved that this call made the file, so removing a half-written one cannot delete an
  // older file. A write error is kept over a later close error.
  if (error) ::unlink(path.c_str());
  return error;
}

std::error_code ensure_own_folder(const std::filesystem::path& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return last_error();
  struct stat info {};
  // lstat does not follow links, so a link to a folder ends as not_a_directory even when its
  // target is the user's own.
  if (::lstat(dir.c_str(), &info) != 0) return last_error();
  if (!S_ISDIR(info.st_mode)) return std::make_error_code(std::errc::not_a_directory);
  if (info.st_uid != ::geteuid()) return std::make_error_code(std::errc::permission_denied);
  return {};
}

}  // namespace platform

namespace platform {

std::error_code create_fresh_own_file(const std::filesystem::path& path) {
  std::error_code error = write_new_file(path, {}, true);
  if (error != std::errc::file_exists) return error;
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return last_error();
  // Only the user's own non-folder may be replaced; otherwise the first answer, file_exists,
  // stands. The second attempt is exclusive too, so a name taken again in between is reported, not
  // overwritten.
  if (info.st_uid != ::geteuid() || S_ISDIR(info.st_mode)) return std::make_error_code(std::errc::file_exists);
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return last_error();
  return write_new_file(path, {}, true);
}

std::error_code write_own_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  // O_NONBLOCK keeps the open from hanging on a FIFO. O_TRUNC is absent because the file may be
  // emptied only after the ownership check below.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
  if (fd.get() < 0) return last_error();
  if (auto error = check_own_regular(fd.get())) return error;
  if (::ftruncate(fd.get(), 0) != 0) return last_error();
  if (auto error = write_all(fd.get(), bytes)) return error;
  // Closed by hand because a destructor could not report a failed close.
  if (::close(fd.release()) != 0) return last_error();
  return {};
}

std::expected<std::string, std::error_code> read_own_file(const std::filesystem::path& path, std::size_t max_bytes) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(last_error());
  if (auto error = check_own_regular(fd.get())) return std::unexpected(error);
  return read_bounded(fd.get(), max_bytes);
}

}  // namespace platform
