// One X error handler for the whole process. Xlib keeps a single handler for
// every display and thread, so code that swaps it in and out races with any
// other code doing the same; here it is installed once, before main, and
// routes each error to the trap that waits on its display. Any X11 code of
// this folder traps its errors through ErrorTrap; Xlib stays out of this header.
#pragma once

#include <atomic>

typedef struct _XDisplay Display;

namespace platform::x11 {

// Installs the router if it is not in place yet (it is, from before main).
// Errors on a display without a trap go to the handler that was there before.
void install_error_router();

// While alive, errors on `display` are recorded here instead of ending the
// process. One display has one trap at a time; a trap made inside another
// on the same display takes over until it ends. Use it on one thread.
class ErrorTrap {
 public:
  // Waits for the server first, so errors of earlier requests are not taken.
  explicit ErrorTrap(Display* display);
  // Waits for the server, then lets go of the display.
  ~ErrorTrap();
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;

  // The first error code since the trap went up, 0 for none; waits for the server.
  int code();
  // Called by the router.
  void note(int error_code);

 private:
  Display* display_;
  ErrorTrap* outer_ = nullptr;  // the trap this one took over from
  std::atomic<int> code_{0};
};

}  // namespace platform::x11
