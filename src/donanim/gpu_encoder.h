// The graphics card's own H.264 encoder: low latency, constant bit rate,
// baseline profile, a key frame every 10 x frame rate pictures, no
// B-frames. Fed one NV12 surface at a time; outputs are Annex B packets, a
// key frame always carrying the parameter sets. Its events are polled,
// never waited on. All calls for one encoder come from one thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "encoded_packet.h"
#include "platform/video_encoder.h"

inline constexpr const char* NO_H264_ENCODER_TEXT = "ekran kartında H.264 kodlayıcı yok";
inline constexpr std::int64_t GPU_SAMPLE_DURATION = 333'333;  // 100 ns units, 1/30 s
inline constexpr std::uint32_t GPU_QUALITY_VS_SPEED = 70;
// Inputs after a key-frame request within which the key frame must come out;
// an encoder that ignores the request is made anew.
inline constexpr std::uint32_t KEY_FRAME_PATIENCE = 3;

struct GpuEncoderTiming {
  std::chrono::milliseconds input_wait{500};  // longest wait for an input request
  std::chrono::milliseconds output_wait{60};  // longest wait for an output after an input
  std::chrono::milliseconds poll_sleep{1};
};

struct GpuEncoder {
  std::string name;
  std::unique_ptr<platform::EncoderTransform> transform;
  bool codec_api = false;
  std::uint32_t pending_inputs = 0;
  std::vector<std::uint8_t> sequence_header;
  std::deque<EncodedPacket> output_queue;

  // What it was made with, to make it anew.
  std::shared_ptr<platform::VideoDevice> device;
  std::uint32_t width = 0, height = 0, bit_rate = 0, frame_rate = 30;
  GpuEncoderTiming timing;
  // A key frame was asked and has not come out; inputs given since.
  bool key_frame_pending = false;
  std::uint32_t inputs_since_key_request = 0;

  GpuEncoder() = default;
  GpuEncoder(GpuEncoder&&) noexcept = default;
  GpuEncoder& operator=(GpuEncoder&& other) noexcept;
  ~GpuEncoder();
};

std::expected<GpuEncoder, std::string> create_gpu_encoder(std::shared_ptr<platform::VideoDevice> device,
                                                          std::uint32_t width, std::uint32_t height,
                                                          std::uint32_t bit_rate, std::uint32_t frame_rate,
                                                          GpuEncoderTiming timing = {});

// Feeds one NV12 surface (the encoder's size); `time` in 100 ns units.
// Returns what the output queue holds then (possibly nothing).
std::expected<std::vector<EncodedPacket>, std::string> encode_gpu_frame(
    GpuEncoder& encoder, const std::shared_ptr<platform::VideoSurface>& nv12, std::int64_t time, bool key_frame);

// The events already waiting, then the output queue; never waits.
std::expected<std::vector<EncodedPacket>, std::string> poll_gpu_encoder(GpuEncoder& encoder);

// End of stream, flush, shutdown; the encoder is empty afterwards. The
// destructor does the same.
void drop_gpu_encoder(GpuEncoder& encoder);

// The text of a failed call: its message, a blank and the code as
// "(0x%08x)"; the code alone as "0x%08X" when there is no message.
std::string windows_error_text(const platform::VideoError& error);
