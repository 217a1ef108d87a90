/*
 * Writes received video and sound to files that can be read while they grow. take() sorts messages
 * by kind: video data is appended to a single file, while sound starts a new WAV file whenever the
 * rate or channel count changes. Files are opened on first use, and lock_ is held during all file
 * work, so chunks from different threads cannot mix.
 */
#include "received_media.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <string>

#include "secure/io.h"
#include "secure/messages.h"

namespace sim {
namespace {

constexpr std::size_t kVideoHeader = 9;  // flags byte, u64 microseconds
constexpr std::size_t kSoundHeader = 5;  // u32 rate, channel count

// A failure to make the folder is not reported here, since the open then fails and the callers
// test for a negative descriptor. O_TRUNC drops what an earlier run left, and O_NOFOLLOW refuses a
// symbolic link as the file itself.
UniqueFd create_fresh(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::create_directories(path.parent_path(), ignored);
  return UniqueFd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
}

void write_all(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    // A write may take only part of the data, so the loop moves on by what was written.
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a full disk loses the rest; the board goes on
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

// Lowest byte first: 44100 (0xAC44) in 4 bytes becomes 44 AC 00 00.
void put_le(std::uint8_t* at, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

secure::Bytes wav_header(std::uint32_t rate, std::uint8_t channels, std::uint32_t data_bytes) {
  std::array<std::uint8_t, 44> h{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0,
                                 1, 0};  // PCM
  // The RIFF size leaves out its own 8 leading bytes, so the 44-byte header adds 36.
  put_le(&h[4], 36 + data_bytes, 4);
  put_le(&h[22], channels, 2);
  put_le(&h[24], rate, 4);
  // Two bytes a sample: 48000 Hz in stereo gives 192000.
  put_le(&h[28], rate * channels * 2, 4);  // bytes a second
  put_le(&h[32], channels * 2u, 2);        // bytes a sample frame
  put_le(&h[34], 16, 2);                   // bits a sample
  std::copy_n("data", 4, &h[36]);
  put_le(&h[40], data_bytes, 4);
  return secure::Bytes(h.begin(), h.end());
}

ReceivedMedia::ReceivedMedia(std::filesystem::path folder) : folder_(std::move(folder)) {}

void ReceivedMedia::take(const secure::Message& message) {
  if (message.kind == secure::MSG_VIDEO_PACKET) {
    take_video(message.payload);
  } else if (message.kind == secure::MSG_AUDIO) {
    take_sound(message.payload);
  }
}

void ReceivedMedia::take_video(const secure::Bytes& payload) {
  if (payload.size() <= kVideoHeader) return;
  std::lock_guard guard(lock_);
  // If the open fails, this packet is dropped and the next one tries again.
  if (video_.get() < 0) video_ = create_fresh(video_path());
  if (video_.get() < 0) return;
  write_all(video_.get(), payload.data() + kVideoHeader, payload.size() - kVideoHeader);
}

void ReceivedMedia::take_sound(const secure::Bytes& payload) {
  if (payload.size() < kSoundHeader) return;
  const std::uint32_t rate = secure::get_u32(payload.data());
  const std::uint8_t channels = payload[4];
  if (channels == 0) return;
  // Whole sample frames only, so that a cut chunk cannot shift the channels.
  const std::size_t frame = std::size_t{channels} * 2;
  // With 2 channels a frame is 4 bytes, so 10 bytes of sound keep 8.
  const std::size_t bytes = (payload.size() - kSoundHeader) / frame * frame;
  std::lock_guard guard(lock_);
  if (sound_.get() < 0 || rate != sound_rate_ || channels != sound_channels_) {
    ++sound_files_;
    auto name = sound_files_ == 1 ? std::string(SOUND_FILE_NAME) : "ses-" + std::to_string(sound_files_) + ".wav";
    sound_ = create_fresh(folder_ / name);
    sound_rate_ = rate;
    sound_channels_ = channels;
    sound_bytes_ = 0;
    if (sound_.get() < 0) return;
    auto header = wav_header(rate, channels, 0);
    write_all(sound_.get(), header.data(), header.size());
  }
  // The RIFF size, 36 plus the samples, must fit in 32 bits; a chunk that would pass this is
  // dropped. sound_bytes_ never exceeds UINT32_MAX - 36, so the subtraction cannot wrap.
  if (sound_.get() < 0 || bytes > UINT32_MAX - 36 - sound_bytes_) return;
  write_all(sound_.get(), payload.data() + kSoundHeader, bytes);
  // Updated before the header is rebuilt. pwrite leaves the file position alone, so the next chunk
  // still lands at the end.
  sound_bytes_ += static_cast<std::uint32_t>(bytes);
  // The sizes in the header follow every chunk, so the file plays whenever it is read.
  auto header = wav_header(rate, channels, sound_bytes_);
  (void)::pwrite(sound_.get(), header.data() + 4, 4, 4);
  (void)::pwrite(sound_.get(), header.data() + 40, 4, 40);
}

}  // namespace sim
