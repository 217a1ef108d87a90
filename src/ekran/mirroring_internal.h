// What the tests and the encoders need of the mirroring worker's inside.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "baglanti/link.h"
#include "ekran/mirroring.h"

inline constexpr const char* EKRAN_TARGET = "zerlavo_vedovizi::ekran";
inline constexpr const char* SIZE_CHANGED_TEXT = "Ekran çözünürlüğü değişti; yansıtmayı yeniden başlatın.";
inline constexpr const char* MONITOR_GONE_TEXT = "Yansıtılan ekran çıkarıldı.";
inline constexpr const char* MONITOR_UNREADABLE_TEXT = "Yansıtılan ekranın görüntüsü alınamıyor.";

// The cells shared by the handle and the worker.
struct MirroringHandle::Cells {
  std::atomic<bool> stop{false};                 // set only by stop_mirroring_worker
  std::atomic<std::uint8_t> state{MIRROR_LIVE};  // the application flips it; the worker reads it
  mutable std::mutex lock;                       // guards the two below
  MirroringStatus status;
  std::string encoder_name;

  void set_status(MirroringStatus next);
  void set_encoder_name(std::string name);
};

struct OutputSize {
  std::uint32_t width = 0, height = 0;
  friend bool operator==(const OutputSize&, const OutputSize&) = default;
};

// The desktop's size fitted into 1920 x 1080, never enlarged, both sides even
// and at least 2.
OutputSize mirror_output_size(std::uint32_t desktop_width, std::uint32_t desktop_height);

// Whole milliseconds for the next acquire: the rest of the frame period since
// the last encode, never below the shortest wait (also before any encode).
std::uint32_t capture_wait_ms(std::optional<std::chrono::nanoseconds> since_last_encode,
                              const MirroringTiming& timing);

// The wire's time: taken when streaming starts.
class MirrorClock {
 public:
  explicit MirrorClock(MonotonicClock now);
  std::chrono::steady_clock::time_point now() const { return now_(); }
  std::chrono::nanoseconds since_start() const { return now_() - start_; }
  // Microseconds since the start, the sub-microsecond part cut off.
  std::uint64_t micros() const;

 private:
  MonotonicClock now_;
  std::chrono::steady_clock::time_point start_;
};

// Payloads, integers little-endian.
std::vector<std::uint8_t> video_format_payload(std::uint32_t width, std::uint32_t height);
std::vector<std::uint8_t> video_state_payload(std::uint8_t state, std::uint64_t micros);
// Flags (3 key, 0 other), the time, then the packet's bytes, into `out`.
void video_packet_payload(const EncodedPacket& packet, std::uint64_t micros, std::vector<std::uint8_t>& out);

// MSG_VIDEO_FORMAT; a failed send is ignored. Its waits give way to `stop`
// (the worker's stop flag), as every send of the worker does.
void send_video_format(baglanti::BoardLink& link, std::uint32_t width, std::uint32_t height,
                       const std::atomic<bool>* stop);
// One MSG_VIDEO_PACKET per packet, in order, each stamped as it is built;
// failed sends are ignored; none once `stop` is set.
void send_video_packets(const MirrorClock& clock, baglanti::BoardLink& link, std::span<const EncodedPacket> packets,
                        const std::atomic<bool>* stop);

// What the thread "yansitma" is given.
struct MirroringJob {
  MonitorInfo monitor;
  std::shared_ptr<baglanti::BoardLink> link;
  ScreenRectHandle screen_rect;  // follows the monitor when it moves; may be null
  std::shared_ptr<MirroringHandle::Cells> cells;
  RepaintCallback repaint;
  MirroringOptions options;
};

// The body of "yansitma": opens the capture, chooses the encoder, streams
// until the stop flag, the link's end or an error, then posts MSG_VIDEO_STOP
// (written behind whatever it sent, without waiting for the board) and
// leaves Stopped or Failed in the status.
void mirroring_loop(MirroringJob job);
