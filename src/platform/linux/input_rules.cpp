#include "platform/linux/input_rules.h"

#include <linux/input.h>

#include <algorithm>

namespace platform::linux_input {

std::uint32_t keysym_of_virtual_key(std::uint16_t vk) {
  // 'C' gives 'a' + 2, the lower-case symbol.
  if (vk >= 'A' && vk <= 'Z') return 'a' + (vk - 'A');  // XK_a...
  if (vk >= '0' && vk <= '9') return vk;                // XK_0...
  switch (vk) {
    case 0x08: return 0xff08;  // BackSpace
    case VK_TAB: return 0xff09;
    case 0x0D: return 0xff0d;  // Return
    case 0x10: return 0xffe1;  // Shift_L
    case 0x11: return 0xffe3;  // Control_L
    case VK_MENU: return 0xffe9;  // Alt_L
    case 0x1B: return 0xff1b;  // Escape
    case 0x20: return 0x20;    // space
    case VK_LEFT: return 0xff51;
    case 0x26: return 0xff52;  // Up
    case 0x27: return 0xff53;  // Right
    case 0x28: return 0xff54;  // Down
    case VK_LWIN: return 0xffeb;  // Super_L
    case 0x5C: return 0xffec;  // Super_R
    default: return 0;
  }
}

std::int32_t axis_value(std::int32_t pixel, std::int32_t extent) {
  if (extent <= 0) return 0;
  std::int64_t p = std::clamp(pixel, 0, extent - 1);
  return static_cast<std::int32_t>((2 * p + 1) * (std::int64_t{TOUCH_AXIS_MAX} + 1) / (2 * std::int64_t{extent}));
}

MultitouchSlots::MultitouchSlots(std::uint32_t slots) : tracking_(slots, -1) {}

std::vector<EvdevEvent> MultitouchSlots::report(std::span<const TouchContact> contacts) {
  std::vector<EvdevEvent> out;
  auto abs = [&](std::uint16_t code, std::int32_t value) { out.push_back({EV_ABS, code, value}); };
  for (const TouchContact& c : contacts) {
    if (c.id >= tracking_.size()) continue;
    std::int32_t& tracking = tracking_[c.id];
    bool lift = (c.flags & POINTER_FLAG_UP) != 0;
    bool press = (c.flags & POINTER_FLAG_DOWN) != 0;
    if (!lift && !press && tracking < 0) continue;  // an update of a slot that is up
    // The slot goes first, because the values after it apply to the slot last selected.
    abs(ABS_MT_SLOT, static_cast<std::int32_t>(c.id));
    // Lift is tested before press, so a contact carrying both flags ends up lifted.
    if (lift) {
      tracking = -1;
      abs(ABS_MT_TRACKING_ID, -1);
      continue;
    }
    if (press) {
      tracking = next_tracking_id_;
      // Wraps from 65535 to 0, never reaching the negative values that mark a slot as up.
      next_tracking_id_ = (next_tracking_id_ + 1) & 0xffff;
      abs(ABS_MT_TRACKING_ID, tracking);
    }
    abs(ABS_MT_POSITION_X, c.x);
    abs(ABS_MT_POSITION_Y, c.y);
    abs(ABS_MT_PRESSURE, static_cast<std::int32_t>(c.pressure));
    abs(ABS_MT_TOUCH_MAJOR, c.area.right - c.area.left);
    abs(ABS_MT_TOUCH_MINOR, c.area.bottom - c.area.top);
    abs(ABS_MT_ORIENTATION, static_cast<std::int32_t>(c.orientation));
  }

  // Single-touch emulation: the first slot that is down, as the contact list gave it.
  const TouchContact* first = nullptr;
  // Slot order decides, not list order: with 0 and 2 down and contacts listed as 2, 0, contact 0
  // is taken.
  for (std::size_t slot = 0; slot < tracking_.size() && !first; ++slot) {
    if (tracking_[slot] < 0) continue;
    for (const TouchContact& c : contacts)
      if (c.id == slot) first = &c;
    if (!first) break;  // down before this report and not in it: its position stands
  }
  bool touching = false;
  for (std::int32_t id : tracking_) touching = touching || id >= 0;
  // Sent on changes alone: a second finger landing adds no BTN_TOUCH event, and the last one
  // lifting sends 0.
  if (touching != touching_) {
    out.push_back({EV_KEY, BTN_TOUCH, touching ? 1 : 0});
    touching_ = touching;
  }
  if (first) {
    abs(ABS_X, first->x);
    abs(ABS_Y, first->y);
  }
  out.push_back({EV_SYN, SYN_REPORT, 0});
  return out;
}

}  // namespace platform::linux_input
