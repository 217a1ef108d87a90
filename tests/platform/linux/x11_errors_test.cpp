// The process's one X error handler under threads that trap errors on their
// own displays while another thread swaps the handler in and out, as the
// window toolkit does on the window's thread.
#include "platform/linux/x11_errors.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <functional>
#include <thread>

#include "support/xvfb.h"

#include <X11/Xlib.h>

namespace {

using platform::x11::ErrorTrap;

constexpr XID kNoSuchThing = 0x7ffffff0;

// Requests that fail with a known error each.
int bad_window(Display* d) {
  ErrorTrap trap(d);
  XWindowAttributes attributes;
  XGetWindowAttributes(d, kNoSuchThing, &attributes);
  return trap.code();
}
int bad_pixmap(Display* d) {
  ErrorTrap trap(d);
  XFreePixmap(d, kNoSuchThing);
  return trap.code();
}

// What the toolkit does around its own requests: its handler for a moment,
// taking its own display's errors and passing over every other one.
std::atomic<Display*> toolkit_display{nullptr};
int toolkit_handler(Display* display, XErrorEvent*) {
  (void)(display == toolkit_display.load());
  return 0;
}

struct CloseDisplay {
  void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, CloseDisplay>;

TEST(XErrorRouter, TrapsOnTwoThreadsKeepTheirOwnErrorsWhileAnotherThreadSwapsTheHandler) {
  auto xvfb = testing_support::Xvfb::start();
  if (!xvfb && xvfb.error().kind == testing_support::XvfbFailure::not_installed) GTEST_SKIP() << xvfb.error().text;
  ASSERT_TRUE(xvfb) << xvfb.error().text;
  XInitThreads();
  DisplayPtr a(XOpenDisplay(nullptr)), b(XOpenDisplay(nullptr)), toolkit(XOpenDisplay(nullptr));
  ASSERT_TRUE(a && b && toolkit);
  toolkit_display = toolkit.get();

  std::atomic<bool> done{false};
  std::thread swapper([&] {
    while (!done.load()) {
      XErrorHandler saved = XSetErrorHandler(toolkit_handler);
      XSync(toolkit.get(), False);
      XSetErrorHandler(saved);
      for (int i = 0; i < 3; ++i) XSync(toolkit.get(), False);  // its other work
    }
  });
  // Each thread goes on until its trap has caught its error many times (a
  // bound only ends a run where it never does).
  std::set<int> seen_a, seen_b;
  auto trapping = [](std::set<int>& seen, int (*request)(Display*), Display* d) {
    for (int caught = 0, i = 0; caught < 200 && i < 100000; ++i) {
      int code = request(d);
      caught += code != 0;
      seen.insert(code);
    }
  };
  std::thread thread_a(trapping, std::ref(seen_a), bad_window, a.get());
  std::thread thread_b(trapping, std::ref(seen_b), bad_pixmap, b.get());
  thread_a.join();
  thread_b.join();
  done = true;
  swapper.join();

  // Reached at all: no error went to Xlib's default handler, which ends the
  // process. An error may go to the toolkit's handler while it is in; never
  // to the other thread's trap.
  seen_a.erase(0);
  seen_b.erase(0);
  EXPECT_EQ(seen_a, std::set<int>{BadWindow});
  EXPECT_EQ(seen_b, std::set<int>{BadPixmap});
  // And once the swapping is over, every trap sees its error again.
  EXPECT_EQ(bad_window(a.get()), BadWindow);
  EXPECT_EQ(bad_pixmap(b.get()), BadPixmap);
}

TEST(XErrorRouter, AnInnerTrapTakesOverAndHandsBack) {
  auto xvfb = testing_support::Xvfb::start();
  if (!xvfb && xvfb.error().kind == testing_support::XvfbFailure::not_installed) GTEST_SKIP() << xvfb.error().text;
  ASSERT_TRUE(xvfb) << xvfb.error().text;
  DisplayPtr d(XOpenDisplay(nullptr));
  ASSERT_TRUE(d);
  ErrorTrap outer(d.get());
  EXPECT_EQ(bad_window(d.get()), BadWindow);
  EXPECT_EQ(outer.code(), 0) << "the inner trap took it";
  XFreePixmap(d.get(), kNoSuchThing);
  EXPECT_EQ(outer.code(), BadPixmap);
}

}  // namespace
