// Network namespaces of a test's own, for tests that need several hosts.
// Each one has no name: it lives while its handle is open (and while a
// socket made in it is open), so nothing outlives the test, even on a crash.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace testing_support {

class NetNamespace {
 public:
  // A fresh namespace with only loopback, up. Throws when the kernel refuses.
  NetNamespace();
  ~NetNamespace();
  NetNamespace(const NetNamespace&) = delete;
  NetNamespace& operator=(const NetNamespace&) = delete;

  // Runs `job` on a thread inside the namespace and waits for it. Sockets
  // opened there belong to the namespace whichever thread uses them later.
  void run(const std::function<void()>& job) const;
  // Runs `ip ARGUMENTS...` inside the namespace; throws with its output on failure.
  void ip(const std::vector<std::string>& arguments) const;
  // Runs `tc ARGUMENTS...` (traffic control) the same way.
  void tc(const std::vector<std::string>& arguments) const;
  // A path that names this namespace to other programs.
  std::string path() const;

 private:
  void run_iproute(const std::string& program, const std::vector<std::string>& arguments) const;

  int fd_ = -1;
};

// Joins `a` and `b` by a veth pair: `a_name` with `a_address` (CIDR) in `a`,
// `b_name` with `b_address` in `b`, both up.
void connect_namespaces(const NetNamespace& a, const std::string& a_name, const std::string& a_address,
                        const NetNamespace& b, const std::string& b_name, const std::string& b_address);

}  // namespace testing_support
