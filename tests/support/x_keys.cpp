/*
 * Takes the keyboard grab through a tiny window on a connection of its own, then turns the key
 * events that arrive there into signed symbol names. start() waits until the window is mapped
 * before it asks for the grab, and hands the object out only once the grab is held. events() adds
 * to a list that lives as long as the object.
 */
#include "support/x_keys.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <thread>

namespace testing_support {

struct KeyboardGrab::Connection {
  Display* display = nullptr;
  Window window = 0;
  // Runs too when start() returns early, hence the checks; the window must go before the
  // connection closes.
  ~Connection() {
    if (!display) return;
    XUngrabKeyboard(display, CurrentTime);
    if (window) XDestroyWindow(display, window);
    XCloseDisplay(display);
  }
};

std::expected<std::unique_ptr<KeyboardGrab>, std::string> KeyboardGrab::start() {
  std::unique_ptr<KeyboardGrab> grab(new KeyboardGrab);
  grab->connection_ = std::make_unique<Connection>();
  Connection& c = *grab->connection_;
  c.display = XOpenDisplay(nullptr);
  if (!c.display) return std::unexpected(std::string("no X display"));
  c.window = XCreateSimpleWindow(c.display, DefaultRootWindow(c.display), 0, 0, 1, 1, 0, 0, 0);
  XSelectInput(c.display, c.window, StructureNotifyMask | KeyPressMask | KeyReleaseMask);
  XMapWindow(c.display, c.window);
  XEvent event;
  // Only StructureNotifyMask brings the MapNotify this loop waits for; without it the loop would
  // never end.
  do XNextEvent(c.display, &event);
  while (event.type != MapNotify);
  // A grab can only be had on a viewable window; the server may need a moment after the map.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (XGrabKeyboard(c.display, c.window, False, GrabModeAsync, GrabModeAsync, CurrentTime) != GrabSuccess) {
    if (std::chrono::steady_clock::now() > deadline) return std::unexpected(std::string("the keyboard grab failed"));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  XSync(c.display, False);
  return grab;
}

KeyboardGrab::~KeyboardGrab() = default;

// `count` is a total since the grab began: after a call that returned 2 events, events(3) waits
// for one more.
std::vector<std::string> KeyboardGrab::events(std::size_t count, std::chrono::milliseconds limit) {
  Display* d = connection_->display;
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (seen_.size() < count) {
    // Xlib may hold events it has already read from the socket, which poll() cannot see, so its
    // queue is emptied before each wait.
    while (XPending(d) > 0) {
      XEvent event;
      XNextEvent(d, &event);
      if (event.type != KeyPress && event.type != KeyRelease) continue;
      KeySym sym = XkbKeycodeToKeysym(d, static_cast<KeyCode>(event.xkey.keycode), 0, 0);
      const char* name = XKeysymToString(sym);
      seen_.push_back((event.type == KeyPress ? "+" : "-") + std::string(name ? name : "?"));
    }
    if (seen_.size() >= count) break;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{ConnectionNumber(d), POLLIN, 0};
    poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 100)));
  }
  return seen_;
}

}  // namespace testing_support
