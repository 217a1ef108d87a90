// Capture of one monitor: the frame and pointer state kept between acquires,
// the pointer drawn in on the way to the scaler.
#include "ekran/capture.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "ekran/capture_internal.h"
#include "ekran/scale.h"
#include "log.h"
#include "platform/capture.h"
#include "platform/video_encoder.h"

namespace {

// Monochrome masks: bit 0x80 >> (u mod 8) of byte `row * pitch + u / 8`,
// 0 when the byte lies beyond the shape.
bool mask_bit(const std::vector<std::uint8_t>& shape, std::uint64_t row, std::uint32_t pitch, std::uint32_t u) {
  // For row 2, pitch 4 and u = 10 the byte is 2 * 4 + 1 = 9 and the bit is 0x80 >> 2 = 0x20. The
  // 64-bit row keeps the product from wrapping.
  std::uint64_t at = row * pitch + u / 8;
  return at < shape.size() && (shape[at] & (0x80 >> (u % 8))) != 0;
}

// Falls back to the code as eight hex digits when there is no message: code 5 reads "0x00000005".
std::string video_error_message(const platform::VideoError& error) {
  return error.message.empty() ? fmt::format("0x{:08X}", error.code) : error.message;
}

}  // namespace

DesktopCapture::DesktopCapture() = default;
// `image` may point into frame_buffer. A memberwise move keeps that pointer good, because a moved
// vector hands over its storage; a copy would leave it pointing into the source object.
DesktopCapture::DesktopCapture(DesktopCapture&&) noexcept = default;
DesktopCapture& DesktopCapture::operator=(DesktopCapture&&) noexcept = default;
DesktopCapture::~DesktopCapture() { drop_desktop_capture(*this); }

std::vector<MonitorInfo> order_monitors(const std::vector<platform::DisplayOutput>& outputs) {
  std::vector<MonitorInfo> out;
  for (const auto& o : outputs)
    out.push_back({"", o.left, o.top, o.width, o.height, o.adapter, o.output, o.left == 0 && o.top == 0, o.id});
  std::stable_partition(out.begin(), out.end(), [](const MonitorInfo& m) { return m.primary; });
  for (std::size_t i = 0; i < out.size(); ++i) out[i].name = fmt::format("Ekran {}", i + 1);
  return out;
}

std::vector<MonitorInfo> list_monitors() { return order_monitors(platform::list_display_outputs()); }

MonitorLister desktop_monitor_lister() {
  std::shared_ptr<platform::DisplayOutputWatch> watch = platform::open_display_output_watch();
  return [watch] { return watch ? order_monitors(watch->list()) : std::vector<MonitorInfo>{}; };
}

std::string capture_error_text(std::string_view message) { return fmt::format("ekran yakalanamadı: {}", message); }

std::string d3d_error_text(std::string_view message) { return fmt::format("ekran kartı: {}", message); }

// Copies row by row to drop the padding between rows. The pointer is not in the result, and a
// change that was acquired but not yet read is not fetched here; without a picture the result is
// empty.
std::vector<std::uint8_t> current_picture(const DesktopCapture& capture) {
  if (!capture.image) return {};
  const std::size_t row = std::size_t{capture.desktop_width} * 4;
  std::vector<std::uint8_t> out(row * capture.desktop_height);
  for (std::uint32_t y = 0; y < capture.desktop_height; ++y)
    std::memcpy(&out[y * row], capture.image + y * capture.image_stride, row);
  return out;
}

// `duplication` must not be null; its size is taken before it is moved and becomes the fixed size
// of this capture. A null device is allowed and leaves video_support false.
DesktopCapture capture_from(std::unique_ptr<platform::ScreenDuplication> duplication,
                            std::shared_ptr<platform::VideoDevice> device) {
  DesktopCapture capture;
  capture.desktop_width = duplication->width();
  capture.desktop_height = duplication->height();
  capture.duplication = std::move(duplication);
  capture.video_support = device != nullptr;
  capture.device = std::move(device);
  return capture;
}

