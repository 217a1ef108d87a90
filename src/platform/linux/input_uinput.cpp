// Touch injection through a virtual multi-touch screen made with uinput
// (type-B slots). The X server maps the device's range onto the whole
// desktop, so the range is the desktop's extent when the device is made.
#include <fcntl.h>
#include <linux/uinput.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/capture.h"
#include "platform/input.h"
#include "platform/linux/input_rules.h"

namespace platform {
namespace {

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

// The device itself is made at the first injection, over the desktop as it
// is then: a program that is never touched leaves no device behind.
class UinputTouch final : public TouchDevice {
 public:
  // Takes over the descriptor, which the destructor closes.
  UinputTouch(int fd, std::uint32_t slots) : fd_(fd), slots_(slots), slot_count_(slots) {}
  ~UinputTouch() override {
    if (created_) ioctl(fd_, UI_DEV_DESTROY);
    close(fd_);
  }
  UinputTouch(const UinputTouch&) = delete;
  UinputTouch& operator=(const UinputTouch&) = delete;

  std::expected<void, std::string> inject(std::span<const TouchContact> contacts) override {
    // A failed creation leaves created_ false, so the next injection tries again. It also returns
    // before report() runs, leaving the slot states untouched.
    if (!created_) {
      if (auto made = create(); !made) return made;
    }
    std::vector<input_event> events;
    for (const auto& e : slots_.report(contacts)) {
      // The time field stays zero, as uinput ignores it.
      input_event event{};
      event.type = e.type;
      event.code = e.code;
      event.value = e.value;
      events.push_back(event);
    }
    const auto* bytes = reinterpret_cast<const char*>(events.data());
    std::size_t left = events.size() * sizeof(input_event);
    // A short write goes on from the first unsent byte, and an interrupted one is repeated. Since
    // the descriptor is non-blocking, a write that would have to wait comes back as an error.
    while (left > 0) {
      ssize_t n = write(fd_, bytes, left);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::unexpected(errno_text(errno));
      bytes += n;
      left -= static_cast<std::size_t>(n);
    }
    return {};
  }

 private:
  std::expected<void, std::string> create() {
    std::int32_t right = 0, bottom = 0;
    // Takes the farthest right and bottom edges: two 1920-wide outputs side by side give right =
    // 3840, hence an X axis of 0 to 3839.
    for (const auto& o : list_display_outputs()) {
      right = std::max(right, o.left + o.width);
      bottom = std::max(bottom, o.top + o.height);
    }
    if (right <= 0 || bottom <= 0) return std::unexpected(std::string("masaüstü bulunamadı"));
    // The slot axis is inclusive as well: ten slots are numbered 0 to 9.
    auto last_slot = static_cast<std::int32_t>(slot_count_) - 1;
    // Every axis has to be declared before UI_DEV_CREATE. ABS_X and ABS_Y share the multi-touch
    // ranges because report() copies a contact's position to them unscaled, and the tracking id
    // range matches the 16-bit wrap there.
    bool ok = set_axis(fd_, ABS_X, 0, right - 1) && set_axis(fd_, ABS_Y, 0, bottom - 1) &&
              set_axis(fd_, ABS_MT_SLOT, 0, last_slot) && set_axis(fd_, ABS_MT_TRACKING_ID, 0, 0xffff) &&
              set_axis(fd_, ABS_MT_POSITION_X, 0, right - 1) && set_axis(fd_, ABS_MT_POSITION_Y, 0, bottom - 1) &&
              set_axis(fd_, ABS_MT_PRESSURE, 0, 32767) && set_axis(fd_, ABS_MT_TOUCH_MAJOR, 0, 255) &&
              set_axis(fd_, ABS_MT_TOUCH_MINOR, 0, 255) && set_axis(fd_, ABS_MT_ORIENTATION, 0, 359);
    uinput_setup setup{};
    setup.id.bustype = BUS_VIRTUAL;
    setup.id.vendor = 0x5a56;  // "ZV"
    setup.id.product = 0x0001;
    std::snprintf(setup.name, sizeof setup.name, "Zerlavo Vedovizi dokunma");
    if (!ok || ioctl(fd_, UI_DEV_SETUP, &setup) != 0 || ioctl(fd_, UI_DEV_CREATE) != 0)
      return std::unexpected(fmt::format("dokunmatik aygıt oluşturulamadı: {}", errno_text(errno)));
    // Set only after the kernel accepted the device, so the destructor never destroys one that was
    // not made.
    created_ = true;
    return {};
  }

  int fd_;
  linux_input::MultitouchSlots slots_;
  // Kept beside slots_, which does not expose its size, for the slot range in create().
  std::uint32_t slot_count_;
  bool created_ = false;
};

}  // namespace

std::expected<std::unique_ptr<TouchDevice>, std::string> open_touch_device(std::uint32_t max_contacts) {
  // Opened early so that a missing device node or missing rights show up here, not at the first
  // touch.
  int fd = open("/dev/uinput", O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::unexpected(fmt::format("/dev/uinput açılamadı: {}", errno_text(errno)));
  // Only what does not depend on the desktop's size is set here; the axes wait for create().
  // INPUT_PROP_DIRECT marks a touch screen, whose contacts land where they are made, as opposed to
  // a touchpad.
  bool ok = set_bit(fd, UI_SET_EVBIT, EV_SYN) && set_bit(fd, UI_SET_EVBIT, EV_KEY) &&
            set_bit(fd, UI_SET_EVBIT, EV_ABS) && set_bit(fd, UI_SET_KEYBIT, BTN_TOUCH) &&
            set_bit(fd, UI_SET_PROPBIT, INPUT_PROP_DIRECT);
  if (!ok) {
    // The text is built before close(), which may overwrite errno.
    std::string text = fmt::format("dokunmatik aygıt kurulamadı: {}", errno_text(errno));
    close(fd);
    return std::unexpected(std::move(text));
  }
  // At least one slot, since zero would make the last slot number -1. From here the object owns
  // the descriptor.
  return std::make_unique<UinputTouch>(fd, std::max<std::uint32_t>(max_contacts, 1));
}

}  // namespace platform
