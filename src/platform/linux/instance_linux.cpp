// The instance lock as an flock(2) on a file of the user's own.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string>
#include <utility>

#include "platform/instance.h"
#include "unique_fd.h"

namespace platform {
namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

// The process id the holder wrote, if it wrote one yet.
std::optional<unsigned> holder_of(int fd) {
  char text[32];
  ssize_t got = ::pread(fd, text, sizeof text, 0);
  if (got <= 0) return std::nullopt;
  unsigned id = 0;
  auto [end, error] = std::from_chars(text, text + got, id);
  if (error != std::errc() || end == text || id == 0) return std::nullopt;
  return id;
}

}  // namespace

InstanceLock::InstanceLock(InstanceLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<InstanceLock, LockRefusal> take_instance_lock(const std::filesystem::path& path) {
  // Never through a link, never a pipe left in its place; not handed to
  // child processes, which would keep the lock after this one ended.
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
  if (fd.get() < 0) return std::unexpected(LockRefusal{false, std::nullopt, last_error()});
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return std::unexpected(LockRefusal{false, std::nullopt, last_error()});
  // A second name would make the id below overwrite another file of the user's.
  if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid() || info.st_nlink > 1)
    return std::unexpected(LockRefusal{false, std::nullopt, std::make_error_code(std::errc::permission_denied)});
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return std::unexpected(LockRefusal{true, holder_of(fd.get()), {}});
    return std::unexpected(LockRefusal{false, std::nullopt, last_error()});
  }
  // Only a help for finding the window: a failure here changes nothing.
  std::string id = std::to_string(::getpid());
  if (::ftruncate(fd.get(), 0) == 0) {
    ssize_t ignored = ::pwrite(fd.get(), id.data(), id.size(), 0);
    (void)ignored;
  }
  return InstanceLock(fd.release());
}

}  // namespace platform