namespace {

// Moves the latest picture into the capture's own buffer.
void keep_own_copy(DesktopCapture& capture) {
  const std::size_t row = std::size_t{capture.desktop_width} * 4;
  // read_image lends pixels instead of giving them away, so they must be copied before their
  // duplication is replaced. Nothing is done when there is no picture or it already lies in
  // frame_buffer.
  if (capture.image && capture.image != capture.frame_buffer.data()) {
    capture.frame_buffer.resize(row * capture.desktop_height);
    for (std::uint32_t y = 0; y < capture.desktop_height; ++y)
      std::memcpy(&capture.frame_buffer[y * row], capture.image + y * capture.image_stride, row);
    capture.image = capture.frame_buffer.data();
    // The copy is packed without padding, so the stride must change together with the pointer.
    capture.image_stride = row;
  }
}

std::expected<std::unique_ptr<platform::ScreenDuplication>, platform::DuplicationError> duplicate(
    const MonitorInfo& monitor, const DuplicationOpener& open) {
  if (open) return open(monitor);
  return platform::open_screen_duplication(
      {monitor.adapter, monitor.output, monitor.left, monitor.top, monitor.width, monitor.height, monitor.id});
}

// The monitor where the duplication found it; as it was when it cannot tell.
MonitorInfo found_at(MonitorInfo monitor, const platform::ScreenDuplication& duplication) {
  if (auto now = duplication.monitor()) {
    monitor.left = now->left;
    monitor.top = now->top;
    monitor.width = now->width;
    monitor.height = now->height;
    monitor.output = now->output;
  }
  return monitor;
}

}  // namespace

std::expected<DesktopCapture, std::string> open_duplication(const MonitorInfo& monitor,
                                                            const DuplicationOpener& open,
                                                            platform::VideoBackend* video) {
  auto duplication = duplicate(monitor, open);
  if (!duplication) return std::unexpected(capture_error_text(duplication.error().message));
  platform::VideoBackend& backend = video ? *video : platform::system_video_backend();
  // Without a video device the capture still serves the software encoder.
  auto device = backend.open_device(monitor.adapter);
  MonitorInfo found = found_at(monitor, **duplication);
  DesktopCapture capture = capture_from(std::move(*duplication), device ? std::move(*device) : nullptr);
  capture.monitor = std::move(found);
  return capture;
}

std::expected<Reopened, std::string> reopen_duplication(DesktopCapture& capture, const MonitorInfo& monitor,
                                                        const DuplicationOpener& open) {
  auto duplication = duplicate(monitor, open);
  if (!duplication) {
    if (duplication.error().kind == platform::DuplicationErrorKind::gone) return Reopened::gone;
    return std::unexpected(capture_error_text(duplication.error().message));
  }
  if ((*duplication)->width() != capture.desktop_width || (*duplication)->height() != capture.desktop_height)
    return Reopened::resized;
  keep_own_copy(capture);  // the old duplication's memory goes with it
  capture.monitor = found_at(monitor, **duplication);
  capture.duplication = std::move(*duplication);
  // The new duplication reports a fresh picture and pointer on its first acquire.
  return Reopened::same;
}

AcquireOutcome acquire_frame(DesktopCapture& capture, std::uint32_t timeout_ms) {
  if (!capture.duplication) return capture_error_text("yakalama kapalı");
  auto got = capture.duplication->acquire_next_frame(std::chrono::milliseconds(timeout_ms));
  if (!got) {
    // A monitor that went is found gone by the reopen.
    if (got.error().kind != platform::DuplicationErrorKind::failed) return AccessLost{};
    return capture_error_text(got.error().message);
  }
  Frame frame;
  if (got->image_changed) {
    if (!std::exchange(capture.have_image, true))
      logging::info(CAPTURE_TARGET, "Masaüstü dokusu: {}x{}, biçim {}", capture.desktop_width,
                    capture.desktop_height, "BGRA8");
    capture.new_image = true;
    frame.is_new = true;
  }
  if (got->pointer_changed) {
    capture.pointer.visible = got->pointer_visible;
    capture.pointer.x = got->pointer_x;
    capture.pointer.y = got->pointer_y;
    frame.is_new = true;
  }
  if (got->shape) {
    auto& s = *got->shape;
    capture.pointer.info = {static_cast<std::uint32_t>(s.type), s.width, s.height, s.pitch, s.hot_x, s.hot_y};
    capture.pointer.shape = std::move(s.bytes);
    frame.is_new = true;
  }
  return frame;
}

