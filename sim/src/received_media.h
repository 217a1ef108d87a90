// What the board keeps of the picture and sound it is sent, in its state
// folder: the H.264 stream as one Annex B file (playable as it grows), the
// sound as 16-bit PCM WAV files that carry their rate and channel count.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>

#include "secure/frames.h"
#include "unique_fd.h"

namespace sim {

inline constexpr const char* VIDEO_FILE_NAME = "goruntu.h264";
inline constexpr const char* SOUND_FILE_NAME = "ses.wav";  // a change of format goes on in ses-2.wav, ses-3.wav …
inline constexpr const char* FILES_FOLDER_NAME = "dosyalar";

class ReceivedMedia {
 public:
  explicit ReceivedMedia(std::filesystem::path folder);

  // Keeps MSG_VIDEO_PACKET and MSG_AUDIO; other kinds are not its business.
  // The files are made fresh at the first of each in this run. Any thread.
  void take(const secure::Message& message);

  std::filesystem::path video_path() const { return folder_ / VIDEO_FILE_NAME; }

 private:
  void take_video(const secure::Bytes& payload);
  void take_sound(const secure::Bytes& payload);

  std::filesystem::path folder_;
  std::mutex lock_;  // guards everything below
  UniqueFd video_;
  UniqueFd sound_;
  std::uint32_t sound_rate_ = 0;
  std::uint8_t sound_channels_ = 0;
  std::uint32_t sound_bytes_ = 0;  // of samples, in the current file
  int sound_files_ = 0;
};

// The 44-byte header of a 16-bit PCM WAV file with `data_bytes` of samples.
secure::Bytes wav_header(std::uint32_t rate, std::uint8_t channels, std::uint32_t data_bytes);

}  // namespace sim
