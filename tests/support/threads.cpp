/*
 * Walks /proc/self/task and compares each thread's comm line with the wanted name; a thread whose
 * comm cannot be read is not counted.
 */
#include "support/threads.h"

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

}  // namespace testing_support
