// The H.264 encoder of a mirroring: the choice between the graphics card and
// OpenH264, OpenH264's encoding of one picture, the switch to it after a
// graphics-card error, and the teardown.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "baglanti/link.h"
#include "codec.h"
#include "donanim/gpu_encoder.h"
#include "donanim/video_processor.h"
#include "ekran/capture.h"
#include "ekran/mirroring.h"
#include "repaint.h"

// The settings handed to OpenH264, in its terms: each field names the
// SEncParamExt field or SetOption it becomes.
struct OpenH264Settings {
  std::uint32_t target_bit_rate = 0;     // iTargetBitrate, from the output size
  std::int32_t trace_level = 0;          // ENCODER_OPTION_TRACE_LEVEL: WELS_LOG_QUIET
  std::uint32_t data_format = 23;        // ENCODER_OPTION_DATAFORMAT: videoFormatI420
  float max_frame_rate = 30.0f;          // fMaxFrameRate
  std::uint16_t threads = 4;             // iMultipleThreadIdc
  std::uint8_t rate_control = 1;         // iRCMode: RC_BITRATE_MODE
  std::uint8_t sps_pps_id_strategy = 0;  // eSpsPpsIdStrategy: CONSTANT_ID
  std::uint8_t usage = 1;                // iUsageType: SCREEN_CONTENT_REAL_TIME
  bool frame_skip = false;               // bEnableFrameSkip
  bool denoise = false;                  // bEnableDenoise
  friend bool operator==(const OpenH264Settings&, const OpenH264Settings&) = default;
};

// Everything but the bit rate, which openh264_settings fills in.
inline constexpr OpenH264Settings OPENH264_SETTINGS{};

inline constexpr const char* SOFTWARE_ENCODER_NAME = "İşlemci (OpenH264)";
// The frame rate the graphics-card encoder is made for.
inline constexpr std::uint32_t MIRROR_FRAME_RATE = 30;

// Bits per second for an output of width x height: four bits a pixel, kept
// within 2,000,000 and 10,000,000.
std::uint32_t mirror_bit_rate(std::uint32_t width, std::uint32_t height);
OpenH264Settings openh264_settings(std::uint32_t width, std::uint32_t height);

// OpenH264 over a library loaded for this encoder alone.
struct SoftwareEncoder {
  // The picture to encode: Y (width x height), then U and V (a quarter each).
  // Made once, zero-filled, refilled for every picture.
  std::vector<std::uint8_t> i420;
  OpenH264Library::Encoder encoder;  // keeps the library loaded
  OpenH264Settings settings;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> initialised_for;  // none before the first picture
  std::uint32_t width = 0, height = 0;
  std::vector<EncodedPacket> output;  // the last picture's packets, kept for their buffers
};

// The graphics card's converter and encoder on the capture's device. While
// it lives the crash counter stays raised.
struct GpuMirrorEncoder {
  VideoProcessor processor;
  GpuEncoder encoder;
};

// The encoder in use.
using MirrorEncoder = std::variant<SoftwareEncoder, GpuMirrorEncoder>;

struct ChosenEncoder {
  MirrorEncoder encoder;
  std::string name;  // the display name: "İşlemci (OpenH264)" or "Ekran kartı (…)"
};

// What choosing an encoder takes besides the capture and the size.
struct EncoderChoice {
  const CodecSource* codec = nullptr;  // null: the program's own
  // Set: the waits for the graphics-card verdict and for a codec download
  // give way, and the choice fails at once.
  const std::atomic<bool>* stop = nullptr;
};

// The graphics card when the run's verdict allows it (and `gpu_allowed`),
// else OpenH264 from the provisioned library. The error is the text that
// ends the mirroring.
std::expected<ChosenEncoder, std::string> choose_encoder(const DesktopCapture& capture, std::uint32_t width,
                                                         std::uint32_t height, bool gpu_allowed,
                                                         const EncoderChoice& choice = {});

// Encodes the picture in `encoder.i420`: all NAL units of all layers joined
// into at most one packet, key when OpenH264 made an IDR or I frame. The
// packets stay in `encoder.output` until the next call. The error is
// OpenH264's failure ("… hata kodu N"), for "kodlama hatası: {}".
std::expected<std::span<EncodedPacket>, std::string> encode_software_picture(SoftwareEncoder& encoder, bool key);

// After a graphics-card error: OpenH264 takes the encoder's place, the
// board is sent the format again and the window repainted. On an error the
// old encoder stays in `slot`.
std::expected<void, std::string> fall_back_to_cpu_encoder(MirrorEncoder& slot, const DesktopCapture& capture,
                                                          baglanti::BoardLink& link, std::uint32_t width,
                                                          std::uint32_t height, MirroringHandle::Cells& cells,
                                                          const RepaintCallback& repaint, const std::string& error,
                                                          const EncoderChoice& choice = {});

// Tears the encoder down: OpenH264's encoder, its library and buffers; or
// the graphics card's converter and encoder, and the crash counter goes
// back to 0.
void drop_mirror_encoder(MirrorEncoder encoder);
