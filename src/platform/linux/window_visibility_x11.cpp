// The window's visibility from a connection of our own to the X server: the
// toolkit reads its events on its own connection and drops those it has no
// use for, so this one asks for the window's visibility, map and property
// changes itself. Without a compositor a window that other windows wholly
// cover is told VisibilityFullyObscured; a minimised one is unmapped, with
// WM_STATE Iconic or _NET_WM_STATE_HIDDEN.
#include "platform/window_visibility.h"

#include "platform/linux/x11_errors.h"
#include "platform/linux/x11_handles.h"

#include <X11/Xatom.h>

namespace platform {
namespace {

constexpr long ICONIC_STATE = 3;  // ICCCM's IconicState

class X11WindowVisibility final : public WindowVisibility {
 public:
  X11WindowVisibility(x11::DisplayPtr display, Window window) : display_(std::move(display)), window_(window) {
    Display* d = display_.get();
    wm_state_ = XInternAtom(d, "WM_STATE", False);
    net_wm_state_ = XInternAtom(d, "_NET_WM_STATE", False);
    hidden_ = XInternAtom(d, "_NET_WM_STATE_HIDDEN", False);
    x11::ErrorTrap trap(d);
    XSelectInput(d, window_, VisibilityChangeMask | StructureNotifyMask | PropertyChangeMask);
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(d, window_, &attributes)) mapped_ = attributes.map_state != IsUnmapped;
    read_states();
  }

  bool can_be_seen() override {
    Display* d = display_.get();
    // A round trip, so whatever the server said before now has come in.
    XSync(d, False);
    bool states_changed = false;
    while (XPending(d) > 0) {
      XEvent event;
      XNextEvent(d, &event);
      if (event.xany.window != window_) continue;
      switch (event.type) {
        case VisibilityNotify: obscured_ = event.xvisibility.state == VisibilityFullyObscured; break;
        case MapNotify: mapped_ = true; break;
        case UnmapNotify: mapped_ = false; break;
        case PropertyNotify:
          if (event.xproperty.atom == wm_state_ || event.xproperty.atom == net_wm_state_) states_changed = true;
          break;
        default: break;
      }
    }
    if (states_changed) read_states();
    return mapped_ && !obscured_ && !iconic_ && !hidden_state_;
  }

 private:
  void read_states() {
    Display* d = display_.get();
    x11::ErrorTrap trap(d);
    iconic_ = false;
    hidden_state_ = false;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, window_, wm_state_, 0, 2, False, wm_state_, &type, &format, &count, &after, &data) ==
            Success &&
        data) {
      if (format == 32 && count >= 1) iconic_ = reinterpret_cast<long*>(data)[0] == ICONIC_STATE;
      XFree(data);
    }
    data = nullptr;
    if (XGetWindowProperty(d, window_, net_wm_state_, 0, 64, False, XA_ATOM, &type, &format, &count, &after, &data) ==
            Success &&
        data) {
      if (format == 32) {
        auto* atoms = reinterpret_cast<Atom*>(data);
        for (unsigned long i = 0; i < count; ++i)
          if (atoms[i] == hidden_) hidden_state_ = true;
      }
      XFree(data);
    }
  }

  x11::DisplayPtr display_;
  Window window_;
  Atom wm_state_ = 0, net_wm_state_ = 0, hidden_ = 0;
  bool mapped_ = true;
  bool obscured_ = false;
  bool iconic_ = false;
  bool hidden_state_ = false;
};

}  // namespace

std::unique_ptr<WindowVisibility> watch_window_visibility(std::uint64_t window) {
  if (window == 0) return nullptr;
  x11::DisplayPtr display(XOpenDisplay(nullptr));
  if (!display) return nullptr;
  return std::make_unique<X11WindowVisibility>(std::move(display), static_cast<Window>(window));
}

}  // namespace platform
