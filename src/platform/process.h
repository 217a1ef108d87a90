// The running program and child processes of it.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// Full path of the running executable.
std::optional<std::filesystem::path> own_executable_path();
// Id of the running process.
unsigned current_process_id();

// A child process started without a window or console of its own. Dropping
// the handle kills a child that is still running and reaps it.
class ChildProcess {
 public:
  ChildProcess(ChildProcess&&) noexcept;
  ChildProcess& operator=(ChildProcess&&) noexcept;
  ~ChildProcess();

  // Waits at most `limit`; the exit code when it ended, none when it still runs.
  // A child killed by a signal reports 128 + the signal number.
  std::optional<int> wait_for(std::chrono::milliseconds limit);
  // The signal that ended the child; 0 while it runs or when it exited.
  int terminating_signal() const;
  void kill();

  struct State;
  explicit ChildProcess(std::unique_ptr<State> state);

 private:
  std::unique_ptr<State> state_;
};

// Starts `program` with `arguments` (not including the program itself).
// Standard input, output and error go to nothing.
std::expected<ChildProcess, std::string> spawn_hidden(const std::filesystem::path& program,
                                                      const std::vector<std::string>& arguments);

}  // namespace platform
