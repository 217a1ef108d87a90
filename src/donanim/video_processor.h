// BGRA pictures into NV12 pictures of the output size on the graphics card:
// full-range RGB in, studio-range BT.601 YCbCr out, the convention of the
// software path's scale_bgra_to_i420.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "platform/video_encoder.h"

struct VideoProcessor {
  std::shared_ptr<platform::VideoDevice> device;
  std::unique_ptr<platform::ProcessorEnumerator> enumerator;
  std::unique_ptr<platform::VideoProcessorEngine> processor;
  // The source converted last and its view; none before the first conversion.
  std::shared_ptr<platform::VideoSurface> input_texture;
  std::unique_ptr<platform::ProcessorView> input_view;
  std::uint32_t output_width = 0, output_height = 0;
  // BIND_RENDER_TARGET | BIND_VIDEO_ENCODER when the device takes them, else
  // BIND_RENDER_TARGET alone.
  std::uint32_t nv12_bind_flags = platform::BIND_RENDER_TARGET;
};

std::expected<VideoProcessor, std::string> create_video_processor(std::shared_ptr<platform::VideoDevice> device,
                                                                  std::uint32_t source_width,
                                                                  std::uint32_t source_height,
                                                                  std::uint32_t output_width,
                                                                  std::uint32_t output_height);

// A new NV12 surface of the output size holding `bgra` converted; the
// caller owns it. `bgra` must be of the source size, on the same device.
std::expected<std::shared_ptr<platform::VideoSurface>, std::string> convert_to_nv12(
    VideoProcessor& processor, const std::shared_ptr<platform::VideoSurface>& bgra);

// One NV12 surface with the processor's size and bind flags.
std::expected<std::shared_ptr<platform::VideoSurface>, std::string> create_nv12_texture(
    const VideoProcessor& processor);

// Whether the enumerator can use `format` for `usage` (FORMAT_SUPPORT_*).
bool supports_processor_format(platform::ProcessorEnumerator& enumerator, platform::PixelFormat format,
                               std::uint32_t usage);
