// A monitor of the test's own for the mirroring worker. Each acquire takes
// the clock time it would take on a real screen: a still screen waits out
// the whole time-out, a moving one changes every 10 ms. The test can hold
// the worker at its acquires and let them through one at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "ekran/capture.h"
#include "support/manual_clock.h"

namespace testing_support {

class FakeScreen {
 public:
  FakeScreen(ManualClock clock, std::uint32_t width, std::uint32_t height);
  ~FakeScreen();

  // Opens duplications of this screen, at the size set at the time.
  DuplicationOpener opener() const;

  void set_moving(bool moving);
  // Each picture read from now on is noise, which no encoder makes small.
  void set_noisy(bool noisy);
  // One change, reported by the next acquire at once.
  void change();
  // The next acquire loses access.
  void lose_access();
  // The next acquire fails with `text`.
  void fail_next_acquire(std::string text);
  // Reads fail with `text` from now on; none: they work again.
  void fail_reads(std::optional<std::string> text);
  // The next `count` opens fail with `text`.
  void fail_opens(int count, std::string text);
  // The size that later opens report.
  void set_size(std::uint32_t width, std::uint32_t height);
  // Later duplications tell that the monitor lies at this place now.
  void move_to(std::int32_t left, std::int32_t top);
  // Later opens find the monitor gone from the desktop, or back.
  void set_removed(bool removed);

  // From now on each acquire waits until step lets it through.
  void hold();
  // Lets `count` acquires through, then waits until the worker waits at the
  // next one; false when it never came back (the worker ended).
  bool step(int count = 1);
  // Acquires run freely again.
  void release();

  int acquires() const;
  int opens() const;
  int reads() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace testing_support