namespace {

// Reads a changed picture (keeping the previous one when that fails) and
// makes sure there is a whole picture, black before the first.
std::expected<void, std::string> refresh_image(DesktopCapture& capture) {
  std::expected<void, std::string> result;
  if (capture.new_image && capture.duplication) {
    if (auto read = capture.duplication->read_image(); read) {
      // The pixels still belong to the duplication, which is why keep_own_copy runs before it is
      // swapped.
      capture.image = read->pixels;
      capture.image_stride = read->stride;
      capture.new_image = false;
      // Freed after `image` has been pointed elsewhere; the other way round it would dangle for a
      // moment.
      capture.frame_buffer = {};  // a picture of its own is no longer needed
    } else {
      // new_image stays set, so the next call tries the read again while the previous picture
      // remains in use.
      result = std::unexpected(read.error());
    }
  }
  if (!capture.image) {  // nothing captured yet: black
    capture.frame_buffer.assign(std::size_t{capture.desktop_width} * capture.desktop_height * 4, 0);
    capture.image = capture.frame_buffer.data();
    capture.image_stride = std::size_t{capture.desktop_width} * 4;
  }
  return result;
}

// Runs `use` on the picture (its bytes and stride) with the pointer drawn
// in. The pointer is drawn into the picture itself and the pixels under it
// put back afterwards: the same picture as blending a copy, without copying
// the whole frame every time.
template <typename Use>
auto with_pointer_drawn(DesktopCapture& capture, Use use) {
  const std::uint32_t w = capture.desktop_width, h = capture.desktop_height;
  const std::size_t stride = capture.image_stride;
  const PointerState& pointer = capture.pointer;
  const std::int64_t shape_w = static_cast<std::int32_t>(pointer.info.width);
  // A monochrome shape stacks two masks, so its stated height is twice the visible one: 64 means
  // 32 rows.
  const std::int64_t shape_h = pointer.info.type == POINTER_SHAPE_MONOCHROME
                                   ? static_cast<std::int32_t>(pointer.info.height) / 2
                                   : static_cast<std::int32_t>(pointer.info.height);
  // Clips the pointer to the picture. A 32-pixel shape at x = -5 gives x0 = 0 and x1 = 27, so 27 *
  // 4 = 108 bytes are saved per row. The 64-bit sums cannot overflow near the edges of the 32-bit
  // range.
  const std::int64_t x0 = std::max<std::int64_t>(0, pointer.x), x1 = std::min<std::int64_t>(w, pointer.x + shape_w);
  const std::int64_t y0 = std::max<std::int64_t>(0, pointer.y), y1 = std::min<std::int64_t>(h, pointer.y + shape_h);
  const bool drawn = pointer.visible && !pointer.shape.empty() && x0 < x1 && y0 < y1;
  const std::size_t saved_row = drawn ? static_cast<std::size_t>(x1 - x0) * 4 : 0;
  auto under_pointer = [&](std::int64_t y) { return capture.image + static_cast<std::size_t>(y) * stride + x0 * 4; };
  // The last row is counted without padding, because the memory may end right after its pixels.
  // Callers must rule out h = 0 first, or h - 1 would wrap.
  const std::span<std::uint8_t> picture(capture.image, stride * (h - 1) + std::size_t{w} * 4);
  if (drawn) {
    capture.blend_buffer.resize(saved_row * static_cast<std::size_t>(y1 - y0));
    for (std::int64_t y = y0; y < y1; ++y)
      std::memcpy(&capture.blend_buffer[static_cast<std::size_t>(y - y0) * saved_row], under_pointer(y), saved_row);
    blend_cursor(picture, w, h, stride, pointer, 0, 0);
  }
  // `use` must be done with the bytes when it returns, because the pixels under the pointer are
  // put back next.
  auto result = use(std::span<const std::uint8_t>(picture), stride);
  if (drawn) {
    // When only the pointer moves, the picture is not read again. Without this step the old
    // pointer would stay in it and leave a trail.
    for (std::int64_t y = y0; y < y1; ++y)
      std::memcpy(under_pointer(y), &capture.blend_buffer[static_cast<std::size_t>(y - y0) * saved_row], saved_row);
  }
  return result;
}

}  // namespace

