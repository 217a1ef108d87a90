// How long each window action that talks to the board takes while the board
// has stopped reading in the middle of a large file (the file worker then
// waits in its write, holding the send lock, up to the 5 s write time-out),
// with a mirroring waiting behind it or caught in one of its own frames, and
// how soon the board has what the action sent once it reads again.
//
//   ./scripts/in-netns.sh build/bench/window_actions_bench
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "log.h"
#include "support/eventually.h"
#include "support/stalled_board.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);  // the window's test harness reports through it
  logging::install({logging::Filter::parse("error"), false, 2});
  bool ok = true;
  std::printf("%-26s %12s %22s\n", "action", "window (ms)", "board has it after (ms)");
  for (const auto& action : testing_support::window_actions()) {
    auto started = testing_support::StalledBoardApp::start();
    if (!started) {
      std::printf("%-26s no connection: %s\n", action.name, started.error().c_str());
      return 1;
    }
    auto& s = **started;
    action.prepare(s);
    if (!s.stall(action.stall)) {
      std::printf("%-26s the board's stall did not catch its writer\n", action.name);
      return 1;
    }
    std::vector<std::uint64_t> before;
    for (auto kind : action.heard) before.push_back(s.heard(kind));
    auto t0 = Clock::now();
    action.act(s);
    auto took = Clock::now() - t0;
    bool stalled_throughout = s.still_stalled(action.stall);
    auto t1 = Clock::now();
    s.read_again();
    bool heard = testing_support::eventually([&] {
      for (std::size_t i = 0; i < action.heard.size(); ++i)
        if (s.heard(action.heard[i]) <= before[i]) return false;
      return true;
    });
    std::printf("%-26s %12.1f %22s%s\n", action.name, ms(took),
                heard ? std::to_string(static_cast<long>(ms(Clock::now() - t1))).c_str() : "NEVER",
                stalled_throughout ? "" : "  (the board was no longer stalled at the end)");
    ok = ok && heard;
  }
  return ok ? 0 : 1;
}
