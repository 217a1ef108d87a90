#include "platform/linux/x11_errors.h"

#include <X11/Xlib.h>

#include <map>
#include <mutex>

namespace platform::x11 {
namespace {

struct Router {
  std::mutex lock;
  std::map<Display*, ErrorTrap*> traps;  // under lock
  XErrorHandler previous = nullptr;      // set once, before any trap
};

// Left alive on purpose: an error may come while the process ends.
Router& router() {
  static Router* r = new Router;
  return *r;
}

int route(Display* display, XErrorEvent* event) {
  Router& r = router();
  {
    std::lock_guard guard(r.lock);
    if (auto it = r.traps.find(display); it != r.traps.end()) {
      it->second->note(event->error_code);
      return 0;
    }
  }
  return r.previous ? r.previous(display, event) : 0;
}

// Before main, so no other thread can be swapping the handler meanwhile.
[[maybe_unused]] const bool installed_at_start = (install_error_router(), true);

}  // namespace

void install_error_router() {
  static std::once_flag once;
  std::call_once(once, [] { router().previous = XSetErrorHandler(route); });
}

ErrorTrap::ErrorTrap(Display* display) : display_(display) {
  install_error_router();
  XSync(display_, False);
  std::lock_guard guard(router().lock);
  auto& slot = router().traps[display_];
  outer_ = slot;
  slot = this;
}

ErrorTrap::~ErrorTrap() {
  XSync(display_, False);
  std::lock_guard guard(router().lock);
  if (outer_) {
    router().traps[display_] = outer_;
  } else {
    router().traps.erase(display_);
  }
}

int ErrorTrap::code() {
  XSync(display_, False);
  return code_.load();
}

void ErrorTrap::note(int error_code) {
  int none = 0;
  code_.compare_exchange_strong(none, error_code);
}

}  // namespace platform::x11
