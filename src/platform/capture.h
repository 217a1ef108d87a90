// Monitors of the desktop and the duplication of one monitor's picture and pointer.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// One monitor attached to the desktop, in desktop coordinates.
struct DisplayOutput {
  std::uint32_t adapter = 0;  // the graphics adapter (screen) it belongs to
  std::uint32_t output = 0;   // its place on that adapter, in the system's order when listed
  std::int32_t left = 0, top = 0, width = 0, height = 0;
  // The system's own name of the monitor (on X the RandR monitor's name): it
  // keeps it while it is moved or resized, and no other monitor has it at
  // the same time. Empty for a desktop whose one monitor is the whole screen.
  std::string id;
};

// The monitors of the desktop in the system's enumeration order; empty when
// no desktop can be reached.
std::vector<DisplayOutput> list_display_outputs();

// Lists the monitors again and again on a connection kept for it, cheap
// enough to look once a second. One thread at a time.
class DisplayOutputWatch {
 public:
  virtual ~DisplayOutputWatch() = default;
  // As list_display_outputs.
  virtual std::vector<DisplayOutput> list() = 0;
};

// None when no desktop can be reached.
std::unique_ptr<DisplayOutputWatch> open_display_output_watch();

// Pointer shape kinds; the numbers are those the blending code branches on.
enum class PointerShapeType : std::uint32_t { monochrome = 1, color = 2, masked_color = 4 };

struct PointerShape {
  PointerShapeType type = PointerShapeType::color;
  std::uint32_t width = 0, height = 0;  // monochrome: height counts both masks
  std::uint32_t pitch = 0;              // bytes from one shape row to the next
  std::int32_t hot_x = 0, hot_y = 0;
  std::vector<std::uint8_t> bytes;  // colour: B, G, R, A with straight alpha
};

// What changed since the previous acquire. All false: the wait ran out.
struct DuplicationFrame {
  bool image_changed = false;    // read_image would give a new picture
  bool pointer_changed = false;  // the two fields below are current
  bool pointer_visible = false;
  std::int32_t pointer_x = 0, pointer_y = 0;  // the shape's top-left corner, relative to the monitor
  std::optional<PointerShape> shape;          // a new pointer shape
};

// A picture in memory that its duplication owns.
struct ScreenImage {
  std::uint8_t* pixels = nullptr;  // B, G, R, X
  std::size_t stride = 0;          // bytes from one row to the next, at least width * 4
};

enum class DuplicationErrorKind {
  access_lost,  // the monitor layout changed: open the duplication anew
  gone,         // the monitor is no longer on the desktop
  failed,
};
struct DuplicationError {
  DuplicationErrorKind kind = DuplicationErrorKind::failed;
  std::string message;  // Turkish, for "ekran yakalanamadı: {}"
};

// The running duplication of one monitor. Used by one thread at a time.
class ScreenDuplication {
 public:
  virtual ~ScreenDuplication() = default;

  // Size of the monitor's picture, fixed for the duplication's life.
  virtual std::uint32_t width() const = 0;
  virtual std::uint32_t height() const = 0;
  // The monitor as it was found at opening, with its place on the desktop
  // then; none when the duplication cannot tell.
  virtual std::optional<DisplayOutput> monitor() const { return std::nullopt; }

  // Waits at most `timeout` for a change of the picture or the pointer. The
  // first call always reports the picture and the pointer as changed.
  virtual std::expected<DuplicationFrame, DuplicationError> acquire_next_frame(std::chrono::milliseconds timeout) = 0;

  // The monitor's current picture, read into memory of the duplication's
  // own: BGRA, `stride` bytes a row. It stays valid until the next read or
  // the end of the duplication, and the caller may write into it. Nothing is
  // copied on the way. On failure the last picture read stays as it was.
  virtual std::expected<ScreenImage, std::string> read_image() = 0;
};

// Duplicates a monitor that list_display_outputs gave, found again by its id
// wherever it lies now, never by its place in the list: `gone` when no
// monitor has that id any more. The message is a Turkish text for
// "ekran yakalanamadı: {}".
std::expected<std::unique_ptr<ScreenDuplication>, DuplicationError> open_screen_duplication(
    const DisplayOutput& monitor);

}  // namespace platform
