// Capturing what the default audio output plays (loopback), at the
// output's rate and channels, following the default output when it changes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace platform {

enum class SampleKind : char { signed_int = 'I', unsigned_int = 'U', floating = 'F' };

struct SampleFormat {
  SampleKind kind = SampleKind::signed_int;
  std::uint8_t bits = 16;
  friend bool operator==(const SampleFormat&, const SampleFormat&) = default;
};

struct AudioConfig {
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  SampleFormat format;
};

// An output device; what it holds is the back-end's.
struct AudioDevice {
  std::string name;
  std::string capture_source;  // where its mix can be recorded
};

// The default output device; none when there is none or no audio service.
std::optional<AudioDevice> default_output_device();
// What a capture of the device delivers: its current rate and channels in a
// sample format the audio service converts to (whatever the device's own
// format). The error is a ready text.
std::expected<AudioConfig, std::string> default_output_config(const AudioDevice& device);

// Whole interleaved samples in the stream's format, native byte order.
using CaptureData = std::function<void(std::span<const std::byte> samples)>;
using CaptureError = std::function<void(std::string_view text)>;

// A capture of a device's mix. When another output becomes the default, the
// capture goes over to its mix without a break, in the same configuration
// (the audio service converts). Both callbacks run on a thread of the audio
// layer, never at the same time. Dropping the stream stops it; no callback
// runs after the destructor has returned.
class CaptureStream {
 public:
  virtual ~CaptureStream() = default;
  virtual std::expected<void, std::string> start() = 0;
};

// A stopped capture of `device`'s mix with `config` (the platform's default
// buffer size). The format must be a signed 16 or 32-bit integer or a 32-bit float.
std::expected<std::unique_ptr<CaptureStream>, std::string> build_loopback_capture(const AudioDevice& device,
                                                                                   const AudioConfig& config,
                                                                                   CaptureData on_data,
                                                                                   CaptureError on_error);

}  // namespace platform
