// The graphics card's video engine: pictures in its memory, the video
// processor that scales BGRA into NV12, and its hardware H.264 encoders.
// Every object belongs to the device it was made on and is used by one
// thread at a time.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace platform {

// A failed call of the video stack: the system's code as 32 bits and its
// text (empty when the system has none). `no_device` marks an adapter
// without any video device to open.
struct VideoError {
  std::uint32_t code = 0;
  std::string message;
  bool no_device = false;
};
template <typename T>
using VideoResult = std::expected<T, VideoError>;

enum class PixelFormat : std::uint32_t { bgra, nv12 };

// How a surface may be used; a device refuses uses it cannot give.
inline constexpr std::uint32_t BIND_SHADER_RESOURCE = 0x8;
inline constexpr std::uint32_t BIND_RENDER_TARGET = 0x20;
inline constexpr std::uint32_t BIND_VIDEO_ENCODER = 0x400;

struct SurfaceDesc {
  std::uint32_t width = 0, height = 0;
  PixelFormat format = PixelFormat::bgra;
  std::uint32_t bind_flags = 0;
};

// A picture in the graphics card's memory.
class VideoSurface {
 public:
  virtual ~VideoSurface() = default;
  virtual const SurfaceDesc& desc() const = 0;
};

// What a processor is made for: progressive pictures of one size in and
// another out, at a frame rate of `frame_rate` / 1.
struct ProcessorContent {
  std::uint32_t input_width = 0, input_height = 0;
  std::uint32_t output_width = 0, output_height = 0;
  std::uint32_t frame_rate = 30;
};

// Bits of check_format's answer.
inline constexpr std::uint32_t FORMAT_SUPPORT_INPUT = 0x1;
inline constexpr std::uint32_t FORMAT_SUPPORT_OUTPUT = 0x2;

struct VideoRect {
  std::int32_t left = 0, top = 0, right = 0, bottom = 0;
};

// The one conversion the program asks for: full-range RGB in, studio-range
// (16 to 235) BT.601 YCbCr out, the source rectangle scaled onto the
// destination inside the target.
struct ProcessorSetup {
  VideoRect source, destination, target;
};

// A surface as the processor reads or writes it; it keeps its surface alive.
class ProcessorView {
 public:
  virtual ~ProcessorView() = default;
};

class VideoProcessorEngine {
 public:
  virtual ~VideoProcessorEngine() = default;
  // Holds for every later blit.
  virtual void configure(const ProcessorSetup& setup) = 0;
  // Converts the input view's picture into the output view's surface.
  virtual VideoResult<void> blit(ProcessorView& output, ProcessorView& input) = 0;
};

// The processing capabilities for one content description. A result that
// holds a null pointer is a call that succeeded without giving an object.
class ProcessorEnumerator {
 public:
  virtual ~ProcessorEnumerator() = default;
  // FORMAT_SUPPORT_* bits for `format`.
  virtual VideoResult<std::uint32_t> check_format(PixelFormat format) = 0;
  virtual VideoResult<std::unique_ptr<VideoProcessorEngine>> create_processor() = 0;
  virtual VideoResult<std::unique_ptr<ProcessorView>> create_input_view(std::shared_ptr<VideoSurface> surface) = 0;
  virtual VideoResult<std::unique_ptr<ProcessorView>> create_output_view(std::shared_ptr<VideoSurface> surface) = 0;
};

// Codec values an encoder may take; a refusal is not reported.
enum class CodecValue {
  low_latency_mode,   // 1 on
  rate_control_mode,  // RATE_CONTROL_CBR
  mean_bit_rate,      // bits per second
  gop_size,           // frames from one key frame to the next
  b_picture_count,
  quality_vs_speed,   // 0 fastest .. 100 best
  force_key_frame,    // 1: the next input becomes a key frame
};
inline constexpr std::uint32_t RATE_CONTROL_CBR = 0;

// H.264 profiles as the encoders name them.
inline constexpr std::uint32_t H264_PROFILE_CONSTRAINED_BASELINE = 256;
inline constexpr std::uint32_t H264_PROFILE_BASELINE = 66;

struct H264OutputType {
  std::uint32_t width = 0, height = 0;
  std::uint32_t bit_rate = 0;
  std::uint32_t frame_rate = 30;
  std::uint32_t profile = H264_PROFILE_CONSTRAINED_BASELINE;
};

