// Private files with POSIX calls: mode 0600 files, 0700 folders, fsync before
// and after the rename that publishes a file.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/durable_file.h"
#include "platform/linux/file_reading.h"
#include "unique_fd.h"

namespace platform {
namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

// Only a regular file is a stored file: a folder and anything else are told apart.
std::error_code kind_error(const struct stat& info) {
  if (S_ISREG(info.st_mode)) return {};
  if (S_ISDIR(info.st_mode)) return std::make_error_code(std::errc::is_a_directory);
  return std::make_error_code(std::errc::invalid_argument);
}

std::error_code sync_folder(const std::filesystem::path& dir) {
  UniqueFd fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return last_error();
  // Some file systems cannot sync a folder; the rename has happened anyway.
  if (::fsync(fd.get()) != 0 && errno != EINVAL) return last_error();
  return {};
}

}  // namespace

std::error_code create_private_dirs(const std::filesystem::path& dir) {
  if (dir.empty()) return {};
  struct stat info {};
  if (::stat(dir.c_str(), &info) == 0) {
    return S_ISDIR(info.st_mode) ? std::error_code{} : std::make_error_code(std::errc::not_a_directory);
  }
  if (errno != ENOENT) return last_error();
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    if (auto error = create_private_dirs(dir.parent_path())) return error;
  }
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return last_error();
  return {};
}

std::expected<std::string, std::error_code> read_whole_file(const std::filesystem::path& path, std::size_t max_bytes) {
  // Looked at before it is opened, so that a device is never opened at all;
  // looked at again once open, in case it was swapped meanwhile.
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::unexpected(last_error());
  if (auto error = kind_error(info)) return std::unexpected(error);
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(last_error());
  if (::fstat(fd.get(), &info) != 0) return std::unexpected(last_error());
  if (auto error = kind_error(info)) return std::unexpected(error);
  if (static_cast<std::uint64_t>(info.st_size) > max_bytes)
    return std::unexpected(std::make_error_code(std::errc::file_too_large));
  return read_bounded(fd.get(), max_bytes);
}

std::expected<int, std::error_code> open_emptied_for_appending(const std::filesystem::path& path) {
  // As for reading: a device is never opened, a pipe never waited for.
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) {
    if (auto error = kind_error(info)) return std::unexpected(error);
  } else if (errno != ENOENT) {
    return std::unexpected(last_error());
  }
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NONBLOCK | O_CLOEXEC, 0600));
  if (fd.get() < 0) return std::unexpected(last_error());
  if (::fstat(fd.get(), &info) != 0) return std::unexpected(last_error());
  if (auto error = kind_error(info)) return std::unexpected(error);
  if (::ftruncate(fd.get(), 0) != 0) return std::unexpected(last_error());
  int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return std::unexpected(last_error());
  return fd.release();
}

std::error_code write_private_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  // A fresh file every time: a leftover of a failed write, a link or a file
  // with wider rights in its place never decides where the bytes go.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return last_error();
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (fd.get() < 0) return last_error();
  while (!bytes.empty()) {
    ssize_t put = ::write(fd.get(), bytes.data(), bytes.size());
    if (put < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    bytes = bytes.subspan(static_cast<std::size_t>(put));
  }
  if (::fsync(fd.get()) != 0) return last_error();
  return fd.close();
}

std::error_code replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return last_error();
  return sync_folder(to.parent_path());
}

std::expected<std::filesystem::path, std::error_code> link_destination(const std::filesystem::path& path) {
  constexpr int kMaxLinks = 40;  // as the kernel's own limit
  std::filesystem::path at = path;
  for (int hops = 0; hops <= kMaxLinks; ++hops) {
    struct stat info {};
    if (::lstat(at.c_str(), &info) != 0) {
      if (errno == ENOENT) return at;
      return std::unexpected(last_error());
    }
    if (!S_ISLNK(info.st_mode)) return at;
    std::error_code error;
    std::filesystem::path next = std::filesystem::read_symlink(at, error);
    if (error) return std::unexpected(error);
    at = next.is_absolute() ? next : at.parent_path() / next;
  }
  return std::unexpected(std::make_error_code(std::errc::too_many_symbolic_link_levels));
}

std::error_code rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno != EINVAL) return last_error();
  // The file system cannot refuse to replace: a link made under the new name
  // fails when that name exists, then the old name goes.
  if (::link(from.c_str(), to.c_str()) != 0) return last_error();
  if (::unlink(from.c_str()) != 0) return last_error();
  return {};
}

std::string error_text(std::error_code error) { return error.message(); }

}  // namespace platform
