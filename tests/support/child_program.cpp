/*
 * Runs a program by fork and exec with its output appended to a file, and keeps track of its end.
 * The constructor prepares everything the child needs before forking; afterwards `running` polls
 * and `kill` blocks, and whichever of them reaps the child stores its exit code. That stored code
 * then stops later calls from touching the process id.
 */
#include "support/child_program.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

#include "support/run_program.h"

namespace testing_support {
namespace {

// An exit status is passed on as it is; a death by SIGKILL (9) becomes 137.
int code_of(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

}  // namespace

ChildProgram::ChildProgram(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                           const std::map<std::string, std::optional<std::string>>& environment,
                           const std::filesystem::path& output, const std::string& network_namespace) {
  // Built before the fork: in a process with several threads, the child may not safely allocate
  // memory between fork and exec.
  std::vector<std::string> env_storage = merged_environment(environment);
  std::vector<std::string> arg_storage{program.string()};
  arg_storage.insert(arg_storage.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv, envp;
  for (auto& a : arg_storage) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env_storage) envp.push_back(e.data());
  envp.push_back(nullptr);
  // Close-on-exec drops this descriptor in the new program, while the copies dup2 makes on 1 and 2
  // stay open.
  int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (out < 0) throw std::runtime_error("cannot open " + output.string());

  pid_ = fork();
  if (pid_ < 0) {
    ::close(out);
    throw std::runtime_error("fork failed");
  }
  if (pid_ == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (!network_namespace.empty()) {
      int ns = ::open(network_namespace.c_str(), O_RDONLY | O_CLOEXEC);
      // Exit code 126 tells a failed namespace switch from 127, a program that could not be
      // started.
      if (ns < 0 || setns(ns, CLONE_NEWNET) != 0) _exit(126);
    }
    dup2(out, 1);
    dup2(out, 2);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  ::close(out);
}

ChildProgram::~ChildProgram() { kill(); }

bool ChildProgram::running() {
  if (exit_code_) return false;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) != pid_) return true;
  exit_code_ = code_of(status);
  return false;
}

void ChildProgram::kill() {
  // Once reaped, the id may belong to another process, so no signal is sent to it.
  if (exit_code_ || pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  if (waitpid(pid_, &status, 0) == pid_) exit_code_ = code_of(status);
}

}  // namespace testing_support
