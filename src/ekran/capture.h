// The PC's monitors and the capture of one of them, pointer drawn in, as I420.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/capture.h"

namespace platform {
class VideoBackend;
class VideoDevice;
class VideoSurface;
}

struct MonitorInfo {
  std::string name;  // "Ekran 1", "Ekran 2", ... in the sorted order
  std::int32_t left = 0, top = 0, width = 0, height = 0;
  std::uint32_t adapter = 0;
  std::uint32_t output = 0;  // its place in the system's list when listed; never used to find it again
  bool primary = false;      // left and top both 0
  // What the system calls the monitor: the capture finds it again by this
  // after a change of the layout, wherever it has moved (platform::DisplayOutput).
  std::string id;

  bool operator==(const MonitorInfo&) const = default;
};

// Pointer shape kinds as blend_cursor draws them.
inline constexpr std::uint32_t POINTER_SHAPE_MONOCHROME = 1;
inline constexpr std::uint32_t POINTER_SHAPE_COLOR = 2;
inline constexpr std::uint32_t POINTER_SHAPE_MASKED_COLOR = 4;

struct PointerShapeInfo {
  std::uint32_t type = 0, width = 0, height = 0, pitch = 0;
  std::int32_t hot_spot_x = 0, hot_spot_y = 0;
};

struct PointerState {
  std::vector<std::uint8_t> shape;  // empty until a shape arrives
  PointerShapeInfo info;
  std::int32_t x = 0, y = 0;  // the shape's top-left corner in the monitor's image
  bool visible = false;
};

// The duplication of one monitor, owned by the mirroring worker.
struct DesktopCapture {
  // The latest picture, BGRA, image_stride bytes a row: in the duplication's
  // memory as it was read (no copy), or in frame_buffer. Null until needed.
  std::uint8_t* image = nullptr;
  std::size_t image_stride = 0;
  // A picture of the capture's own, no row gaps: black before the first
  // read, or the last picture kept over a reopen.
  std::vector<std::uint8_t> frame_buffer;
  std::vector<std::uint8_t> blend_buffer;  // the pixels under the pointer while it is drawn in; reused
  PointerState pointer;
  std::unique_ptr<platform::ScreenDuplication> duplication;
  // The graphics card of the monitor, for the graphics-card encoder; none
  // without video support.
  std::shared_ptr<platform::VideoDevice> device;
  bool video_support = false;
  // The picture with the pointer drawn in, on the graphics card; made on first use.
  std::shared_ptr<platform::VideoSurface> output_texture;
  std::uint32_t desktop_width = 0, desktop_height = 0;
  // The monitor as last opened, at its place on the desktop then.
  MonitorInfo monitor;
  bool new_image = false;   // the screen changed since read_frame_cpu last read it
  bool have_image = false;  // a picture was ever reported

  DesktopCapture();
  DesktopCapture(DesktopCapture&&) noexcept;
  DesktopCapture& operator=(DesktopCapture&&) noexcept;
  ~DesktopCapture();
};

// Opens the platform's duplication of a monitor, found by its id; tests hand
// in their own. The message is a text for "ekran yakalanamadı: {}".
using DuplicationOpener = std::function<
    std::expected<std::unique_ptr<platform::ScreenDuplication>, platform::DuplicationError>(const MonitorInfo&)>;

struct AccessLost {};
struct Frame {
  bool is_new = false;  // the picture or the pointer changed; false after a time-out
};
// AccessLost, a Frame, or an error text.
using AcquireOutcome = std::variant<AccessLost, Frame, std::string>;

// The monitors, primary first, named in that order; empty when the desktop
// cannot be reached.
std::vector<MonitorInfo> list_monitors();

// Lists the monitors as list_monitors does, again and again.
using MonitorLister = std::function<std::vector<MonitorInfo>()>;
// The desktop's, on a connection it keeps; one thread at a time.
MonitorLister desktop_monitor_lister();

// `open` empty: the platform's duplication. Also opens the monitor's
// graphics card from `video` (null: the system's back-end); a capture
// without one still works for the software encoder.
std::expected<DesktopCapture, std::string> open_duplication(const MonitorInfo& monitor,
                                                            const DuplicationOpener& open = {},
                                                            platform::VideoBackend* video = nullptr);

// What a reopen after AccessLost found of the monitor.
enum class Reopened {
  same,     // the same size, perhaps at another place: the capture goes on, `monitor` says where
  resized,  // another size: the caller ends
  gone,     // no longer on the desktop: the caller ends
};

// After AccessLost: the monitor found again by its id, never by its place in
// the list. The error (a text for the log) is a failure to be tried again.
std::expected<Reopened, std::string> reopen_duplication(DesktopCapture& capture, const MonitorInfo& monitor,
                                                        const DuplicationOpener& open = {});

AcquireOutcome acquire_frame(DesktopCapture& capture, std::uint32_t timeout_ms);

// The latest picture with the pointer drawn in, scaled into `dst` (I420,
// `width` x `height`). Before the first picture the frame is black. When the
// changed picture cannot be read, the last one read fills `dst` and the
// read's error comes back; the next call tries the read again.
std::expected<void, std::string> read_frame_cpu(DesktopCapture& capture, std::span<std::uint8_t> dst,
                                                std::uint32_t width, std::uint32_t height);

// The latest picture with the pointer drawn in, on the capture's graphics
// card: the same surface every time, holding what this call put there.
std::expected<std::shared_ptr<platform::VideoSurface>, std::string> frame_texture_with_cursor(DesktopCapture& capture);

// A BGRA surface of that size on the capture's graphics card, for shader
// reading and rendering.
std::expected<std::shared_ptr<platform::VideoSurface>, std::string> create_frame_texture(DesktopCapture& capture,
                                                                                         std::uint32_t width,
                                                                                         std::uint32_t height);

// Draws the pointer into a BGRA buffer (`width` x `height` pixels, no row
// gaps) whose top-left pixel is pixel (origin_x, origin_y) of the monitor's
// image. Only B, G and R change; pixels outside the buffer are skipped.
void blend_cursor(std::span<std::uint8_t> buffer, std::uint32_t width, std::uint32_t height,
                  const PointerState& pointer, std::int32_t origin_x, std::int32_t origin_y);
// The same over rows `stride` bytes apart.
void blend_cursor(std::span<std::uint8_t> buffer, std::uint32_t width, std::uint32_t height, std::size_t stride,
                  const PointerState& pointer, std::int32_t origin_x, std::int32_t origin_y);

// "ekran yakalanamadı: {}"
std::string capture_error_text(std::string_view message);
// "ekran kartı: {}"
std::string d3d_error_text(std::string_view message);

// Releases the duplication and frees the buffers; the capture may be dropped
// or opened anew afterwards. The destructor does the same.
void drop_desktop_capture(DesktopCapture& capture);
