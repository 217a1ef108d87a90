// Touch injection through a virtual multi-touch screen made with uinput
// (type-B slots). The device is made when it is opened and handed out only
// once the X server lists it, so that the first report reaches the desktop.
// The X server maps the device's axes onto the whole screen, so each report
// is scaled to the screen's size at that moment.
#include <X11/Xlib.h>
#include <fcntl.h>
#include <linux/uinput.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/input.h"
#include "platform/linux/input_devices_x11.h"
#include "platform/linux/input_rules.h"
#include "platform/linux/x11_handles.h"
#include "unique_fd.h"

namespace platform {
namespace {

constexpr const char* kDeviceName = "Zerlavo Vedovizi dokunma";
// How long the X server may take to open a new device (it hears of it from udev).
constexpr std::chrono::milliseconds kListedWithin{3000};

std::string errno_text(int error) { return std::strerror(error); }

bool set_bit(int fd, unsigned long request, int bit) { return ioctl(fd, request, bit) == 0; }

// Enables the axis and gives its range; both ends are inclusive.
bool set_axis(int fd, std::uint16_t code, std::int32_t min, std::int32_t max) {
  uinput_abs_setup setup{};
  setup.code = code;
  setup.absinfo.minimum = min;
  setup.absinfo.maximum = max;
  return set_bit(fd, UI_SET_ABSBIT, code) && ioctl(fd, UI_ABS_SETUP, &setup) == 0;
}

// Sets the device up and makes it; the error is the ready text.
std::expected<void, std::string> make_device(int fd, std::uint32_t slots) {
  constexpr std::int32_t axis = linux_input::TOUCH_AXIS_MAX;
  bool ok = set_bit(fd, UI_SET_EVBIT, EV_SYN) && set_bit(fd, UI_SET_EVBIT, EV_KEY) &&
            set_bit(fd, UI_SET_EVBIT, EV_ABS) && set_bit(fd, UI_SET_KEYBIT, BTN_TOUCH) &&
            set_bit(fd, UI_SET_PROPBIT, INPUT_PROP_DIRECT);
  if (!ok) return std::unexpected(fmt::format("dokunmatik aygıt kurulamadı: {}", errno_text(errno)));
  ok = set_axis(fd, ABS_X, 0, axis) && set_axis(fd, ABS_Y, 0, axis) &&
       set_axis(fd, ABS_MT_SLOT, 0, static_cast<std::int32_t>(slots) - 1) &&
       set_axis(fd, ABS_MT_TRACKING_ID, 0, 0xffff) && set_axis(fd, ABS_MT_POSITION_X, 0, axis) &&
       set_axis(fd, ABS_MT_POSITION_Y, 0, axis) && set_axis(fd, ABS_MT_PRESSURE, 0, 32767) &&
       set_axis(fd, ABS_MT_TOUCH_MAJOR, 0, 255) && set_axis(fd, ABS_MT_TOUCH_MINOR, 0, 255) &&
       set_axis(fd, ABS_MT_ORIENTATION, 0, 359);
  uinput_setup setup{};
  setup.id.bustype = BUS_VIRTUAL;
  setup.id.vendor = 0x5a56;  // "ZV"
  setup.id.product = 0x0001;
  std::snprintf(setup.name, sizeof setup.name, "%s", kDeviceName);
  if (!ok || ioctl(fd, UI_DEV_SETUP, &setup) != 0 || ioctl(fd, UI_DEV_CREATE) != 0)
    return std::unexpected(fmt::format("dokunmatik aygıt oluşturulamadı: {}", errno_text(errno)));
  return {};
}

// A made device; the display connection is this thread's own, for the screen's size.
class UinputTouch final : public TouchDevice {
 public:
  UinputTouch(UniqueFd fd, x11::DisplayPtr display, std::uint32_t slots)
      : fd_(std::move(fd)), display_(std::move(display)), slots_(slots) {}
  ~UinputTouch() override { ioctl(fd_.get(), UI_DEV_DESTROY); }
  UinputTouch(const UinputTouch&) = delete;
  UinputTouch& operator=(const UinputTouch&) = delete;

  // The desktop has the device: the X server lists it, or (Xwayland, which
  // lists none of the system's devices) the compositor takes it itself.
  bool taken_in() {
    return linux_input::is_xwayland(display_.get()) ||
           linux_input::wait_until_listed(display_.get(), kDeviceName, kListedWithin);
  }

  std::expected<void, std::string> inject(std::span<const TouchContact> contacts) override {
    auto [width, height] = linux_input::screen_size(display_.get());
    std::vector<TouchContact> scaled(contacts.begin(), contacts.end());
    for (auto& c : scaled) {
      c.x = linux_input::axis_value(c.x, width);
      c.y = linux_input::axis_value(c.y, height);
    }
    std::vector<input_event> events;
    for (const auto& e : slots_.report(scaled)) {
      input_event event{};
      event.type = e.type;
      event.code = e.code;
      event.value = e.value;
      events.push_back(event);
    }
    const auto* bytes = reinterpret_cast<const char*>(events.data());
    std::size_t left = events.size() * sizeof(input_event);
    while (left > 0) {
      ssize_t n = write(fd_.get(), bytes, left);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::unexpected(errno_text(errno));
      bytes += n;
      left -= static_cast<std::size_t>(n);
    }
    return {};
  }

 private:
  UniqueFd fd_;
  x11::DisplayPtr display_;
  linux_input::MultitouchSlots slots_;
};

}  // namespace

std::expected<std::unique_ptr<TouchDevice>, std::string> open_touch_device(std::uint32_t max_contacts) {
  x11::DisplayPtr display(XOpenDisplay(nullptr));
  if (!display) return std::unexpected(std::string("masaüstü bulunamadı"));
  UniqueFd fd(open("/dev/uinput", O_WRONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(fmt::format("/dev/uinput açılamadı: {}", errno_text(errno)));
  std::uint32_t slots = std::max<std::uint32_t>(max_contacts, 1);
  if (auto made = make_device(fd.get(), slots); !made) return std::unexpected(made.error());
  auto device = std::make_unique<UinputTouch>(std::move(fd), std::move(display), slots);
  if (!device->taken_in()) return std::unexpected(std::string("dokunmatik aygıt masaüstünde görünmedi"));
  return device;
}

}  // namespace platform
