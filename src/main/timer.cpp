/*
 * Turns a countdown timer and a time passed in by the caller into the board's payload and the
 * display texts. The encoder gets its time left from timer_remaining, so running and paused timers
 * share one path. Nothing here changes the timer or reads the clock.
 */
#include "main/timer.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace {

void put_u32_le(std::uint8_t* out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint32_t low_ms(std::chrono::nanoseconds duration) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
  // Values past 32 bits wrap: 4294967296 ms becomes 0.
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(ms < 0 ? 0 : ms));
}

}  // namespace

std::chrono::nanoseconds timer_remaining(const CountdownTimer& timer, std::chrono::steady_clock::time_point now) {
  if (!timer.deadline) return timer.remaining;
  if (*timer.deadline <= now) return std::chrono::nanoseconds{0};
  return *timer.deadline - now;
}

std::array<std::uint8_t, 10> encode_timer_state(const CountdownTimer& timer,
                                                std::chrono::steady_clock::time_point now) {
  std::array<std::uint8_t, 10> out{};
  out[0] = 1;
  put_u32_le(out.data() + 1, timer.shown ? low_ms(timer.total) : 0);
  put_u32_le(out.data() + 5, low_ms(timer_remaining(timer, now)));
  out[9] = timer.deadline ? 1 : 0;
  return out;
}

std::uint64_t timer_display_seconds(std::chrono::nanoseconds remaining) {
  auto whole = std::chrono::floor<std::chrono::seconds>(remaining);
  // The float sum can lose a tiny fraction before the rounding up: 59 s plus 1 ns gives 59, not
  // 60.
  float seconds = static_cast<float>(whole.count()) + static_cast<float>((remaining - whole).count()) / 1e9f;
  seconds = std::ceil(seconds);
  return seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
}

std::string timer_face(std::uint64_t seconds) { return fmt::format("{:02}:{:02}", seconds / 60, seconds % 60); }

std::string timer_preset_text(std::uint32_t seconds) {
  // The division drops the rest, so 90 gives "1 dk".
  return seconds > 59 ? fmt::format("{} dk", seconds / 60) : fmt::format("{} sn", seconds);
}

std::uint32_t next_timer_preset(std::uint32_t seconds) {
  auto at = std::ranges::find(TIMER_PRESETS, seconds);
  // The end test must come first, as at + 1 is invalid there; 600 and unlisted values both give
  // 15.
  if (at == TIMER_PRESETS.end() || at + 1 == TIMER_PRESETS.end()) return TIMER_PRESETS.front();
  return *(at + 1);
}
