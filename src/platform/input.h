// Playing input on the desktop: a multi-touch device that takes the set of
// active contacts at once, the mouse pointer and its left button, and key
// chords. Positions are desktop coordinates.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

namespace platform {

// Pointer flags of a contact, as the touch protocol numbers them.
inline constexpr std::uint32_t POINTER_FLAG_INRANGE = 0x2;
inline constexpr std::uint32_t POINTER_FLAG_INCONTACT = 0x4;
inline constexpr std::uint32_t POINTER_FLAG_CANCELED = 0x8000;
inline constexpr std::uint32_t POINTER_FLAG_DOWN = 0x10000;
inline constexpr std::uint32_t POINTER_FLAG_UPDATE = 0x20000;
inline constexpr std::uint32_t POINTER_FLAG_UP = 0x40000;

struct ContactArea {
  std::int32_t left = 0, top = 0, right = 0, bottom = 0;
  friend bool operator==(const ContactArea&, const ContactArea&) = default;
};

// One contact of an injection.
struct TouchContact {
  std::uint32_t id = 0;     // the contact number, stable from down to up
  std::uint32_t flags = 0;  // POINTER_FLAG_*
  std::int32_t x = 0, y = 0;
  ContactArea area;
  std::uint32_t orientation = 0;  // degrees
  std::uint32_t pressure = 0;     // 0 to 32767
  friend bool operator==(const TouchContact&, const TouchContact&) = default;
};

// A touch screen that the program drives. Used by one thread.
class TouchDevice {
 public:
  virtual ~TouchDevice() = default;
  // Every active contact in one report: the new state of each named
  // contact; a contact left out is neither moved nor lifted. The error is
  // the system's text.
  virtual std::expected<void, std::string> inject(std::span<const TouchContact> contacts) = 0;
};

// Makes a touch device for up to `max_contacts` fingers and returns it once
// the desktop has taken it in (waiting a few seconds at most), so that the
// first report is not lost; the error says why there is none.
std::expected<std::unique_ptr<TouchDevice>, std::string> open_touch_device(std::uint32_t max_contacts);

// The mouse pointer. Failures are not reported: a lost desktop only makes
// the calls do nothing. Used by one thread.
class PointerDevice {
 public:
  virtual ~PointerDevice() = default;
  virtual void move_to(std::int32_t x, std::int32_t y) = 0;
  virtual void left_button(bool down) = 0;
};

// Never null; without a desktop its calls do nothing.
std::unique_ptr<PointerDevice> open_pointer_device();

// Virtual-key codes of the keys that board commands play.
inline constexpr std::uint16_t VK_TAB = 0x09;
inline constexpr std::uint16_t VK_MENU = 0x12;  // Alt
inline constexpr std::uint16_t VK_LEFT = 0x25;
inline constexpr std::uint16_t VK_LWIN = 0x5B;  // the left system (Super) key

// Presses the keys in order, then releases them in reverse order, as one
// burst. Letters and digits are their upper-case ASCII codes. Keys the
// desktop cannot play are left out; failures are ignored.
void press_key_chord(std::span<const std::uint16_t> virtual_keys);

}  // namespace platform
