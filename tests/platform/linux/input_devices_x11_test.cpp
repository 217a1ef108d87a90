// What an X server of the test's own says of its input devices, as the
// virtual touch screen waits for it: a listed device is found at once, one
// that never comes is given up on after the bound.
#include "platform/linux/input_devices_x11.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include "support/xvfb.h"

namespace {

using namespace std::chrono_literals;

class InputDevicesOnXvfb : public testing::Test {
 protected:
  void SetUp() override {
    auto started = testing_support::Xvfb::start({.width = 1366, .height = 768, .depth = 24});
    ASSERT_TRUE(started) << started.error().text;
    x = std::move(*started);
    display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
  }
  void TearDown() override {
    if (display) XCloseDisplay(display);
  }

  std::unique_ptr<testing_support::Xvfb> x;
  Display* display = nullptr;
};

TEST_F(InputDevicesOnXvfb, AListedDeviceIsFoundAndAnAbsentOneGivenUpOn) {
  // Every X server has the XTest devices.
  EXPECT_TRUE(platform::linux_input::wait_until_listed(display, "Virtual core XTEST pointer", 10s));
  auto before = std::chrono::steady_clock::now();
  EXPECT_FALSE(platform::linux_input::wait_until_listed(display, "Zerlavo Vedovizi dokunma", 100ms));
  EXPECT_GE(std::chrono::steady_clock::now() - before, 100ms);
}

TEST_F(InputDevicesOnXvfb, XvfbIsNoXwaylandAndHasItsScreensSize) {
  EXPECT_FALSE(platform::linux_input::is_xwayland(display));
  EXPECT_EQ(platform::linux_input::screen_size(display), (std::pair<std::int32_t, std::int32_t>{1366, 768}));
}

}  // namespace
