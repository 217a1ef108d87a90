// A drag source for tests, as a file manager is one: a small window at the
// given place that, when the pointer presses on it and is dragged onto
// another window and released there, drops the file on that window by the
// X drag-and-drop protocol (XDND). Prints "dropped" and exits 0 once the
// target has taken the file; exits 1 when the drop was refused or nothing
// happened for a minute.
//   xdnd_source FILE X Y
#include <X11/Xlib.h>
#include <poll.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// The event loop in main plays the source's half of the protocol, with the drag's state in main's
// local variables. Motion with button 1 held looks up the window under the pointer, sends enter
// when that window changes, then a position for each move. Status answers set `accepted`, which
// decides whether a release sends drop or leave. After a drop the loop keeps running, because the
// target still has to fetch the URI through a SelectionRequest before its finished message ends
// the program.
constexpr long XDND_VERSION = 5;

struct Atoms {
  Atom aware, enter, position, status, leave, drop, finished, selection, action_copy, uri_list, type_list;
};

// The values fill Atoms by position, so their order must match the order of its fields. False
// makes the server create names it doesn't know yet.
Atoms intern(Display* display) {
  auto atom = [display](const char* name) { return XInternAtom(display, name, False); };
  return {atom("XdndAware"),    atom("XdndEnter"),     atom("XdndPosition"),       atom("XdndStatus"),
          atom("XdndLeave"),    atom("XdndDrop"),      atom("XdndFinished"),       atom("XdndSelection"),
          atom("XdndActionCopy"), atom("text/uri-list"), atom("XdndTypeList")};
}

// "file://" and the path with every byte but the unreserved ones escaped.
std::string file_uri(const std::filesystem::path& path) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string uri = "file://";
  // The unsigned type keeps bytes above 127 from turning negative, which would break both isalnum
  // and the index into HEX. A space, 0x20, becomes "%20", and the two UTF-8 bytes of "ş" become
  // "%C5%9F".
  for (unsigned char c : path.string()) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += HEX[c >> 4];
      uri += HEX[c & 0xF];
    }
  }
  // Lines of a text/uri-list end in CR LF, even when there is only one.
  return uri + "\r\n";
}

// The topmost window under the root point that says it takes drops.
Window aware_window_at(Display* display, const Atoms& atoms, int x, int y, Window self) {
  Window root = DefaultRootWindow(display);
  Window at = root;
  for (;;) {
    Window child = 0;
    int cx = 0, cy = 0;
    // Each round asks which child of `at` holds the point; zero means that nothing deeper does, so
    // the search ends without a target.
    if (!XTranslateCoordinates(display, root, at, x, y, &cx, &cy, &child) || child == 0) return 0;
    if (child == self) return 0;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, left = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, child, atoms.aware, 0, 1, False, AnyPropertyType, &type, &format, &count, &left,
                           &data) == Success &&
        data) {
      XFree(data);
      // Only the presence of a value counts, not the version it holds.
      if (count > 0) return child;
    }
    // A window without the property, such as a window manager's frame, is passed through to what
    // lies inside it.
    at = child;
  }
}

