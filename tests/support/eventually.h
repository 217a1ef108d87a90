// Waiting for what other threads do, with a limit generous enough for a loaded machine.
#pragma once

#include <chrono>
#include <thread>

namespace testing_support {

// Polls `done` until it holds; false when it still does not after `limit`.
template <typename Predicate>
bool eventually(Predicate done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace testing_support
