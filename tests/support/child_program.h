// A program left running beside the test, killed and reaped when dropped.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

class ChildProgram {
 public:
  // Starts `program` with `environment` applied to ours, in the network
  // namespace `network_namespace` names (a path; empty: the calling
  // thread's); its standard output and error go to `output`. It is killed
  // when the calling thread ends, so a crashed test leaves nothing behind.
  ChildProgram(const std::filesystem::path& program, const std::vector<std::string>& arguments,
               const std::map<std::string, std::optional<std::string>>& environment,
               const std::filesystem::path& output, const std::string& network_namespace = {});
  ~ChildProgram();
  ChildProgram(const ChildProgram&) = delete;
  ChildProgram& operator=(const ChildProgram&) = delete;

  pid_t pid() const { return pid_; }
  // Whether it still runs; once it has ended, its exit code (128 + signal when killed).
  bool running();
  std::optional<int> exit_code() const { return exit_code_; }
  // SIGKILL, then waits for the end.
  void kill();

 private:
  pid_t pid_ = -1;
  std::optional<int> exit_code_;
};

}  // namespace testing_support