void send_message(Display* display, Window to, Atom kind, long l0, long l1, long l2, long l3, long l4) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.display = display;
  event.xclient.window = to;
  event.xclient.message_type = kind;
  event.xclient.format = 32;
  event.xclient.data.l[0] = l0;
  event.xclient.data.l[1] = l1;
  event.xclient.data.l[2] = l2;
  event.xclient.data.l[3] = l3;
  event.xclient.data.l[4] = l4;
  XSendEvent(display, to, False, NoEventMask, &event);
  XFlush(display);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "kullanım: xdnd_source DOSYA X Y\n");
    return 2;
  }
  std::string uri = file_uri(std::filesystem::absolute(argv[1]));
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "ekran açılamadı\n");
    return 1;
  }
  Atoms atoms = intern(display);
  Window self = XCreateSimpleWindow(display, DefaultRootWindow(display), std::atoi(argv[2]), std::atoi(argv[3]), 120,
                                    60, 0, 0, 0x808080);
  XStoreName(display, self, "surukle");
  // Selecting button presses also gives this window the automatic pointer grab, so motion and the
  // release still arrive here when the pointer is over another window.
  XSelectInput(display, self, ButtonPressMask | ButtonReleaseMask | PointerMotionMask | ExposureMask);
  XMapRaised(display, self);
  XSync(display, False);

  Window target = 0;
  bool entered = false, accepted = false, dropped = false;
  // The message must go out before `target` is cleared. Resetting `accepted` keeps one window's
  // consent from counting for the next.
  auto leave_target = [&] {
    if (entered) send_message(display, target, atoms.leave, static_cast<long>(self), 0, 0, 0, 0);
    entered = accepted = false;
    target = 0;
  };

  auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  pollfd connection{ConnectionNumber(display), POLLIN, 0};
  while (std::chrono::steady_clock::now() < limit) {
    // XPending comes first because events may already wait in Xlib's own queue, where poll can't
    // see them. The 200 ms bound lets the loop check its deadline while nothing arrives.
    if (!XPending(display)) {
      poll(&connection, 1, 200);
      continue;
    }
    XEvent event;
    XNextEvent(display, &event);
    switch (event.type) {
      case ButtonPress:
        XSetSelectionOwner(display, atoms.selection, self, event.xbutton.time);
        break;
      case MotionNotify: {
        if (!(event.xmotion.state & Button1Mask) || dropped) break;
        Window under = aware_window_at(display, atoms, event.xmotion.x_root, event.xmotion.y_root, self);
        if (under != target) {
          leave_target();
          target = under;
          if (target) {
            // The version goes in the top byte, 5 << 24 = 0x05000000. The clear lowest bit says
            // that the types fit in this message, so no XdndTypeList property is needed.
            send_message(display, target, atoms.enter, static_cast<long>(self), XDND_VERSION << 24,
                         static_cast<long>(atoms.uri_list), 0, 0);
            entered = true;
          }
        }
        // The root position is packed into one long: x = 300, y = 200 gives 0x012C00C8.
        if (target)
          send_message(display, target, atoms.position, static_cast<long>(self), 0,
                       (event.xmotion.x_root << 16) | event.xmotion.y_root, static_cast<long>(event.xmotion.time),
                       static_cast<long>(atoms.action_copy));
        break;
      }
      case ButtonRelease:
        // A release before any accepting status counts as a refusal; `dropped` stays false, so
        // another drag may still succeed within the minute.
        if (target && accepted) {
          send_message(display, target, atoms.drop, static_cast<long>(self), 0, static_cast<long>(event.xbutton.time),
                       0, 0);
          dropped = true;
        } else {
          leave_target();
        }
        break;
      case ClientMessage:
        if (event.xclient.message_type == atoms.status) {
          accepted = (event.xclient.data.l[1] & 1) != 0;
        } else if (event.xclient.message_type == atoms.finished) {
          bool taken = XDND_VERSION < 5 || (event.xclient.data.l[1] & 1) != 0;
          std::printf(taken ? "dropped\n" : "refused\n");
          std::fflush(stdout);
          XCloseDisplay(display);
          return taken ? 0 : 1;
        }
        break;
      case SelectionRequest: {
        XSelectionRequestEvent& request = event.xselectionrequest;
        XEvent reply{};
        reply.xselection.type = SelectionNotify;
        reply.xselection.display = display;
        reply.xselection.requestor = request.requestor;
        reply.xselection.selection = request.selection;
        reply.xselection.target = request.target;
        reply.xselection.time = request.time;
        // None tells the requestor that the conversion failed. It is replaced only for the URI
        // list, and only after the data is written, since the requestor reads the property once
        // notified.
        reply.xselection.property = None;
        if (request.target == atoms.uri_list) {
          XChangeProperty(display, request.requestor, request.property, atoms.uri_list, 8, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(uri.data()), static_cast<int>(uri.size()));
          reply.xselection.property = request.property;
        }
        XSendEvent(display, request.requestor, False, NoEventMask, &reply);
        XFlush(display);
        break;
      }
      default:
        break;
    }
  }
  std::fprintf(stderr, "bırakılmadı\n");
  XCloseDisplay(display);
  return 1;
}
