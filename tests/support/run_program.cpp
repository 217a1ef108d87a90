#include "support/run_program.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace testing_support {

void end_server(pid_t pid, std::chrono::milliseconds grace) {
  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + grace;
  auto next_term = clock::now();
  for (;;) {
    pid_t got = waitpid(pid, nullptr, WNOHANG);
    if (got == pid || (got < 0 && errno != EINTR)) return;
    const auto now = clock::now();
    if (now >= deadline) break;
    if (now >= next_term) {
      kill(pid, SIGTERM);
      next_term = now + std::chrono::milliseconds(250);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  kill(pid, SIGKILL);
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// Folders are tried in the order listed and the first regular file wins, so a name found in two of
// them resolves to the earlier one.
std::filesystem::path built_program(const std::string& name) {
  for (auto dir : {"", "sim", "tests", "shots"}) {
    auto path = std::filesystem::path(VEDOVIZI_BINARY_DIR) / dir / name;
    if (std::filesystem::is_regular_file(path)) return path;  // a folder of that name is no program
  }
  throw std::runtime_error("not built: " + name);
}

std::vector<std::string> merged_environment(const std::map<std::string, std::optional<std::string>>& environment) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    // Splits at the first equals sign, so "A=b=c" gives the name A and the value "b=c".
    auto eq = entry.find('=');
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [name, value] : environment) {
    if (value)
      env[name] = *value;
    else
      env.erase(name);
  }
  std::vector<std::string> entries;
  for (const auto& [name, value] : env) entries.push_back(name + "=" + value);
  return entries;
}

ProgramResult run_program(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                          const std::map<std::string, std::optional<std::string>>& environment,
                          const std::filesystem::path& working_dir, std::chrono::seconds limit) {
  int out_pipe[2], err_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) throw std::runtime_error("pipe failed");

  std::vector<std::string> env_storage = merged_environment(environment);
  std::vector<std::string> arg_storage{program.string()};
  arg_storage.insert(arg_storage.end(), arguments.begin(), arguments.end());

  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    setpgid(0, 0);  // a group of its own, so that a hung run is ended with all it started
    // These arrays point into the child's copy of the string storage and must end in a null
    // pointer, as execve expects.
    std::vector<char*> argv, envp;
    for (auto& a : arg_storage) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env_storage) envp.push_back(e.data());
    envp.push_back(nullptr);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    close(out_pipe[0]);
    close(err_pipe[0]);
    // _exit skips the exit handlers and buffered output that the child copied from the parent. 126
    // means the folder could not be entered, 127 that the program could not be started.
    if (!working_dir.empty() && chdir(working_dir.c_str()) != 0) _exit(126);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  setpgid(pid, pid);  // also here, so that it holds before the first kill
  // A pipe reports its end only when no writer is left, so with these copies open the loop would
  // run until the deadline.
  close(out_pipe[1]);
  close(err_pipe[1]);

  ProgramResult result;
  auto deadline = std::chrono::steady_clock::now() + limit;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  int open_fds = 2;
  while (open_fds > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      // A negative number addresses the whole process group made by setpgid.
      kill(-pid, SIGKILL);
      break;
    }
    if (poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      // A hang-up also leads to a read: it returns what is still buffered, then 0, which closes
      // the pipe. poll skips an entry whose descriptor is -1.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[4096];
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n <= 0) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
      } else {
        (i == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
      }
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0) close(f.fd);
  int status = 0;
  waitpid(pid, &status, 0);
  // An exit with 3 gives 3; an end by SIGKILL, signal 9, gives 137.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

}  // namespace testing_support
