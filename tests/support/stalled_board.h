// The application connected to the board simulator while a large file goes
// to a board that stops reading in its middle: the file worker is then caught
// in its write, holding the link's send lock, until the write time-out. The
// window's actions must not wait for it. Shared by the actions' test and the
// bench that times them.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "board.h"
#include "main/app.h"
#include "support/headless_imgui.h"
#include "support/temp_dir.h"

namespace testing_support {

class StalledBoardApp {
 public:
  // Starts the board and the application and connects them; nothing stalls yet.
  static std::expected<std::unique_ptr<StalledBoardApp>, std::string> start();
  ~StalledBoardApp();

  // Sends a large file and stalls the board once part of it is in; true
  // when the file worker waits in its write.
  bool stall_mid_file();
  void read_again() { board->live().set_stalled(false); }
  // Messages of `kind` the board has received.
  std::uint64_t heard(std::uint8_t kind) const { return board->received_count(kind).messages; }

  TempDir home;
  ScopedEnv config{"XDG_CONFIG_HOME", (home.path() / "config").string()};
  ScopedEnv display{"DISPLAY", std::nullopt};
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
  std::vector<std::uint8_t> heard;                // what the board gets once it reads again
  bool ends_app = false;                          // the application is gone after it
};

// The remote, the timer, the touch switch, rename, shutdown, disconnect
// and the application's end.
const std::vector<WindowAction>& window_actions();

}  // namespace testing_support
