// Child processes through posix_spawn; the program's path from /proc.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/process.h"

extern char** environ;

namespace platform {

// exit_code stays empty while the child has not been reaped. Once it is set the pid must not be
// used again, since the system may give it to another process.
struct ChildProcess::State {
  pid_t pid = -1;
  std::optional<int> exit_code;
  int signal = 0;
};

ChildProcess::ChildProcess(std::unique_ptr<State> state) : state_(std::move(state)) {}
ChildProcess::ChildProcess(ChildProcess&&) noexcept = default;
ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    // The child held so far is killed and reaped before its state is replaced; otherwise it would
    // run on with no owner.
    kill();
    state_ = std::move(other.state_);
  }
  return *this;
}
ChildProcess::~ChildProcess() { kill(); }

// Polls for the child's end until the limit; nullopt means it still runs or there is no child. A
// limit of zero still checks once, and a known exit code is returned without another waitpid.
std::optional<int> ChildProcess::wait_for(std::chrono::milliseconds limit) {
  if (!state_) return std::nullopt;
  if (state_->exit_code) return state_->exit_code;
  auto deadline = std::chrono::steady_clock::now() + limit;
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    int status = 0;
    pid_t got = waitpid(state_->pid, &status, WNOHANG);
    if (got == state_->pid) {
      state_->signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
      // Death by a signal is given as a shell would: SIGKILL, number 9, becomes 137.
      state_->exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return state_->exit_code;
    }
    if (got < 0 && errno != EINTR) {
      // The child cannot be waited for, for instance because it was reaped elsewhere. Storing a
      // code ends the polling and keeps kill from signalling that pid.
      state_->exit_code = 128;
      return state_->exit_code;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(pause);
    // The pauses run 1, 2, 4, 8, 16 and then 20 ms, so a quick exit is seen early and a long wait
    // costs little.
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
}

int ChildProcess::terminating_signal() const { return state_ ? state_->signal : 0; }

void ChildProcess::kill() {
  // A pid of -1 passed to the system's kill would signal every process the user may signal.
  if (!state_ || state_->exit_code || state_->pid <= 0) return;
  ::kill(state_->pid, SIGKILL);
  int status = 0;
  // Waiting without a limit reaps the child, so no zombie remains; only an interrupted wait is
  // repeated.
  while (waitpid(state_->pid, &status, 0) < 0 && errno == EINTR) {
  }
  state_->exit_code = 128 + SIGKILL;
  state_->signal = SIGKILL;
}

std::optional<std::filesystem::path> own_executable_path() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  return path;
}

unsigned current_process_id() { return static_cast<unsigned>(getpid()); }

std::expected<ChildProcess, std::string> spawn_hidden(const std::filesystem::path& program,
                                                      const std::vector<std::string>& arguments) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd = 0; fd <= 2; ++fd)
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  std::vector<std::string> storage;
  storage.push_back(program.string());
  storage.insert(storage.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);
  // The child starts with no signal held back, whatever this thread holds,
  // and a broken pipe ends it again as it would any program.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, storage[0].c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return std::unexpected(std::string(std::strerror(rc)));
  auto state = std::make_unique<ChildProcess::State>();
  state->pid = pid;
  return ChildProcess(std::move(state));
}

}  // namespace platform
