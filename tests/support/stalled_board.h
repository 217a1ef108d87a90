// The application connected to the board simulator while a large file goes
// to a board that stops reading in its middle: the file worker is then caught
// in its write, holding the link's send lock, until the write time-out. Or a
// mirroring of the test's own screen runs then: waiting for that lock behind
// the file, or caught itself in the middle of one of its frames. The
// window's actions must not wait for any of them. Shared by the actions'
// test and the bench that times them.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <mutex>

#include "board.h"
#include "donanim/donanim.h"
#include "main/app.h"
#include "support/fake_screen.h"
#include "support/headless_imgui.h"
#include "support/manual_clock.h"
#include "support/pulse_server.h"
#include "support/served_codec.h"
#include "support/temp_dir.h"

namespace testing_support {

// Whom the board's stall catches in a write, holding the link's send lock.
enum class Stall {
  file,                // the file worker, in the middle of a large file
  file_and_mirroring,  // the same, with the mirroring worker waiting for the send lock
  mirroring_frame,     // the mirroring worker, in the middle of a large frame; no file
};

class StalledBoardApp {
 public:
  // Starts the board and the application and connects them; nothing stalls yet.
  static std::expected<std::unique_ptr<StalledBoardApp>, std::string> start();
  ~StalledBoardApp();

  // Sends a large file and stalls the board once part of it is in; true
  // when the file worker waits in its write.
  bool stall_mid_file();
  // Stalls the board as `how` says; true once that writer waits.
  bool stall(Stall how);
  // The writer that `how` caught (or the link's writer that took its frame
  // over) still waits for the board.
  bool still_stalled(Stall how) const;
  void read_again() { board->live().set_stalled(false); }
  // Messages of `kind` the board has received.
  std::uint64_t heard(std::uint8_t kind) const { return board->received_count(kind).messages; }
  // The kinds of every message the board has received, in order (file data aside).
  std::vector<std::uint8_t> kinds_heard() const;

  // Mirrors the test's screen, still or noisy (large frames, each another);
  // true once the board has a picture. Fails the test otherwise.
  bool mirror(bool noisy = false);
  // A sound server of the test's own and the sound setting on, for the next mirroring.
  bool play_sound();

  TempDir home;
  ScopedEnv config{"XDG_CONFIG_HOME", (home.path() / "config").string()};
  ScopedEnv display{"DISPLAY", std::nullopt};
  // OpenH264 encodes, fetched from a server of the test's own.
  ScopedEnv cpu_only{ENCODER_VARIABLE, ENCODER_VARIABLE_CPU};
  ServedCodec codec;
  ManualClock screen_clock;
  FakeScreen screen{screen_clock, 640, 480};
  std::unique_ptr<PulseServer> sound;
  struct Heard {
    mutable std::mutex lock;
    std::vector<std::uint8_t> kinds;  // under lock
  };
  std::shared_ptr<Heard> heard_kinds = std::make_shared<Heard>();
  std::unique_ptr<sim::Board> board;  // outlives the application
  std::shared_ptr<HeadlessUiContext> ctx = std::make_shared<HeadlessUiContext>();
  UiFixture ui{{}, {1000, 1600}};
  std::unique_ptr<App> app;

 private:
  StalledBoardApp() = default;
};

// One thing the teacher does in the window that sends the board something.
struct WindowAction {
  const char* name;
  std::function<void(StalledBoardApp&)> prepare;  // before the stall (opens what the action needs)
  std::function<void(StalledBoardApp&)> act;      // the action itself, on the window's thread
  std::vector<std::uint8_t> heard;                // what the board gets once it reads again, in this order
  bool ends_app = false;                          // the application is gone after it
  Stall stall = Stall::file;
};

// The remote, the timer, the touch switch, rename, shutdown, disconnect
// and the application's end; stopping, replacing and losing a mirroring,
// with the board's stall caught in each of its two places.
const std::vector<WindowAction>& window_actions();

}  // namespace testing_support
