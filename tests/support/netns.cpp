/*
 * Gives a test its own network namespaces, held by file descriptor, and runs jobs and iproute2
 * commands inside them. A namespace is entered only on short-lived threads, so the calling thread
 * stays in its own network. Two namespaces can then be joined by a virtual cable.
 */
#include "support/netns.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "support/run_program.h"

namespace testing_support {
namespace {

// A program of iproute2, from the system folders.
std::filesystem::path iproute_program(const std::string& name) {
  for (const char* folder : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"})
    if (std::filesystem::exists(folder + name)) return folder + name;
  throw std::runtime_error("the " + name + " program (iproute2) is not installed");
}

// Runs `job` on a fresh thread and hands its exception back.
void on_own_thread(const std::function<void()>& job) {
  // An exception that left the thread's function would terminate the program, so it is carried
  // over here and rethrown after the join.
  std::exception_ptr failure;
  std::thread([&] {
    try {
      job();
    } catch (...) {
      failure = std::current_exception();
    }
  }).join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace

NetNamespace::NetNamespace() {
  on_own_thread([this] {
    // unshare moves only the calling thread, which is why this runs on a thread of its own.
    if (::unshare(CLONE_NEWNET) != 0)
      throw std::runtime_error(std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno));
    // thread-self matters: /proc/self would name the main thread's namespace. The open descriptor
    // keeps the new namespace alive once this thread ends.
    fd_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) throw std::runtime_error(std::string("open ns/net: ") + std::strerror(errno));
  });
  // Loopback starts out down in a new namespace.
  ip({"link", "set", "lo", "up"});
}

NetNamespace::~NetNamespace() {
  if (fd_ >= 0) ::close(fd_);
}

void NetNamespace::run(const std::function<void()>& job) const {
  on_own_thread([&] {
    // There is no way back to arrange, as the thread ends with the job.
    if (::setns(fd_, CLONE_NEWNET) != 0) throw std::runtime_error(std::string("setns: ") + std::strerror(errno));
    job();
  });
}

void NetNamespace::ip(const std::vector<std::string>& arguments) const { run_iproute("ip", arguments); }

void NetNamespace::tc(const std::vector<std::string>& arguments) const { run_iproute("tc", arguments); }

void NetNamespace::run_iproute(const std::string& program, const std::vector<std::string>& arguments) const {
  run([&] {
    // Called on the job's thread, whose namespace a child process inherits.
    auto result = run_program(iproute_program(program), arguments);
    if (result.exit_code != 0) {
      std::string line = program;
      for (const auto& a : arguments) line += " " + a;
      throw std::runtime_error(line + ": " + result.err + result.out);
    }
  });
}

// Goes through this process's id because the descriptor is closed on exec. The path works while
// this process and the handle live.
std::string NetNamespace::path() const { return "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(fd_); }

void connect_namespaces(const NetNamespace& a, const std::string& a_name, const std::string& a_address,
                        const NetNamespace& b, const std::string& b_name, const std::string& b_address) {
  // The peer end is created directly inside b, so its address and state have to be set from there.
  a.ip({"link", "add", a_name, "type", "veth", "peer", "name", b_name, "netns", b.path()});
  a.ip({"address", "add", a_address, "dev", a_name});
  a.ip({"link", "set", a_name, "up"});
  b.ip({"address", "add", b_address, "dev", b_name});
  b.ip({"link", "set", b_name, "up"});
}

}  // namespace testing_support