struct Nv12InputType {
  std::uint32_t width = 0, height = 0;
  std::uint32_t frame_rate = 30;
};

// What an encoder tells; `status` below zero is a failure code.
struct EncoderEvent {
  enum Kind { need_input, have_output, error, other };
  Kind kind = other;
  std::optional<std::int32_t> status;
};

struct EncoderOutput {
  enum Kind {
    sample,           // `bytes` (possibly empty) and the clean-point mark
    no_sample,        // succeeded without a sample
    stream_change,    // the output type changed: take the first available one
    need_more_input,  // nothing to give yet
  };
  Kind kind = no_sample;
  std::vector<std::uint8_t> bytes;  // H.264 Annex B
  std::optional<std::uint32_t> clean_point;
};

class VideoDevice;

// One hardware encoder, typed and started step by step, then fed NV12
// surfaces of its device and asked for output as its events tell.
class EncoderTransform {
 public:
  virtual ~EncoderTransform() = default;
  virtual bool asynchronous() = 0;
  virtual VideoResult<void> unlock_asynchronous() = 0;
  virtual void set_low_latency() = 0;
  // The device whose surfaces it will encode.
  virtual VideoResult<void> bind_device(VideoDevice& device) = 0;
  // Without codec values set_codec_value does nothing.
  virtual bool has_codec_values() = 0;
  virtual void set_codec_value(CodecValue which, std::uint32_t value) = 0;
  virtual VideoResult<void> set_output_type(const H264OutputType& type) = 0;
  virtual VideoResult<void> set_input_type(const Nv12InputType& type) = 0;
  virtual bool has_events() = 0;
  virtual VideoResult<void> begin_streaming() = 0;
  // The next waiting event without waiting; none when the queue is empty.
  virtual VideoResult<std::optional<EncoderEvent>> next_event() = 0;
  // `time` and `duration` in 100 ns units.
  virtual VideoResult<void> process_input(std::shared_ptr<VideoSurface> nv12, std::int64_t time,
                                          std::int64_t duration) = 0;
  virtual VideoResult<EncoderOutput> process_output() = 0;
  virtual VideoResult<void> use_first_available_output_type() = 0;
  // The current output type's sequence and picture parameter sets, as the
  // encoder gives them; empty when it publishes none.
  virtual VideoResult<std::vector<std::uint8_t>> sequence_header() = 0;
  // End of stream, flush and shut down; nothing is reported.
  virtual void end_streaming() = 0;
};

// An encoder found on the system, not yet made.
class EncoderActivation {
 public:
  virtual ~EncoderActivation() = default;
  // The stored name's bytes (UTF-8 when valid); none when it has no name.
  virtual std::optional<std::string> friendly_name() = 0;
  // The identity of the adapter it belongs to; none when it does not tell.
  virtual std::optional<std::vector<std::uint8_t>> adapter_id() = 0;
  virtual VideoResult<std::unique_ptr<EncoderTransform>> activate() = 0;
  virtual void shutdown_object() = 0;
};

using AdapterId = std::array<std::uint8_t, 8>;

// A graphics adapter opened for video work.
class VideoDevice {
 public:
  virtual ~VideoDevice() = default;
  // None when the adapter's identity cannot be read.
  virtual std::optional<AdapterId> adapter_id() = 0;
  // False when the device cannot process video at all.
  virtual bool has_video() = 0;
  virtual VideoResult<std::unique_ptr<ProcessorEnumerator>> create_processor_enumerator(
      const ProcessorContent& content) = 0;
  // Made without initial content.
  virtual VideoResult<std::shared_ptr<VideoSurface>> create_surface(const SurfaceDesc& desc) = 0;
  // The whole BGRA picture from memory, `pitch` bytes a row.
  virtual VideoResult<void> upload(VideoSurface& surface, std::span<const std::uint8_t> bytes,
                                   std::uint32_t pitch) = 0;
  // The system's hardware encoders from NV12 to H.264, best first; entries
  // may be null.
  virtual VideoResult<std::vector<std::unique_ptr<EncoderActivation>>> hardware_h264_encoders() = 0;
};

class VideoBackend {
 public:
  virtual ~VideoBackend() = default;
  // The device of the graphics adapter with this index (the numbering of
  // list_display_outputs).
  virtual VideoResult<std::shared_ptr<VideoDevice>> open_device(std::uint32_t adapter) = 0;
};

// This system's video back-end; it lives as long as the process.
VideoBackend& system_video_backend();

}  // namespace platform
