/*
 * Answers questions about this process's threads from the kernel's folders under /proc/self/task,
 * looked up by thread name. The folders are listed afresh at each call, so an answer holds only
 * for the moment it was asked.
 */
#include "support/threads.h"

#include <sys/syscall.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace testing_support {
namespace {

// The /proc folders of this process's threads called `name`.
std::vector<std::filesystem::path> tasks_named(std::string_view name) {
  std::vector<std::filesystem::path> tasks;
  std::error_code error;
  // Given an error code, a folder that cannot be opened yields an empty list instead of an
  // exception.
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    // A thread that ended after the listing has no readable name left and is passed over.
    if (std::getline(comm, line) && line == name) tasks.push_back(task.path());
  }
  return tasks;
}

}  // namespace

int threads_named(std::string_view name) { return static_cast<int>(tasks_named(name).size()); }

bool thread_waits_to_write(std::string_view name) {
  for (const auto& task : tasks_named(name)) {
    // The number of the system call the thread waits in ("running" when it runs).
    std::ifstream syscall(task / "syscall");
    std::string number;
    if (syscall >> number && (number == std::to_string(SYS_poll) || number == std::to_string(SYS_ppoll))) return true;
  }
  return false;
}

long thread_sleeps(std::string_view name) {
  long sleeps = 0;
  for (const auto& task : tasks_named(name)) {
    std::ifstream status(task / "status");
    std::string line;
    while (std::getline(status, line))
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) sleeps += std::stol(line.substr(line.find(':') + 1));
  }
  return sleeps;
}

}  // namespace testing_support
