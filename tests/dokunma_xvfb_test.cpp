// The board's touches and key commands reaching a real X server: the
// application connected to the board simulator mirrors one monitor of the
// server, its touch worker plays the board's touches with the XTest mouse,
// its key chords go through XTest.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "board.h"
#include "dokunma.h"
#include "log.h"
#include "main/app.h"
#include "platform/input.h"
#include "random.h"
#include "secure/messages.h"
#include "support/eventually.h"
#include "support/headless_imgui.h"
#include "support/live_board.h"
#include "support/served_codec.h"
#include "support/temp_dir.h"
#include "support/threads.h"
#include "support/x_keys.h"
#include "support/xvfb.h"

namespace {

using namespace std::chrono_literals;
using testing_support::eventually;

// Monitor "B" of Xvfb::start_with_two_monitors.
constexpr ScreenRect kMonitorB{800, 0, 640, 480};

// Builds the 10 bytes of a touch message: kind, contact, then x and y as 32-bit floats with the
// lowest byte first. Shifting the copied bits gives the same order on any host; 1.0f, which is
// 0x3F800000, becomes 00 00 80 3F.
std::vector<std::uint8_t> touch_payload(std::uint8_t kind, std::uint8_t contact, float x, float y) {
  std::vector<std::uint8_t> out{kind, contact};
  for (float v : {x, y}) {
    std::uint32_t bits;
    std::memcpy(&bits, &v, 4);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
  }
  return out;
}

class BoardInputOnXvfb : public testing::Test {
 protected:
  void SetUp() override {
    auto started = testing_support::Xvfb::start_with_two_monitors();
    ASSERT_TRUE(started) << started.error().text;
    x = std::move(*started);

    AppOptions options;
    options.discovery.broadcast_address = IpAddress::v4(127, 0, 0, 3);
    options.discovery.hotspot_address = IpAddress::v4(127, 0, 0, 3);  // nobody listens there
    options.send_key_chord = dokunma::send_key_chord;
    codec.install();
    options.mirroring.codec = codec.source();
    // The mouse path, whatever touch devices this machine has.
    options.touch.devices.open_touch = [this](std::uint32_t) { return open_touch(); };
    app = create_app(ctx, std::move(options));

    sim::BoardConfig config;
    random_bytes(config.id);
    auto started_board = sim::Board::start(config);
    ASSERT_TRUE(started_board) << started_board.error();
    board = std::move(*started_board);
    auto stored = testing_support::issue_stored_pairing(*board);
    app->data.tahtalar.push_back(stored.board);
    app->keys.push_back(stored.key);
    app->connect_saved_board(stored.board.id);
    ASSERT_TRUE(frames_until([&] { return app->active.has_value(); }));
  }

  // The touch screen the worker gets: none here.
  virtual std::expected<std::unique_ptr<platform::TouchDevice>, std::string> open_touch() {
    return std::unexpected(std::string("the test plays touches with the mouse"));
  }

  void mirror_monitor_b() {
    auto b = std::find_if(app->monitors.begin(), app->monitors.end(),
                          [](const MonitorInfo& m) { return m.left == kMonitorB.left; });
    ASSERT_NE(b, app->monitors.end());
    app->selected_monitor = static_cast<std::size_t>(b - app->monitors.begin());
    app->handle_action(action::MIRROR);
    ASSERT_TRUE(frames_until([&] { return app->active->touch_forwarding; }));
    EXPECT_EQ(app->screen_rect->get(), kMonitorB);
  }

  // The touch worker lets go of its X connection before the server goes.
  void TearDown() override {
    app.reset();
    board.reset();
    // Members are destroyed after TearDown returns, x among them, so the wait for the worker
    // thread's end has to happen here.
    EXPECT_TRUE(eventually([] { return testing_support::threads_named("dokunma") == 0; }));
  }

  template <typename Done>
  bool frames_until(Done done) {
    // The app's logic runs once per check, so waiting through this helper is also what moves the
    // app forward.
    return eventually([&] {
      app->logic();
      return done();
    });
  }

  bool pointer_at(int px, int py, bool left_button) {
    // Unlike frames_until, this runs no app frames, so a touch has to travel from the board to the
    // pointer without help from logic(). Position and button must match in the same reading.
    return eventually([&] {
      auto p = x->pointer();
      return p.x == px && p.y == py && p.left_button == left_button;
    });
  }

