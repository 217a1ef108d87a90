#include "support/threads.h"

#include <sys/syscall.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace testing_support {

int threads_named(std::string_view name) {
  int count = 0;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    if (std::getline(comm, line) && line == name) ++count;
  }
  return count;
}

bool thread_waits_to_write(std::string_view name) {
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    if (!std::getline(comm, line) || line != name) continue;
    // The number of the system call the thread waits in ("running" when it runs).
    std::ifstream syscall(task.path() / "syscall");
    std::string number;
    if (syscall >> number && (number == std::to_string(SYS_poll) || number == std::to_string(SYS_ppoll))) return true;
  }
  return false;
}

}  // namespace testing_support
