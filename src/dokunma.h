// Playing the board's touches on the mirrored monitor (the thread "dokunma")
// and its key commands on the desktop.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "baglanti/baglanti.h"
#include "channel.h"
#include "clock.h"
#include "screen_rect.h"

namespace platform {
class TouchDevice;
class PointerDevice;
}  // namespace platform

namespace dokunma {

// The worker's rhythm. The program uses the defaults; tests shrink them.
struct TouchTiming {
  // Longest wait for the next touch before held contacts are looked at.
  std::chrono::steady_clock::duration wait = std::chrono::milliseconds(60);
  // Held contacts are repeated when nothing was injected for longer than this.
  std::chrono::steady_clock::duration refresh = std::chrono::milliseconds(50);
  MonotonicClock now;  // empty: the steady clock
};

// Where the worker's devices come from; empty members: the platform's.
struct InputDevices {
  std::function<std::expected<std::unique_ptr<platform::TouchDevice>, std::string>(std::uint32_t contacts)> open_touch;
  std::function<std::unique_ptr<platform::PointerDevice>()> open_pointer;
};

struct TouchOptions {
  TouchTiming timing;
  InputDevices devices;
};

// Starts "dokunma", which plays every touch sent on the returned channel on
// the monitor `screen_rect` holds at that moment. The thread is not joined:
// it lifts whatever is held and ends once the last sender is gone.
Sender<baglanti::TouchEvent> start_touch_worker(ScreenRectHandle screen_rect, TouchOptions options = {});

// Presses the virtual keys in order and releases them in reverse, in one burst.
void send_key_chord(const std::vector<std::uint16_t>& keys);

}  // namespace dokunma
