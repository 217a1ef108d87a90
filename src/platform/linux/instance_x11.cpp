// Bringing a running window forward through the window manager
// (_NET_ACTIVE_WINDOW), as a taskbar does.
#include <X11/Xatom.h>

#include <algorithm>
#include <vector>

#include "platform/instance.h"
#include "platform/linux/x11_errors.h"
#include "platform/linux/x11_handles.h"

namespace platform {
namespace {

// A property of 32-bit items of `type`; empty when it is missing or of another kind.
std::vector<unsigned long> long_property(Display* display, Window window, const char* name, Atom type) {
  Atom actual = 0;
  int format = 0;
  unsigned long count = 0, left = 0;
  unsigned char* data = nullptr;
  Atom property = XInternAtom(display, name, False);
  if (XGetWindowProperty(display, window, property, 0, 4096, False, type, &actual, &format, &count, &left, &data) !=
      Success)
    return {};
  std::unique_ptr<unsigned char, x11::FreeX> owned(data);
  if (!data || actual != type || format != 32) return {};
  // Xlib hands 32-bit items over as longs.
  const auto* items = reinterpret_cast<const unsigned long*>(data);
  return {items, items + count};
}

// A window manager that follows the common hints and takes requests to
// activate a window; without one nothing would act on the request.
bool activation_supported(Display* display, Window root) {
  auto checked = long_property(display, root, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
  if (checked.empty()) return false;
  auto again = long_property(display, checked[0], "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
  if (again.empty() || again[0] != checked[0]) return false;  // a stale hint of a manager gone
  auto supported = long_property(display, root, "_NET_SUPPORTED", XA_ATOM);
  return std::ranges::find(supported, XInternAtom(display, "_NET_ACTIVE_WINDOW", False)) != supported.end();
}

bool has_class(Display* display, Window window, std::string_view window_class) {
  XClassHint hint{};
  if (!XGetClassHint(display, window, &hint)) return false;
  bool same = hint.res_class && window_class == hint.res_class;
  if (hint.res_name) XFree(hint.res_name);
  if (hint.res_class) XFree(hint.res_class);
  return same;
}

}  // namespace

bool bring_window_forward(std::optional<unsigned> process, std::string_view window_class) {
  x11::DisplayPtr display(XOpenDisplay(nullptr));
  if (!display) return false;
  Display* d = display.get();
  // A listed window may be gone by the time it is looked at.
  x11::ErrorTrap trap(d);
  Window root = DefaultRootWindow(d);
  if (!activation_supported(d, root)) return false;
  std::optional<Window> target;
  for (unsigned long client : long_property(d, root, "_NET_CLIENT_LIST", XA_WINDOW)) {
    if (!has_class(d, client, window_class)) continue;
    if (process) {
      auto pid = long_property(d, client, "_NET_WM_PID", XA_CARDINAL);
      if (pid.empty() || pid[0] != *process) continue;
    }
    target = client;
    break;
  }
  if (!target) return false;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = *target;
  event.xclient.message_type = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = 2;  // on the user's direct request, as a taskbar asks
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  return trap.code() == 0;
}

}  // namespace platform
