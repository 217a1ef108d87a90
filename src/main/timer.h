// The board's countdown timer as the window keeps it; the board counts down
// on its own from the state it is sent.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>

struct CountdownTimer {
  std::chrono::nanoseconds remaining{0};  // valid while paused (no deadline)
  std::chrono::nanoseconds total{0};
  std::optional<std::chrono::steady_clock::time_point> deadline;  // set while running
  bool shown = false;
};

// Time left at `now`: `remaining` while paused, else up to the deadline, never below zero.
std::chrono::nanoseconds timer_remaining(const CountdownTimer& timer, std::chrono::steady_clock::time_point now);

// The payload of MSG_TIMER_STATUS: 1, total ms (0 when hidden), remaining ms,
// running; integers little-endian, milliseconds kept to their low 32 bits.
std::array<std::uint8_t, 10> encode_timer_state(const CountdownTimer& timer,
                                                std::chrono::steady_clock::time_point now);
