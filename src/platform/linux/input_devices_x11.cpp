#include "platform/linux/input_devices_x11.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput.h>

#include <string>
#include <thread>

#include "platform/linux/x11_errors.h"

namespace platform::linux_input {
namespace {

bool listed(Display* display, std::string_view name) {
  x11::ErrorTrap trap(display);
  int count = 0;
  XDeviceInfo* devices = XListInputDevices(display, &count);
  bool found = false;
  for (int i = 0; i < count && !found; ++i) found = devices[i].name && name == devices[i].name;
  if (devices) XFreeDeviceList(devices);
  return found;
}

}  // namespace

bool wait_until_listed(Display* display, std::string_view name, std::chrono::milliseconds bound) {
  auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    if (listed(display, name)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool is_xwayland(Display* display) {
  int opcode, event, error;
  return XQueryExtension(display, "XWAYLAND", &opcode, &event, &error);
}

std::pair<std::int32_t, std::int32_t> screen_size(Display* display) {
  x11::ErrorTrap trap(display);
  Window root;
  int x, y;
  unsigned width = 0, height = 0, border, depth;
  if (!XGetGeometry(display, DefaultRootWindow(display), &root, &x, &y, &width, &height, &border, &depth)) return {0, 0};
  return {static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)};
}

}  // namespace platform::linux_input
