// The board's countdown timer as the window keeps it; the board counts down
// on its own from the state it is sent.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

// Added by "+1 dk".
inline constexpr std::chrono::seconds TIMER_PLUS_STEP{60};
// The durations offered, in seconds.
inline constexpr std::array<std::uint32_t, 6> TIMER_PRESETS{15, 30, 60, 120, 300, 600};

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

// The whole seconds shown for `remaining`: rounded up, in 32-bit floating
// point as the board shows them (59.2 s is 60, 0.4 s is 1).
std::uint64_t timer_display_seconds(std::chrono::nanoseconds remaining);
// "mm:ss", minutes above 99 with all their digits.
std::string timer_face(std::uint64_t seconds);
// "15 sn", "1 dk": whole minutes from 60 s on.
std::string timer_preset_text(std::uint32_t seconds);
// The preset after `seconds`, round to the first; 15 for a value not offered.
std::uint32_t next_timer_preset(std::uint32_t seconds);
