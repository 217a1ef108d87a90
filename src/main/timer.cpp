#include "main/timer.h"

namespace {

void put_u32_le(std::uint8_t* out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint32_t low_ms(std::chrono::nanoseconds duration) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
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
