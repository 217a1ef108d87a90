/*
 * Acts on windows through X connections separate from the program under test, so that program sees
 * the changes as another client's. Minimising and restoring share one function that opens a
 * connection, makes the change and closes it again. The covering window keeps its connection open
 * instead, because a client's windows vanish when it disconnects.
 */
#include "support/x_window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace testing_support {
namespace {

constexpr long NORMAL_STATE = 1;
constexpr long ICONIC_STATE = 3;

bool set_window_state(const std::string& display_name, unsigned long id, bool minimised) {
  Display* display = XOpenDisplay(display_name.c_str());
  if (!display) return false;
  Atom wm_state = XInternAtom(display, "WM_STATE", False);
  // Xlib takes properties of format 32 as an array of long, even where a long has 64 bits. The
  // second element is the icon window, here none.
  long state[2] = {minimised ? ICONIC_STATE : NORMAL_STATE, 0};
  Window window = static_cast<Window>(id);
  // A window manager unmaps first, then tells the state; and the other way round.
  if (minimised) XUnmapWindow(display, window);
  XChangeProperty(display, window, wm_state, wm_state, 32, PropModeReplace, reinterpret_cast<unsigned char*>(state),
                  2);
  if (!minimised) XMapWindow(display, window);
  XSync(display, False);
  XCloseDisplay(display);
  return true;
}

}  // namespace

struct CoveringWindow::Connection {
  Display* display = nullptr;
  Window window = 0;
  ~Connection() {
    if (!display) return;
    if (window) XDestroyWindow(display, window);
    XSync(display, False);
    XCloseDisplay(display);
  }
};

CoveringWindow::CoveringWindow(const std::string& display, int x, int y, int width, int height)
    : connection_(std::make_unique<Connection>()) {
  connection_->display = XOpenDisplay(display.c_str());
  Display* d = connection_->display;
  if (!d) return;
  connection_->window = XCreateSimpleWindow(d, DefaultRootWindow(d), x, y, static_cast<unsigned>(width),
                                            static_cast<unsigned>(height), 0, 0, WhitePixel(d, DefaultScreen(d)));
  XStoreName(d, connection_->window, "ortu");
  XMapRaised(d, connection_->window);
  XSync(d, False);
  // Stays false when the display could not be opened.
  shown_ = true;
}

CoveringWindow::~CoveringWindow() = default;

bool minimise_window(const std::string& display, unsigned long id) { return set_window_state(display, id, true); }
bool restore_window(const std::string& display, unsigned long id) { return set_window_state(display, id, false); }

}  // namespace testing_support
