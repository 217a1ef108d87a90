// Inside the sound capture: the capture callback's state and conversion,
// the MSG_AUDIO payload and the sender's loop, for the module and its tests.
#pragma once

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "channel.h"
#include "platform/audio.h"
#include "ses.h"

namespace ses {

inline constexpr const char* AUDIO_TARGET = "zerlavo_vedovizi::ses";

struct CaptureCounters {
  std::atomic<std::uint64_t> chunks{0};
  std::atomic<std::uint64_t> dropped{0};
};

// Owned by the capture stream; only its callbacks touch it.
struct CallbackState {
  Sender<AudioChunk> sender;
  AudioChunk current;
  std::uint32_t frames_per_chunk = 0;  // sample rate / 50
  std::uint16_t channels = 0;
  std::shared_ptr<CaptureCounters> counters = std::make_shared<CaptureCounters>();
};

// "I16", "U16", "F32": the kind's letter and the bits.
std::string sample_format_name(const platform::SampleFormat& format);

// A sample as a number around [-1, 1].
inline float sample_value(float sample) { return sample; }
inline float sample_value(std::int32_t sample) { return static_cast<float>(sample) * 0x1p-31f; }
inline float sample_value(std::int16_t sample) { return static_cast<float>(sample) * 0x1p-15f; }

// Clamped to [-1, 1], scaled by 32767 and truncated; NaN gives 0.
inline std::int16_t to_i16(float x) {
  if (std::isnan(x)) return 0;
  return static_cast<std::int16_t>(std::clamp(x, -1.0f, 1.0f) * 32767.0f);
}

// Takes whole frames of the buffer (the first two channels; a single one
// twice) into the current chunk and offers each full chunk without waiting.
template <typename Sample>
void take_samples(CallbackState& state, std::span<const std::byte> bytes) {
  std::size_t frame = std::max<std::size_t>(state.channels, 1);
  std::size_t frames = bytes.size() / sizeof(Sample) / frame;
  std::size_t chunk_values = std::size_t{2} * state.frames_per_chunk;
  auto sample = [&](std::size_t index) {
    Sample s;
    std::memcpy(&s, bytes.data() + index * sizeof(Sample), sizeof(Sample));
    return to_i16(sample_value(s));
  };
  for (std::size_t i = 0; i < frames; ++i) {
    std::int16_t left = sample(i * frame);
    std::int16_t right = state.channels >= 2 ? sample(i * frame + 1) : left;
    state.current.samples.push_back(left);
    state.current.samples.push_back(right);
    if (state.current.samples.size() < chunk_values) continue;
    AudioChunk full = std::move(state.current);
    state.current.samples.clear();
    state.current.samples.reserve(chunk_values);
    state.counters->chunks.fetch_add(1, std::memory_order_relaxed);
    if (!state.sender.send(std::move(full))) state.counters->dropped.fetch_add(1, std::memory_order_relaxed);
  }
}

// Rate (u32 LE), channel count 2, then the samples as i16 LE.
std::vector<std::uint8_t> encode_audio_payload(std::uint32_t sample_rate, const AudioChunk& chunk);

// The body of "ses-gonder": sends every chunk until the channel is closed and empty.
void audio_sender_loop(Receiver<AudioChunk> chunks, std::shared_ptr<baglanti::BoardLink> link,
                       std::uint32_t sample_rate);

}  // namespace ses
