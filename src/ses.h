// The PC's sound to the board: the default output's mix captured in 20 ms
// chunks of 16-bit stereo, sent as MSG_AUDIO by the thread "ses-gonder".
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "baglanti/link.h"

namespace platform {
class CaptureStream;
}  // namespace platform

namespace ses {

// Chunks waiting for "ses-gonder" (one second of sound); more are dropped.
inline constexpr std::size_t AUDIO_QUEUE_CHUNKS = 50;

// Interleaved 16-bit samples, left then right.
struct AudioChunk {
  std::vector<std::int16_t> samples;
};

// What the capture has done so far, for the curious (tests, diagnostics).
struct CaptureCounters;

// A running capture. Dropping it stops the capture; "ses-gonder" then sends
// what is still queued and ends.
class AudioCapture {
 public:
  AudioCapture(std::unique_ptr<platform::CaptureStream> stream, std::shared_ptr<const CaptureCounters> counters);
  AudioCapture(AudioCapture&&) noexcept;
  AudioCapture& operator=(AudioCapture&&) noexcept;
  ~AudioCapture();

  std::uint64_t chunks_made() const;
  // Chunks that found the queue full (or "ses-gonder" gone).
  std::uint64_t chunks_dropped() const;

 private:
  std::unique_ptr<platform::CaptureStream> stream_;
  std::shared_ptr<const CaptureCounters> counters_;
};

// Starts capturing the default output for `link`; the error is the text to log.
std::expected<AudioCapture, std::string> start_audio_capture(std::shared_ptr<baglanti::BoardLink> link);

}  // namespace ses
