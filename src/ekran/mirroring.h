// Mirroring one monitor to the connected board as a paced H.264 stream, on
// the thread "yansitma".
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "baglanti/link.h"
#include "clock.h"
#include "codec.h"
#include "ekran/capture.h"
#include "encoded_packet.h"
#include "repaint.h"
#include "screen_rect.h"

struct MirroringStatus {
  enum Kind { Starting, Running, Failed, Stopped };
  Kind kind = Starting;
  std::string text;  // Failed: the text shown to the teacher; empty otherwise
  friend bool operator==(const MirroringStatus&, const MirroringStatus&) = default;
};

inline constexpr std::uint32_t MIRROR_MAX_WIDTH = 1920;  // MIRROR_MAX_SIZE
inline constexpr std::uint32_t MIRROR_MAX_HEIGHT = 1080;
// 1/30 s as a 32-bit float: the least time between two encodes.
inline constexpr std::chrono::nanoseconds FRAME_PERIOD{33'333'335};

// The mirroring state byte.
inline constexpr std::uint8_t MIRROR_LIVE = 0;
inline constexpr std::uint8_t MIRROR_PAUSED = 2;

// The mirroring's rhythm. The program always runs with these defaults.
struct MirroringTiming {
  std::chrono::nanoseconds frame_period = FRAME_PERIOD;
  std::chrono::milliseconds shortest_wait{5};         // lower bound of a capture wait
  std::chrono::milliseconds access_lost_pause{250};   // before the capture is opened anew
  // A monitor missing from the layout, or not opened again, this long after
  // the pause is taken as removed or unreadable, and one whose picture
  // cannot be read for the pause and this long as unreadable: a change made
  // in several steps, or a display that blinks off, may hide it for a moment.
  std::chrono::milliseconds monitor_gone_grace{500};
};

// Where a mirroring takes its clock, codec and screen from. The program
// uses the defaults; tests hand in their own.
struct MirroringOptions {
  MonotonicClock now;  // empty: the steady clock
  CodecSource codec;   // the software encoder's library
  MirroringTiming timing;
  DuplicationOpener open_screen;  // empty: the platform's capture
  platform::VideoBackend* video = nullptr;  // the graphics card's video engine; null: the system's
};

// The application's handle of a running mirroring. Dropping it stops the
// worker and waits for its end (at most one pass).
class MirroringHandle {
 public:
  struct Cells;  // stop flag, state byte, status, encoder name

  MirroringHandle(std::shared_ptr<Cells> cells, std::thread thread);
  MirroringHandle(MirroringHandle&&) noexcept;
  MirroringHandle& operator=(MirroringHandle&&) noexcept;
  ~MirroringHandle();

  // The state byte (MIRROR_LIVE or MIRROR_PAUSED); the worker only reads it.
  std::uint8_t state() const;
  void set_state(std::uint8_t state);

  const std::shared_ptr<Cells>& cells() const { return cells_; }

 private:
  friend void stop_mirroring_worker(MirroringHandle& handle);
  std::shared_ptr<Cells> cells_;
  std::thread thread_;
};

// Copies the monitor's rectangle into `screen_rect` and starts "yansitma".
MirroringHandle start_mirroring_worker(std::shared_ptr<baglanti::BoardLink> link, MonitorInfo monitor,
                                       ScreenRectHandle screen_rect, RepaintCallback repaint,
                                       MirroringOptions options = {});
// Sets the stop flag and joins the worker; a second call does nothing.
void stop_mirroring_worker(MirroringHandle& handle);
MirroringStatus mirroring_status(const MirroringHandle& handle);
// "İşlemci (OpenH264)" or "Ekran kartı (…)"; empty until the encoder is chosen.
std::string mirroring_encoder_name(const MirroringHandle& handle);
