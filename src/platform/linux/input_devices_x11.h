// What the X server makes of an input device that the program adds: whether
// it lists the device yet, whether the server takes its input from a Wayland
// compositor instead, and the screen that absolute devices are mapped onto.
// Xlib stays out of this header.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>
#include <utility>

typedef struct _XDisplay Display;

namespace platform::linux_input {

// True once the X server lists an input device called `name`; looks every
// 20 ms for at most `bound`.
bool wait_until_listed(Display* display, std::string_view name, std::chrono::milliseconds bound);

// Xwayland gets its input from the compositor and lists none of the system's devices.
bool is_xwayland(Display* display);

// The screen's width and height in pixels; 0 x 0 when they cannot be read.
std::pair<std::int32_t, std::int32_t> screen_size(Display* display);

}  // namespace platform::linux_input
