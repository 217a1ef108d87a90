// Decisions of the Linux input back-ends that need neither a device nor an X
// server: the key symbols of virtual-key codes and the evdev reports of a
// multi-touch device. Plain types only.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/input.h"

namespace platform::linux_input {

// The X key symbol of a virtual-key code; 0 for a key that has none here.
std::uint32_t keysym_of_virtual_key(std::uint16_t virtual_key);

// The largest value of the touch device's position axes, whatever the screen.
inline constexpr std::int32_t TOUCH_AXIS_MAX = 32767;

// The axis value of a screen pixel on a side of `extent` pixels, which the X
// server maps onto the whole side: the middle of the pixel's share of the
// axis. Pixels beyond the side are taken as its ends; an empty side gives 0.
std::int32_t axis_value(std::int32_t pixel, std::int32_t extent);

struct EvdevEvent {
  std::uint16_t type = 0, code = 0;
  std::int32_t value = 0;
  friend bool operator==(const EvdevEvent&, const EvdevEvent&) = default;
};

// The slots of a type-B multi-touch device, one per contact number: each
// injection becomes one report that ends in a SYN_REPORT.
class MultitouchSlots {
 public:
  explicit MultitouchSlots(std::uint32_t slots);

  // A down gives its slot a new tracking id; an update moves a slot that is
  // down; an up (cancelled or not) lifts it. Contacts with numbers beyond
  // the slots are left out. BTN_TOUCH and the single-touch position follow
  // the first slot that is down.
  std::vector<EvdevEvent> report(std::span<const TouchContact> contacts);

 private:
  std::vector<std::int32_t> tracking_;  // -1: the slot is up
  std::int32_t next_tracking_id_ = 0;
  bool touching_ = false;
};

}  // namespace platform::linux_input
