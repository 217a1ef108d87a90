// Inside the touch worker: the injector's state and its steps, for the
// module's own file and its tests.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "dokunma.h"
#include "platform/input.h"

namespace dokunma {

inline constexpr const char* TOUCH_TARGET = "zerlavo_vedovizi::dokunma::win";
inline constexpr std::uint32_t MAX_CONTACTS = 5;

// Pointer flags of the four uses.
inline constexpr std::uint32_t FLAGS_DOWN =
    platform::POINTER_FLAG_DOWN | platform::POINTER_FLAG_INRANGE | platform::POINTER_FLAG_INCONTACT;  // 0x10006
inline constexpr std::uint32_t FLAGS_MOVE =
    platform::POINTER_FLAG_UPDATE | platform::POINTER_FLAG_INRANGE | platform::POINTER_FLAG_INCONTACT;  // 0x20006
inline constexpr std::uint32_t FLAGS_UP = platform::POINTER_FLAG_UP;                                     // 0x40000
inline constexpr std::uint32_t FLAGS_CANCEL = platform::POINTER_FLAG_UP | platform::POINTER_FLAG_CANCELED;  // 0x48000

struct ContactSlot {
  std::uint32_t held = 0;  // 0 or 1
  std::int32_t x = 0, y = 0;  // desktop pixels
};

// The worker's state; the thread "dokunma" alone owns it.
struct TouchInjector {
  std::chrono::steady_clock::time_point last_injection;
  std::array<ContactSlot, MAX_CONTACTS> contacts{};
  bool touch_available = false;  // false: mouse mode
  bool left_button_held = false;
  // A report has gone through: from then on a failed one is only logged.
  bool touch_worked = false;
  std::unique_ptr<platform::TouchDevice> touch;      // touch mode only
  std::unique_ptr<platform::PointerDevice> pointer;  // mouse mode only
  std::function<std::unique_ptr<platform::PointerDevice>()> open_pointer;
  MonotonicClock now;
};

// One contact's new flags in an injection.
struct ContactChange {
  std::uint32_t contact = 0;
  std::uint32_t flags = 0;
};

// The desktop pixel of a touch at (x, y), 0 to 1 across the monitor; out of
// range values are clamped and a NaN counts as 0.
std::pair<std::int32_t, std::int32_t> touch_position(float x, float y, const ScreenRect& rect);

// The contact as the touch device gets it.
platform::TouchContact touch_contact(std::uint32_t contact, std::uint32_t flags, std::int32_t x, std::int32_t y);

// Touch mode when a device for 5 contacts opens, else mouse mode (with a warning).
TouchInjector new_touch_injector(const InputDevices& devices = {}, MonotonicClock now = {});
// A touch device whose first report fails was never usable: the injector
// goes over to the mouse for the rest of the run (with the same warning),
// and the event is played there.
void inject_touch_event(TouchInjector& injector, const baglanti::TouchEvent& event, const ScreenRect& rect);
// Every held contact in one injection: `change`'s contact with its flags,
// the others as moves. Nothing is injected while no contact is held.
void inject_active_contacts(TouchInjector& injector, std::optional<ContactChange> change);
// Cancels every held contact and lets go of a held mouse button.
void release_all_contacts(TouchInjector& injector);

void touch_worker_loop(Receiver<baglanti::TouchEvent> events, ScreenRectHandle screen_rect, TouchOptions options);

}  // namespace dokunma
