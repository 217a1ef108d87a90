// The mirroring worker: capture, pace, encode and send one monitor on the
// thread "yansitma", following the link through resumptions.
#include "ekran/mirroring.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <system_error>
#include <thread>
#include <utility>

#include "ekran/capture_internal.h"
#include "ekran/encoder.h"
#include "ekran/mirroring_internal.h"
#include "log.h"
#include "platform/thread.h"
#include "secure/messages.h"

// ---- the handle ----

void MirroringHandle::Cells::set_status(MirroringStatus next) {
  // The same lock is held by mirroring_status while it copies, so a reader on another thread
  // cannot see a half-written text.
  std::lock_guard guard(lock);
  status = std::move(next);
}

void MirroringHandle::Cells::set_encoder_name(std::string name) {
  std::lock_guard guard(lock);
  encoder_name = std::move(name);
}

MirroringHandle::MirroringHandle(std::shared_ptr<Cells> cells, std::thread thread)
    : cells_(std::move(cells)), thread_(std::move(thread)) {}
// The moved-from handle is left with null cells, so stopping it does nothing and its state()
// answers MIRROR_LIVE.
MirroringHandle::MirroringHandle(MirroringHandle&&) noexcept = default;
MirroringHandle& MirroringHandle::operator=(MirroringHandle&& other) noexcept {
  if (this != &other) {
    // The old worker must be joined before its thread is replaced: assigning over a joinable
    // std::thread terminates the program. The caller blocks here until that worker has finished.
    stop_mirroring_worker(*this);
    cells_ = std::move(other.cells_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}
MirroringHandle::~MirroringHandle() { stop_mirroring_worker(*this); }

std::uint8_t MirroringHandle::state() const { return cells_ ? cells_->state.load() : MIRROR_LIVE; }
void MirroringHandle::set_state(std::uint8_t state) {
  // The value is just left for the worker, which reads it once a pass and then tells the board.
  if (cells_) cells_->state.store(state);
}

MirroringHandle start_mirroring_worker(std::shared_ptr<baglanti::BoardLink> link, MonitorInfo monitor,
                                       ScreenRectHandle screen_rect, RepaintCallback repaint,
                                       MirroringOptions options) {
  auto cells = std::make_shared<MirroringHandle::Cells>();
  if (screen_rect) screen_rect->set({monitor.left, monitor.top, monitor.width, monitor.height});
  MirroringJob job{std::move(monitor), std::move(link), std::move(screen_rect), cells, std::move(repaint),
                   std::move(options)};
  std::thread thread;
  try {
    thread = std::thread([job = std::move(job)]() mutable {
      platform::set_current_thread_name("yansitma");
      mirroring_loop(std::move(job));
    });
  } catch (const std::system_error&) {
    logging::error(EKRAN_TARGET, "iş parçacığı başlatılamadı");
    std::fputs("iş parçacığı başlatılamadı\n", stderr);
    std::abort();
  }
  return MirroringHandle(std::move(cells), std::move(thread));
}

// Blocks until the worker has torn everything down and made its last repaint call. It must not run
// on the worker's own thread, so the repaint callback may not stop or destroy the handle: a thread
// cannot join itself. A second call finds nothing to join and returns.
void stop_mirroring_worker(MirroringHandle& handle) {
  if (!handle.cells_) return;
  handle.cells_->stop.store(true);
  if (handle.thread_.joinable()) handle.thread_.join();
}

MirroringStatus mirroring_status(const MirroringHandle& handle) {
  // The handle must still own its cells here: unlike state(), this does not check for a moved-from
  // one.
  std::lock_guard guard(handle.cells()->lock);
  return handle.cells()->status;
}

std::string mirroring_encoder_name(const MirroringHandle& handle) {
  std::lock_guard guard(handle.cells()->lock);
  return handle.cells()->encoder_name;
}

// ---- sizes, waits, the clock and the payloads ----

OutputSize mirror_output_size(std::uint32_t desktop_width, std::uint32_t desktop_height) {
  const float w = static_cast<float>(desktop_width), h = static_cast<float>(desktop_height);
  // The smaller of the two ratios fits both sides and keeps the picture's shape; the cap at 1
  // below means a small desktop is not enlarged.
  float s = std::min(static_cast<float>(MIRROR_MAX_WIDTH) / w, static_cast<float>(MIRROR_MAX_HEIGHT) / h);
  s = std::min(s, 1.0f);
  // Rounds, then clears the lowest bit, because I420 halves both sides for U and V. At a scale of
  // 0.5 a length of 1366 becomes 683 and then 682. Anything that would end below 2, a length of 0
  // included, becomes 2.
  auto side = [s](float length) {
    float scaled = std::round(s * length);
    std::uint32_t whole = 0;
    // Converting a float outside the range of std::uint32_t is undefined, so the upper end is
    // caught before the cast.
    if (scaled >= static_cast<float>(std::numeric_limits<std::uint32_t>::max()))
      whole = std::numeric_limits<std::uint32_t>::max();
    else if (scaled > 0)
      whole = static_cast<std::uint32_t>(scaled);
    whole &= ~std::uint32_t{1};
    return whole < 3 ? 2u : whole;
  };
  return {side(w), side(h)};
}

std::uint32_t capture_wait_ms(std::optional<std::chrono::nanoseconds> since_last_encode,
                              const MirroringTiming& timing) {
  const auto shortest = static_cast<std::uint32_t>(timing.shortest_wait.count());
  // With no picture encoded yet, or the period already over, the next one may go at once; the
  // capture is still given the shortest wait.
  if (!since_last_encode || *since_last_encode > timing.frame_period) return shortest;
  const auto rest = timing.frame_period - *since_last_encode;
  if (rest <= timing.shortest_wait) return shortest;
  // With a period of 33 ms and 10 ms gone, the wait is 23 ms. Fractions are cut off, so it can end
  // slightly early; the pacing step in pass() then holds the picture back.
  return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(rest).count());
}

MirrorClock::MirrorClock(MonotonicClock now) : now_(std::move(now)), start_(now_()) {}

std::uint64_t MirrorClock::micros() const {
  auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(since_start()).count();
  // The clock can be handed in from outside; a negative span gives 0 and does not wrap to a huge
  // number.
  return elapsed > 0 ? static_cast<std::uint64_t>(elapsed) : 0;
}

std::vector<std::uint8_t> video_format_payload(std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> out;
  secure::put_u32(out, width);
  secure::put_u32(out, height);
  // The payload ends in two bytes that stay 0.
  out.insert(out.end(), {0, 0});
  return out;
}

std::vector<std::uint8_t> video_state_payload(std::uint8_t state, std::uint64_t micros) {
  std::vector<std::uint8_t> out{state};
  secure::put_u64(out, micros);
  return out;
}

void video_packet_payload(const EncodedPacket& packet, std::uint64_t micros, std::vector<std::uint8_t>& out) {
  // Clearing keeps the memory of the last packet. The layout is one byte, 3 for a key picture and
  // 0 otherwise, then the time, then the H.264 bytes.
  out.clear();
  out.push_back(packet.key ? 3 : 0);
  secure::put_u64(out, micros);
  out.insert(out.end(), packet.bytes.begin(), packet.bytes.end());
}

void send_video_format(baglanti::BoardLink& link, std::uint32_t width, std::uint32_t height,
                       const std::atomic<bool>* stop) {
  baglanti::send_message(link, secure::MSG_VIDEO_FORMAT, video_format_payload(width, height), stop);
}

void send_video_packets(const MirrorClock& clock, baglanti::BoardLink& link, std::span<const EncodedPacket> packets,
                        const std::atomic<bool>* stop) {
  // One buffer for the thread's whole stream: no allocation per picture.
  thread_local std::vector<std::uint8_t> payload;
  for (const auto& packet : packets) {
    video_packet_payload(packet, clock.micros(), payload);
    baglanti::send_message(link, secure::MSG_VIDEO_PACKET, payload, stop);
  }
}

// ---- the worker ----

namespace {

bool is_software(const MirrorEncoder& encoder) { return std::holds_alternative<SoftwareEncoder>(encoder); }

// Why the worker ends: an error text, or none for a plain stop.
struct End {
  std::optional<std::string> error;
};

class Mirroring {
 public:
  // choice_ points into job_ and the cells, so the object has to stay where it was built.
  explicit Mirroring(MirroringJob job)
      : job_(std::move(job)),
        cells_(*job_.cells),
        link_(*job_.link),
        timing_(job_.options.timing),
        now_(job_.options.now ? job_.options.now : [] { return std::chrono::steady_clock::now(); }),
        choice_{&job_.options.codec, &cells_.stop} {}

  void run() {
    // A value from start() means it failed or was stopped, and the loop is skipped. finish() runs
    // either way, so the board is sent MSG_VIDEO_STOP and the status is settled even if no picture
    // went out.
    End end = start().value_or(End{});
    if (!end.error && started_) {
      for (;;) {
        if (auto ended = pass()) {
          end = std::move(*ended);
          break;
        }
      }
    }
    finish(std::move(end));
  }

 private:
  // The error that ends a choice of encoder, or a plain stop when the
  // choice gave way to the stop flag.
  End choice_failed(std::string error) const {
    // The stop flag decides, not the text: a choice that was cut short also returns an error, but
    // must not show as Failed.
    if (cells_.stop.load()) return End{};
    return End{std::move(error)};
  }

  std::optional<End> start() {
    auto opened = open_duplication(job_.monitor, job_.options.open_screen, job_.options.video);
    if (!opened) return End{opened.error()};
    capture_ = std::move(*opened);
    follow_monitor();
    size_ = mirror_output_size(capture_->desktop_width, capture_->desktop_height);
    auto chosen = choose_encoder(*capture_, size_.width, size_.height, true, choice_);
    if (!chosen) return choice_failed(chosen.error());
    encoder_ = std::move(chosen->encoder);
    logging::info(EKRAN_TARGET, "Yansıtma: {} {}x{} -> {}x{}, {}", job_.monitor.name, capture_->desktop_width,
                  capture_->desktop_height, size_.width, size_.height, chosen->name);
    cells_.set_encoder_name(chosen->name);
    send_video_format(link_, size_.width, size_.height, &cells_.stop);
    cells_.set_status({MirroringStatus::Running, {}});
    repaint();
    clock_.emplace(now_);
    seen_reconnects_ = link_.reconnect_count.load();
    key_wanted_ = true;
    frame_pending_ = true;
    last_encode_.reset();
    last_sent_state_ = MIRROR_LIVE;
    started_ = true;
    return std::nullopt;
  }

  // One pass; a value ends the worker.
  std::optional<End> pass() {
    // 1. The stop flag.
    if (cells_.stop.load()) return End{};
    // 2. The link.
    auto status = baglanti::link_status(link_).kind;
    if (status == baglanti::LinkStatus::Lost || status == baglanti::LinkStatus::Closed) return End{};
    // 3. A resumed link starts the stream over.
    if (auto count = link_.reconnect_count.load(); count != seen_reconnects_) {
      seen_reconnects_ = count;
      send_video_format(link_, size_.width, size_.height, &cells_.stop);
      key_wanted_ = true;
      if (is_software(*encoder_)) {
        auto fresh = choose_encoder(*capture_, size_.width, size_.height, false, choice_);
        if (!fresh) return choice_failed(fresh.error());
        encoder_->swap(fresh->encoder);
        drop_mirror_encoder(std::move(fresh->encoder));  // the old one
      }
      last_sent_state_ = MIRROR_LIVE;
      frame_pending_ = true;
    }
    // 4. The pause state.
    const std::uint8_t state = cells_.state.load();
    if (state != last_sent_state_) {
      baglanti::send_message(link_, secure::MSG_VIDEO_STATE, video_state_payload(state, clock_->micros()),
                             &cells_.stop);
      if (state == MIRROR_LIVE) {
        key_wanted_ = true;
        frame_pending_ = true;
      }
      last_sent_state_ = state;
    }
    // 5. Graphics-card output in flight.
    if (auto* gpu = std::get_if<GpuMirrorEncoder>(&*encoder_)) {
      auto packets = poll_gpu_encoder(gpu->encoder);
      if (packets) {
        send_video_packets(*clock_, link_, *packets, &cells_.stop);
      } else if (auto ended = fall_back(packets.error())) {
        return ended;
      }
    }
    // 6. Capture, waiting about until the next picture may be encoded.
    std::optional<std::chrono::nanoseconds> since;
    if (last_encode_) since = clock_->now() - *last_encode_;
    auto outcome = acquire_frame(*capture_, capture_wait_ms(since, timing_));
    if (std::holds_alternative<AccessLost>(outcome)) {
      if (!pause_unless_stopped(timing_.access_lost_pause)) return End{};
      // The same monitor, by its identity: never the one that took its place
      // in the list. Missing or not opened, it is looked for again through
      // the next acquire until the grace is over.
      auto reopened = reopen_duplication(*capture_, job_.monitor, job_.options.open_screen);
      if (!reopened) {
        if (unreadable_for(&reopened.error()) >= timing_.monitor_gone_grace) return End{MONITOR_UNREADABLE_TEXT};
        return std::nullopt;
      }
      if (*reopened == Reopened::gone) {
        if (unreadable_for(nullptr) >= timing_.monitor_gone_grace) return End{MONITOR_GONE_TEXT};
        return std::nullopt;
      }
      readable_again();
      if (*reopened == Reopened::resized) return End{SIZE_CHANGED_TEXT};
      follow_monitor();
      frame_pending_ = true;
    } else if (const auto* frame = std::get_if<Frame>(&outcome)) {
      frame_pending_ = frame_pending_ || frame->is_new;
    } else {
      return End{std::get<std::string>(outcome)};
    }
    // 7. Paused: frames are taken, nothing is encoded, a key request waits.
    if (state != MIRROR_LIVE) return std::nullopt;
    // 8. The board's key-frame request.
    bool key = false;
    if (link_.keyframe_request.exchange(false)) {
      key = true;
    } else {
      if (!frame_pending_) return std::nullopt;
      key = key_wanted_;
    }
    // 9. Pace: at most one picture a frame period.
    const auto now = clock_->now();
    if (last_encode_ && now - *last_encode_ < timing_.frame_period) {
      frame_pending_ = true;
      key_wanted_ = key;
      return std::nullopt;
    }
    // 10. Encode and send.
    last_encode_ = now;
    if (auto* software = std::get_if<SoftwareEncoder>(&*encoder_)) {
      // A picture that cannot be read leaves the last one in the buffer,
      // which goes out; the read is tried again with the next picture. The
      // grace is that of a layout change, its pause included.
      auto read = read_frame_cpu(*capture_, software->i420, size_.width, size_.height);
      if (!read) {
        if (unreadable_for(&read.error()) >= timing_.access_lost_pause + timing_.monitor_gone_grace)
          return End{MONITOR_UNREADABLE_TEXT};
      } else {
        readable_again();
      }
      auto packets = encode_software_picture(*software, key);
      if (!packets) return End{"kodlama hatası: " + packets.error()};
      send_video_packets(*clock_, link_, *packets, &cells_.stop);
      key_wanted_ = false;
      frame_pending_ = !read;
    } else if (auto* gpu = std::get_if<GpuMirrorEncoder>(&*encoder_)) {
      auto packets = encode_on_the_card(*gpu, key);
      if (!packets) return fall_back(packets.error());
      send_video_packets(*clock_, link_, *packets, &cells_.stop);
      key_wanted_ = false;
      // A requested key frame that has not come out keeps pictures going,
      // still screen or not, until it comes or the encoder is made anew.
      frame_pending_ = gpu->encoder.key_frame_pending;
    }
    return std::nullopt;
  }

  std::expected<std::vector<EncodedPacket>, std::string> encode_on_the_card(GpuMirrorEncoder& gpu, bool key) {
    // The capture returns the same surface every time, so it has to be converted before the next
    // call draws over it.
    auto texture = frame_texture_with_cursor(*capture_);
    if (!texture) return std::unexpected(texture.error());
    auto nv12 = convert_to_nv12(gpu.processor, *texture);
    if (!nv12) return std::unexpected(nv12.error());
    // Counted in units of 100 ns: one second gives 10,000,000.
    const std::int64_t time = std::chrono::duration_cast<std::chrono::nanoseconds>(clock_->since_start()).count() / 100;
    return encode_gpu_frame(gpu.encoder, *nv12, time, key);
  }

  // After a graphics-card error: OpenH264 from the next picture on, which is
  // a key frame; none when that worked, else the end with its error.
  std::optional<End> fall_back(const std::string& error) {
    auto switched = fall_back_to_cpu_encoder(*encoder_, *capture_, link_, size_.width, size_.height, cells_,
                                             job_.repaint, error, choice_);
    if (!switched) return choice_failed(switched.error());
    key_wanted_ = true;
    frame_pending_ = true;
    return std::nullopt;
  }

  // How long the monitor has been missing or unreadable, counting from the
  // first failure of this spell; that spell's first error is logged, once.
  std::chrono::steady_clock::duration unreadable_for(const std::string* error) {
    const auto now = std::chrono::steady_clock::now();
    if (!unreadable_since_) unreadable_since_ = now;
    if (error && !std::exchange(unreadable_logged_, true))
      logging::warn(CAPTURE_TARGET, "Ekran okunamadı: {}", *error);
    return now - *unreadable_since_;
  }
  void readable_again() {
    unreadable_since_.reset();
    unreadable_logged_ = false;
  }

  // The monitor where the capture found it: touches land on its place now.
  void follow_monitor() {
    const MonitorInfo& now = capture_->monitor;
    const ScreenRect place{now.left, now.top, now.width, now.height};
    if (place == ScreenRect{job_.monitor.left, job_.monitor.top, job_.monitor.width, job_.monitor.height}) return;
    job_.monitor = now;
    if (job_.screen_rect) job_.screen_rect->set(place);
  }

  void finish(End end) {
    if (encoder_) drop_mirror_encoder(std::move(*std::exchange(encoder_, std::nullopt)));
    capture_.reset();
    // Posted, so the end never waits for the board: it goes out behind what
    // this worker sent, and before anything a later worker sends.
    baglanti::post_message(link_, secure::MSG_VIDEO_STOP, {});
    if (end.error) {
      logging::warn(EKRAN_TARGET, "Yansıtma durdu: {}", *end.error);
      cells_.set_status({MirroringStatus::Failed, *end.error});
    } else {
      cells_.set_status({MirroringStatus::Stopped, {}});
    }
    repaint();
  }

  // Sleeps `pause`, cut short by the stop flag; false when it was.
  bool pause_unless_stopped(std::chrono::milliseconds pause) const {
    // Short steps limit how long stopping has to wait: a pause of 25 ms is slept as 10, 10 and 5.
    // Real time is used even when the job brings its own clock.
    constexpr auto step = std::chrono::milliseconds(10);
    auto deadline = std::chrono::steady_clock::now() + pause;
    for (;;) {
      if (cells_.stop.load()) return false;
      auto left = deadline - std::chrono::steady_clock::now();
      if (left <= std::chrono::steady_clock::duration::zero()) return true;
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, step));
    }
  }

  void repaint() const {
    if (job_.repaint) job_.repaint();
  }

  // Must stay the first member: members are initialised in this order, and those below refer to or
  // copy from it.
  MirroringJob job_;
  MirroringHandle::Cells& cells_;
  baglanti::BoardLink& link_;
  const MirroringTiming timing_;
  const MonotonicClock now_;
  const EncoderChoice choice_;

  std::optional<DesktopCapture> capture_;
  std::optional<MirrorEncoder> encoder_;
  OutputSize size_;
  std::optional<MirrorClock> clock_;
  bool started_ = false;
  std::uint32_t seen_reconnects_ = 0;
  std::uint8_t last_sent_state_ = MIRROR_LIVE;
  bool key_wanted_ = true;
  bool frame_pending_ = true;
  std::optional<std::chrono::steady_clock::time_point> last_encode_;
  // The monitor first found missing, not opened or not read, since it was last read.
  std::optional<std::chrono::steady_clock::time_point> unreadable_since_;
  bool unreadable_logged_ = false;  // the spell's first error is in the log
};

}  // namespace

// Runs on the calling thread and returns after finish() has released the encoder and the capture.
void mirroring_loop(MirroringJob job) { Mirroring(std::move(job)).run(); }
