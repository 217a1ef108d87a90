// A graphics card for machines without one: surfaces in memory, the video
// processor done by libyuv, the hardware encoder played by OpenH264. Each
// fault makes it misbehave the way a real card or driver can.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "codec.h"
#include "platform/video_encoder.h"

namespace testing_support {

inline constexpr const char* TEST_ENCODER_NAME = "OpenH264 sınama kodlayıcısı";

enum class VideoFault {
  none,
  no_device,                     // the adapter has no video device
  no_video,                      // the device cannot process video
  no_encoders,                   // no hardware H.264 encoder at all
  other_adapter,                 // its only encoder belongs to another adapter
  no_bgra_input,                 // the processor does not read BGRA
  refuses_encoder_binding,       // NV12 surfaces only as render targets
  refuses_constrained_baseline,  // profile 256 refused, 66 taken
  never_asks_input,
  no_output,
  error_event,          // an event with a failure status after the first input
  high_profile,         // the sequence parameter set says profile 77
  headers_apart,        // parameter sets only in the sequence header, never in a frame
  no_parameter_sets,    // parameter sets nowhere
  stream_change,        // the first output is a change of the output type
  full_range,           // converts to full range instead of studio range
  half_size,            // encodes at half the width and height
  ignores_key_requests, // a key frame comes only at the start of a stream
  fails_after_frames,   // every input from the `fail_after`-th on fails
  crash,                // the process dies in its first encode
  hang,                 // the first encode never returns
  exit_silently,        // the process ends with code 3 in its first encode
};

// "none", "crash", ...: the fault of that name.
std::optional<VideoFault> parse_video_fault(std::string_view name);

// What the back-end saw, for tests to check.
struct TestVideoCounters {
  std::atomic<int> input_views{0};
  std::atomic<int> encoders_made{0};
  std::atomic<int> inputs{0};
  std::atomic<int> key_requests{0};
  std::atomic<std::uint32_t> gop_size{0};
  std::atomic<std::uint32_t> b_pictures{99};
  std::atomic<std::uint32_t> rate_control{99};
  std::atomic<bool> low_latency{false};
};

class TestVideoBackend final : public platform::VideoBackend {
 public:
  // `library` is the OpenH264 that plays the encoder; without it the card
  // has no encoder.
  explicit TestVideoBackend(std::optional<OpenH264Library> library, VideoFault fault = VideoFault::none,
                            int fail_after = 0);
  platform::VideoResult<std::shared_ptr<platform::VideoDevice>> open_device(std::uint32_t adapter) override;
  const TestVideoCounters& counters() const { return *counters_; }

 private:
  std::optional<OpenH264Library> library_;
  VideoFault fault_;
  int fail_after_;
  std::shared_ptr<TestVideoCounters> counters_;
};

// The bytes of a surface of the test back-end (BGRA, or NV12 planes).
const std::vector<std::uint8_t>& surface_bytes(const platform::VideoSurface& surface);


}  // namespace testing_support