  std::unique_ptr<testing_support::Xvfb> x;
  testing_support::ServedCodec codec;
  testing_support::TempDir home;
  // The environment is set while the fixture is constructed, before SetUp creates the app, so the
  // app's files go into the temporary folder and not into the user's own.
  testing_support::ScopedEnv home_env{"HOME", home.path().string()};
  testing_support::ScopedEnv config_env{"XDG_CONFIG_HOME", (home.path() / "config").string()};
  std::shared_ptr<testing_support::HeadlessUiContext> ctx = std::make_shared<testing_support::HeadlessUiContext>();
  std::unique_ptr<sim::Board> board;
  std::unique_ptr<App> app;
};

TEST_F(BoardInputOnXvfb, ATouchMovesThePointerOnTheMirroredMonitorAndPressesTheButton) {
  ASSERT_NO_FATAL_FAILURE(mirror_monitor_b());

  // x = 1 is the monitor's last column; round(0.5 x 479) = 240.
  ASSERT_TRUE(board->live().send(secure::MSG_TOUCH, touch_payload(0, 0, 1.0f, 0.5f)));
  EXPECT_TRUE(pointer_at(800 + 639, 240, true));
  ASSERT_TRUE(board->live().send(secure::MSG_TOUCH, touch_payload(1, 0, 0.0f, 0.25f)));
  EXPECT_TRUE(pointer_at(800, 120, true));
  // Another finger does not drive the mouse.
  ASSERT_TRUE(board->live().send(secure::MSG_TOUCH, touch_payload(0, 1, 0.5f, 0.5f)));
  ASSERT_TRUE(board->live().send(secure::MSG_TOUCH, touch_payload(2, 0, 0.5f, 1.0f)));
  EXPECT_TRUE(pointer_at(800 + 320, 479, false));
}

// A touch screen that opened but was never made (as a virtual device whose
// making fails): every report is refused.
class BoardInputOnXvfbWithoutATouchScreen : public BoardInputOnXvfb {
 protected:
  std::expected<std::unique_ptr<platform::TouchDevice>, std::string> open_touch() override {
    struct NeverMade final : platform::TouchDevice {
      std::expected<void, std::string> inject(std::span<const platform::TouchContact>) override {
        return std::unexpected(std::string("dokunmatik aygıt oluşturulamadı: Operation not permitted"));
      }
    };
    return std::make_unique<NeverMade>();
  }
};

TEST_F(BoardInputOnXvfbWithoutATouchScreen, TheFirstTouchAndEveryLaterOneMoveTheMouse) {
  logging::ScopedCapture log{logging::Level::warn};
  ASSERT_NO_FATAL_FAILURE(mirror_monitor_b());
  ASSERT_TRUE(board->live().send(secure::MSG_TOUCH, touch_payload(0, 0, 1.0f, 0.5f)));
  EXPECT_TRUE(pointer_at(800 + 639, 240, true));
  ASSERT_TRUE(board->live().send(secure::MSG_TOUCH, touch_payload(2, 0, 0.0f, 0.25f)));
  EXPECT_TRUE(pointer_at(800, 120, false));
  ASSERT_TRUE(board->live().send(secure::MSG_TOUCH, touch_payload(0, 0, 0.5f, 1.0f)));
  EXPECT_TRUE(pointer_at(800 + 320, 479, true));
  auto lines = log.lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.find("tahtadan dokunma fareye") != std::string::npos; }),
            1)
      << log.joined();
}

TEST_F(BoardInputOnXvfb, KeyCommandsArePlayedAsTheirChords) {
  // The grab starts before any command is sent, so the first key event cannot be missed.
  auto keys = testing_support::KeyboardGrab::start();
  ASSERT_TRUE(keys) << keys.error();
  // Command 4 goes second, so anything it played would show up between Alt+Left and Win+D and
  // break the comparison.
  for (std::uint8_t command : {1, 4, 2, 3}) ASSERT_TRUE(board->live().send(secure::MSG_KEY_COMMAND, std::span(&command, 1)));
  // In a chord the modifier goes down first and comes up last.
  std::vector<std::string> want{"+Alt_L",   "+Left", "-Left", "-Alt_L",  // 1: Alt+Left
                                "+Super_L", "+d",    "-d",    "-Super_L",  // 2: Win+D
                                "+Super_L", "+Tab",  "-Tab",  "-Super_L"};  // 3: Win+Tab; 4 plays nothing
  std::vector<std::string> got;
  ASSERT_TRUE(frames_until([&] {
    got = (*keys)->events(want.size(), 10ms);
    return got.size() >= want.size();
  }));
  EXPECT_EQ(got, want);
}

}  // namespace
