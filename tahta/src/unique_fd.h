// A file descriptor closed on every way out.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

// Owns one file descriptor, with -1 for none; moving hands it over, release gives it up unclosed,
// and the destructor closes what is left.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  }
  // Closes now and reports the error of close itself.
  std::error_code close() {
    if (fd_ < 0) return {};
    // fd_ becomes -1 before the result is known, so after a failed close the destructor does not
    // close a number that may be in use again.
    return ::close(std::exchange(fd_, -1)) == 0 ? std::error_code{} : std::error_code{errno, std::generic_category()};
  }

 private:
  int fd_;
};
