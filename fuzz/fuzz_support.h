// Shared pieces of the fuzz targets: a private home for the stored-data
// readers, and a stop that the fuzzer reports as a finding.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace fuzzing {

// A folder of its own under the temporary folder, used as the user's
// configuration and local data folders, so nothing real is read or written.
inline void use_private_home(const char* name) {
  auto home = std::filesystem::temp_directory_path() / (std::string("vedovizi-fuzz-") + name + "-" +
                                                        std::to_string(static_cast<long>(::getpid())));
  std::filesystem::create_directories(home);
  ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home / "local").c_str(), 1);
  ::setenv("HOME", home.c_str(), 1);
}

// A broken promise of the code under test: abort, which the fuzzer keeps.
[[noreturn]] inline void fail(const char* what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

inline void check(bool ok, const char* what) {
  if (!ok) fail(what);
}

// Reads the input from the front, giving zeros once it is used up.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data, size) {}
  bool empty() const { return at_ >= data_.size(); }
  std::uint8_t byte() { return empty() ? 0 : data_[at_++]; }
  std::uint16_t u16() { return static_cast<std::uint16_t>(byte() | (byte() << 8)); }
  std::span<const std::uint8_t> take(std::size_t n) {
    n = std::min(n, data_.size() - at_);
    auto out = data_.subspan(at_, n);
    at_ += n;
    return out;
  }
  std::span<const std::uint8_t> rest() { return take(data_.size() - at_); }

 private:
  std::span<const std::uint8_t> data_;
  std::size_t at_ = 0;
};

}  // namespace fuzzing
