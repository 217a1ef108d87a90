// A monotonic clock that stands still until the test moves it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include "clock.h"

namespace testing_support {

class ManualClock {
 public:
  // Threads may keep the function after the clock object is gone.
  MonotonicClock fn() const {
    return [state = state_] { return state->base + std::chrono::nanoseconds(state->offset.load()); };
  }
  void advance(std::chrono::nanoseconds by) const { state_->offset += by.count(); }

 private:
  struct State {
    std::chrono::steady_clock::time_point base = std::chrono::steady_clock::now();
    std::atomic<std::int64_t> offset{0};
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace testing_support