std::expected<void, std::string> read_frame_cpu(DesktopCapture& capture, std::span<std::uint8_t> dst,
                                                std::uint32_t width, std::uint32_t height) {
  const std::uint32_t w = capture.desktop_width, h = capture.desktop_height;
  if (w == 0 || h == 0) return {};
  auto read = refresh_image(capture);
  with_pointer_drawn(capture, [&](std::span<const std::uint8_t> picture, std::size_t stride) {
    scale_bgra_to_i420(picture, w, h, static_cast<std::uint32_t>(stride), dst, width, height);
    return 0;
  });
  return read;
}

std::expected<std::shared_ptr<platform::VideoSurface>, std::string> create_frame_texture(DesktopCapture& capture,
                                                                                         std::uint32_t width,
                                                                                         std::uint32_t height) {
  if (!capture.device) return std::unexpected(d3d_error_text("video aygıtı yok"));
  auto texture = capture.device->create_surface(
      {width, height, platform::PixelFormat::bgra, platform::BIND_SHADER_RESOURCE | platform::BIND_RENDER_TARGET});
  if (!texture) return std::unexpected(d3d_error_text(video_error_message(texture.error())));
  if (!*texture) return std::unexpected(d3d_error_text(video_error_message({})));
  return std::move(*texture);
}

// This platform keeps the picture in memory: the graphics card gets it
// uploaded whole, with the pointer already drawn in.
std::expected<std::shared_ptr<platform::VideoSurface>, std::string> frame_texture_with_cursor(DesktopCapture& capture) {
  // Before the first picture this reports an error, where read_frame_cpu would deliver black.
  if (!capture.have_image || capture.desktop_width == 0 || capture.desktop_height == 0)
    return std::unexpected("henüz ekran görüntüsü yok");
  if (auto read = refresh_image(capture); !read)
    return std::unexpected(fmt::format("ekran kopyalanamadı: {}", read.error()));
  // Made once at desktop size and filled anew on each call. The caller therefore gets the same
  // surface each time, and the next call overwrites what it holds.
  if (!capture.output_texture) {
    auto made = create_frame_texture(capture, capture.desktop_width, capture.desktop_height);
    if (!made) return std::unexpected(made.error());
    capture.output_texture = std::move(*made);
  }
  auto uploaded = with_pointer_drawn(capture, [&](std::span<const std::uint8_t> picture, std::size_t stride) {
    return capture.device->upload(*capture.output_texture, picture, static_cast<std::uint32_t>(stride));
  });
  if (!uploaded) return std::unexpected(d3d_error_text(video_error_message(uploaded.error())));
  return capture.output_texture;
}

// For buffers whose rows follow each other without padding.
void blend_cursor(std::span<std::uint8_t> buffer, std::uint32_t width, std::uint32_t height,
                  const PointerState& pointer, std::int32_t origin_x, std::int32_t origin_y) {
  blend_cursor(buffer, width, height, std::size_t{width} * 4, pointer, origin_x, origin_y);
}

