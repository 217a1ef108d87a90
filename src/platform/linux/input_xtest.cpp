// The mouse pointer and key chords through the XTest extension, each on a
// display connection of its own. Errors are trapped, never fatal: a
// request the server refuses only does nothing.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include "platform/input.h"
#include "platform/linux/input_rules.h"
#include "platform/linux/x11_errors.h"
#include "platform/linux/x11_handles.h"

namespace platform {
namespace {

// Opens a new connection to the server that DISPLAY names. The result is null both without a
// server and without the XTest extension, so callers have a single test to make; in the second
// case reset closes the connection. The four numbers are outputs the query demands.
x11::DisplayPtr open_xtest_display() {
  x11::DisplayPtr display(XOpenDisplay(nullptr));
  if (!display) return display;
  int event_base, error_base, major, minor;
  if (!XTestQueryExtension(display.get(), &event_base, &error_base, &major, &minor)) display.reset();
  return display;
}

class XTestPointer final : public PointerDevice {
 public:
  XTestPointer() : display_(open_xtest_display()) {}

  void move_to(std::int32_t x, std::int32_t y) override {
    if (!display_) return;
    x11::ErrorTrap trap(display_.get());
    // Screen -1 stands for the screen the pointer is on, and CurrentTime, which is 0, asks for no
    // delay.
    XTestFakeMotionEvent(display_.get(), -1, x, y, CurrentTime);
  }
  void left_button(bool down) override {
    if (!display_) return;
    x11::ErrorTrap trap(display_.get());
    XTestFakeButtonEvent(display_.get(), 1, down ? True : False, CurrentTime);
  }

 private:
  x11::DisplayPtr display_;
};

}  // namespace

std::unique_ptr<PointerDevice> open_pointer_device() { return std::make_unique<XTestPointer>(); }

void press_key_chord(std::span<const std::uint16_t> virtual_keys) {
  auto display = open_xtest_display();
  if (!display) return;
  // Declared after the display so that it is destroyed first, while the connection is still open.
  x11::ErrorTrap trap(display.get());
  std::vector<KeyCode> codes;
  for (std::uint16_t vk : virtual_keys) {
    KeySym sym = linux_input::keysym_of_virtual_key(vk);
    // Code 0 means the keyboard map has no such key; it is left out and the rest of the chord is
    // still sent.
    KeyCode code = sym ? XKeysymToKeycode(display.get(), sym) : 0;
    if (code != 0) codes.push_back(code);
  }
  for (KeyCode code : codes) XTestFakeKeyEvent(display.get(), code, True, CurrentTime);
  // Releasing in reverse keeps the modifiers down around the last key: Ctrl, Shift, V comes up as
  // V, Shift, Ctrl.
  for (auto it = codes.rbegin(); it != codes.rend(); ++it) XTestFakeKeyEvent(display.get(), *it, False, CurrentTime);
}

}  // namespace platform