// The origin is the buffer's top left corner in the pointer's coordinates: pointer x 100 with
// origin 90 starts at column 10. Unknown shape types, empty shapes and buffers too small for the
// stated size are left unchanged.
void blend_cursor(std::span<std::uint8_t> buffer, std::uint32_t width, std::uint32_t height, std::size_t stride,
                  const PointerState& pointer, std::int32_t origin_x, std::int32_t origin_y) {
  const PointerShapeInfo& info = pointer.info;
  const auto& shape = pointer.shape;
  const bool monochrome = info.type == POINTER_SHAPE_MONOCHROME;
  if (!monochrome && info.type != POINTER_SHAPE_COLOR && info.type != POINTER_SHAPE_MASKED_COLOR) return;
  const std::int64_t shape_w = static_cast<std::int32_t>(info.width);
  const std::int64_t shape_h = monochrome ? static_cast<std::int32_t>(info.height) / 2 : static_cast<std::int32_t>(info.height);
  if (shape_w <= 0 || shape_h <= 0) return;
  // The zero checks come first: `height - 1` is unsigned and would wrap at height 0, spoiling the
  // size test.
  if (width == 0 || height == 0 || stride < std::size_t{width} * 4 ||
      buffer.size() < stride * (height - 1) + std::size_t{width} * 4)
    return;

  // Only the part of the shape that lands on the buffer is visited.
  const std::int64_t dx = std::int64_t{pointer.x} - origin_x, dy = std::int64_t{pointer.y} - origin_y;
  // For a 32-wide shape on a 1920-wide buffer, dx = -5 gives columns 5 to 31 and dx = 1900 gives
  // columns 0 to 19. A shape fully outside gives an empty range.
  const std::int64_t u0 = std::max<std::int64_t>(0, -dx), u1 = std::min<std::int64_t>(shape_w, width - dx);
  const std::int64_t v0 = std::max<std::int64_t>(0, -dy), v1 = std::min<std::int64_t>(shape_h, height - dy);
  for (std::int64_t v = v0; v < v1; ++v) {
    std::uint8_t* row = buffer.data() + static_cast<std::size_t>(v + dy) * stride;
    for (std::int64_t u = u0; u < u1; ++u) {
      std::uint8_t* px = row + static_cast<std::size_t>(u + dx) * 4;
      if (monochrome) {
        const auto uu = static_cast<std::uint32_t>(u);
        const bool and_bit = mask_bit(shape, static_cast<std::uint64_t>(v), info.pitch, uu);
        // The second mask starts shape_h rows below the first, with the same pitch.
        const bool xor_bit = mask_bit(shape, static_cast<std::uint64_t>(v + shape_h), info.pitch, uu);
        const std::uint8_t t = xor_bit ? 255 : 0;
        // The two bits choose among four results: 0/0 black, 0/1 white, 1/0 the screen as it is,
        // 1/1 the screen inverted. The fourth byte of the pixel is not touched.
        for (int c = 0; c < 3; ++c) px[c] = and_bit ? static_cast<std::uint8_t>(px[c] ^ t) : t;
        continue;
      }
      const std::uint64_t at = static_cast<std::uint64_t>(v) * info.pitch + 4 * static_cast<std::uint64_t>(u);
      // Shape data shorter than its header promises costs the missing pixels, not a read past the
      // end.
      if (at + 4 > shape.size()) continue;
      const std::uint8_t* s = shape.data() + at;
      if (info.type == POINTER_SHAPE_COLOR) {
        const unsigned a = s[3];
        // Plain alpha blending, rounded down: shape 200, alpha 128 over 100 gives (25600 + 12700)
        // / 255 = 150.
        for (int c = 0; c < 3; ++c) px[c] = static_cast<std::uint8_t>((s[c] * a + px[c] * (255 - a)) / 255);
      } else {
        // Here the fourth byte is a switch, not an opacity: non-zero XORs the colour with the
        // screen (0xF0 and 0xFF give 0x0F), zero replaces the screen pixel.
        for (int c = 0; c < 3; ++c) px[c] = s[3] != 0 ? static_cast<std::uint8_t>(px[c] ^ s[c]) : s[c];
      }
    }
  }
}

void drop_desktop_capture(DesktopCapture& capture) {
  capture.output_texture.reset();
  capture.device.reset();
  capture.video_support = false;
  capture.image = nullptr;
  capture.image_stride = 0;
  capture.duplication.reset();
  capture.frame_buffer = {};
  capture.blend_buffer = {};
  capture.pointer = {};
  capture.monitor = {};
  capture.new_image = false;
  capture.have_image = false;
}
