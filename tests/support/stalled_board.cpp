#include "support/stalled_board.h"

#include <gtest/gtest.h>

#include <fstream>

#include "random.h"
#include "secure/messages.h"
#include "support/eventually.h"
#include "support/threads.h"

namespace testing_support {
namespace {

using namespace std::chrono_literals;

// The socket's buffers take what the board's window still allows; once they
// are full, a write that waits waits for good: `writer` waits to write and
// its `progress` has not moved for a while. The board's system may take a
// last few bytes a retransmission time-out later (what was left of its
// window, too little to send at once), which a socket holding little
// unsent passes on to its writer.
bool caught_for_good(const char* writer, const std::function<std::uint64_t()>& progress) {
  std::optional<std::uint64_t> last;
  auto changed = std::chrono::steady_clock::now();
  return eventually([&] {
    auto now = std::chrono::steady_clock::now();
    if (auto seen = progress(); seen != last) {
      last = seen;
      changed = now;
    }
    return now - changed > 500ms && thread_waits_to_write(writer);
  });
}

// Frames until `done`, for actions the per-frame logic carries out.
void frames_until(StalledBoardApp& s, const std::function<bool()>& done) {
  EXPECT_TRUE(eventually([&] {
    s.ui.run();
    return done();
  }));
}

// Far more than the socket buffers hold, and sparse, so it costs no disk.
constexpr std::uintmax_t kLargeFile = std::uintmax_t{1} << 30;

}  // namespace

std::expected<std::unique_ptr<StalledBoardApp>, std::string> StalledBoardApp::start() {
  std::unique_ptr<StalledBoardApp> s(new StalledBoardApp);
  sim::BoardConfig config;
  config.on_received = [heard = s->heard_kinds](const secure::Message& message) {
    std::lock_guard guard(heard->lock);
    heard->kinds.push_back(message.kind);
  };
  auto board = sim::Board::start(std::move(config));
  if (!board) return std::unexpected(board.error());
  s->board = std::move(*board);

  AppOptions options;
  options.discovery.broadcast_address = IpAddress::v4(127, 0, 0, 3);
  options.discovery.hotspot_address = IpAddress::v4(127, 0, 0, 3);
  options.mirroring.now = s->screen_clock.fn();
  options.mirroring.codec = s->codec.source();
  options.mirroring.open_screen = s->screen.opener();
  MonitorInfo first{"Ekran 1", 0, 0, 640, 480, 0, 0, true, {}};
  MonitorInfo second{"Ekran 2", 640, 0, 640, 480, 0, 1, false, {}};
  options.list_monitors = [first, second] { return std::vector{first, second}; };
  s->app = create_app(s->ctx, std::move(options));
  StalledBoardApp* raw = s.get();
  s->ui.draw_with([raw] {
    raw->app->logic();
    raw->app->update();
  });

  sim::IssuedPairing pairing;
  random_bytes(pairing.pairing_id);
  random_bytes(pairing.secret.bytes);
  s->board->add_pairing(pairing);
  Board stored;
  stored.id = hex_encode(s->board->config().id);
  stored.adresler = {"127.0.0.1"};
  stored.port = s->board->port();
  s->app->data.tahtalar.push_back(stored);
  s->app->keys.push_back(Key{stored.id, hex_encode(pairing.pairing_id), hex_encode(pairing.secret.span())});
  s->app->connect_saved_board(stored.id);
  if (!eventually([&] {
        s->ui.run();
        return s->app->active.has_value();
      }))
    return std::unexpected("the application did not connect");
  // The board has what the connection sent before anything stalls.
  if (!eventually([&] { return s->heard(secure::MSG_TOUCH_CONTROL) > 0; }))
    return std::unexpected("the board did not hear the touch setting");
  s->ui.run(3);  // measured rows settle
  return s;
}

StalledBoardApp::~StalledBoardApp() {
  read_again();
  app.reset();
}

bool StalledBoardApp::stall_mid_file() {
  auto path = home.path() / "büyük-sunum.mp4";
  { std::ofstream(path, std::ios::binary); }
  std::filesystem::resize_file(path, kLargeFile);
  dosya::enqueue_file(app->active->files, path);
  auto some_sent = [&] {
    auto list = dosya::transfers_snapshot(app->active->files);
    return !list.empty() && list[0].sent > 0;
  };
  if (!eventually(some_sent)) return false;
  board->live().set_stalled(true);
  if (!eventually([&] { return board->live().links_stalled() == 1; })) return false;
  // The file worker waits without a cancel flag: each time it wakes, the socket took some of its chunk.
  return caught_for_good("dosya-gonder", [&] {
    return dosya::transfers_snapshot(app->active->files)[0].sent + static_cast<std::uint64_t>(thread_sleeps("dosya-gonder"));
  });
}

bool StalledBoardApp::stall(Stall how) {
  switch (how) {
    case Stall::file:
      return stall_mid_file();
    case Stall::file_and_mirroring:
      if (!stall_mid_file()) return false;
      screen.change();  // a picture to send while the file worker holds the send lock
      return eventually([&] { return app->active->link->send_lock.cancellable_waiters() == 1; });
    case Stall::mirroring_frame: {
      board->live().set_stalled(true);
      if (!eventually([&] { return board->live().links_stalled() == 1; })) return false;
      // Frames of a noisy screen fill the socket's buffers at once.
      return caught_for_good("yansitma", [&] { return static_cast<std::uint64_t>(screen.reads()); });
    }
  }
  return false;
}

bool StalledBoardApp::still_stalled(Stall how) const {
  if (how != Stall::mirroring_frame) return thread_waits_to_write("dosya-gonder");
  // A frame left midway is finished by the next holder of the send lock:
  // the link's writer (which may be on its way), the keep-alive or a
  // mirroring started since.
  return eventually([] {
    for (const char* name : {"tahta-yazma", "ping", "yansitma"})
      if (thread_waits_to_write(name)) return true;
    return false;
  });
}

std::vector<std::uint8_t> StalledBoardApp::kinds_heard() const {
  std::lock_guard guard(heard_kinds->lock);
  return heard_kinds->kinds;
}

bool StalledBoardApp::mirror(bool noisy) {
  codec.install();
  screen.set_noisy(noisy);
  screen.set_moving(noisy);
  ui.click("🖥  Ekranı yansıt");
  bool streaming = eventually([&] {
    ui.run();
    return app->active && app->active->mirroring &&
           mirroring_status(*app->active->mirroring).kind == MirroringStatus::Running &&
           heard(secure::MSG_VIDEO_PACKET) > 0;
  });
  EXPECT_TRUE(streaming) << "the mirroring did not start";
  return streaming;
}

bool StalledBoardApp::play_sound() {
  auto started = PulseServer::start({});
  EXPECT_TRUE(started) << started.error();
  if (!started) return false;
  sound = std::move(*started);
  app->data.ayarlar.ses = true;
  return true;
}

const std::vector<WindowAction>& window_actions() {
  using secure::MSG_VIDEO_FORMAT, secure::MSG_VIDEO_STOP;
  auto nothing = [](StalledBoardApp&) {};
  auto start_timer = [](StalledBoardApp& s) { s.ui.click("Sayacı başlat"); };
  // Before the stall, so that the board has what it sent.
  auto timer_started = [=](StalledBoardApp& s) {
    auto before = s.heard(secure::MSG_TIMER_STATUS);
    start_timer(s);
    EXPECT_TRUE(eventually([&] { return s.heard(secure::MSG_TIMER_STATUS) > before; }));
  };
  auto disconnect = [](StalledBoardApp& s) { s.ui.click("Bağlantıyı kes"); };
  auto close_window = [](StalledBoardApp& s) { s.app.reset(); };
  auto mirror = [](StalledBoardApp& s) { s.mirror(); };
  auto mirror_noise = [](StalledBoardApp& s) { s.mirror(true); };
  // The compact view's own buttons.
  auto stop = [](StalledBoardApp& s) { s.ui.click("■ Bitir"); };
  // Out of the compact view; the screen picker opened.
  auto expand = [](StalledBoardApp& s) { s.ui.click("Büyüt"); };
  auto open_picker = [](StalledBoardApp& s) { s.ui.click("Ekran 1 (640×480) · ana ekran"); };
  auto mirror_then_expand = [=](StalledBoardApp& s) {
    if (s.mirror()) expand(s);
  };
  auto mirror_noise_then_expand = [=](StalledBoardApp& s) {
    if (s.mirror(true)) expand(s);
  };
  auto mirror_then_pick = [=](StalledBoardApp& s) {
    if (!s.mirror()) return;
    expand(s);
    open_picker(s);
  };
  auto mirror_noise_then_pick = [=](StalledBoardApp& s) {
    if (!s.mirror(true)) return;
    expand(s);
    open_picker(s);
  };
  // "ses-gonder" then waits for the send lock beside the mirroring.
  auto mirror_with_sound = [](StalledBoardApp& s) {
    if (s.play_sound() && s.mirror()) {
      EXPECT_TRUE(s.app->active->audio) << "the sound did not start";
    }
  };
  // Another screen chosen while mirroring: "restart".
  auto pick_the_other_screen = [](StalledBoardApp& s) { s.ui.click("Ekran 2 (640×480)"); };
  static const std::vector<WindowAction> actions = {
      {"remote_next", nothing, [](StalledBoardApp& s) { s.ui.click("Sonraki  ▶"); }, {secure::MSG_PRESENTATION}},
      {"remote_blackout", nothing, [](StalledBoardApp& s) { s.ui.click("Karart"); }, {secure::MSG_PRESENTATION}},
      {"timer_start", nothing, start_timer, {secure::MSG_TIMER_STATUS}},
      {"timer_plus", timer_started, [](StalledBoardApp& s) { s.ui.click("+1 dk"); }, {secure::MSG_TIMER_STATUS}},
      {"timer_stop", timer_started, [](StalledBoardApp& s) { s.ui.click("Durdur"); }, {secure::MSG_TIMER_STATUS}},
      {"touch_switch", nothing, [](StalledBoardApp& s) { s.ui.click_control(*s.ui.controls("toggle").at(0)); },
       {secure::MSG_TOUCH_CONTROL}},
      {"rename",
       [](StalledBoardApp& s) {
         s.ui.click("Adını değiştir");
         s.app->active->rename_input = "Fen Odası";
         s.ui.run();
       },
       [](StalledBoardApp& s) { s.ui.click("Kaydet"); }, {secure::MSG_RENAME_BOARD}},
      {"shutdown",
       [](StalledBoardApp& s) {
         s.ui.click("⏻ Tahta bilgisayarını kapat");
         s.ui.run(2);
       },
       [](StalledBoardApp& s) { s.ui.click("Kapat"); }, {secure::MSG_SHUTDOWN_BOARD, secure::MSG_BYE}},
      {"disconnect", nothing, disconnect, {secure::MSG_BYE}},
      {"window_closed", nothing, close_window, {secure::MSG_BYE}, true},

      // The mirroring worker waits for the send lock behind the file.
      {"mirroring_stop", mirror, stop, {MSG_VIDEO_STOP}, false, Stall::file_and_mirroring},
      {"mirroring_restart", mirror_then_pick, pick_the_other_screen, {MSG_VIDEO_STOP, MSG_VIDEO_FORMAT}, false,
       Stall::file_and_mirroring},
      {"mirroring_disconnect", mirror_then_expand, disconnect, {MSG_VIDEO_STOP, secure::MSG_BYE}, false,
       Stall::file_and_mirroring},
      {"mirroring_window_closed", mirror, close_window, {MSG_VIDEO_STOP, secure::MSG_BYE}, true,
       Stall::file_and_mirroring},
      {"mirroring_closed_by_board", mirror,
       [](StalledBoardApp& s) {
         s.board->live().send(secure::MSG_MIRROR_CLOSED, {});
         frames_until(s, [&] { return !s.app->active->mirroring; });
       },
       {MSG_VIDEO_STOP}, false, Stall::file_and_mirroring},
      {"mirroring_with_sound_stop", mirror_with_sound,
       stop, {MSG_VIDEO_STOP}, false, Stall::file_and_mirroring},
      // The worker keeps capturing; its failure is taken by the next frames.
      {"mirroring_failed", mirror,
       [](StalledBoardApp& s) {
         s.screen.fail_next_acquire("kırık");
         frames_until(s, [&] { return !s.app->active->mirroring; });
       },
       {MSG_VIDEO_STOP}, false, Stall::file},
      {"sound_switch_off", mirror_with_sound,
       [](StalledBoardApp& s) {
         s.app->data.ayarlar.ses = false;  // what the switch stores before it asks for "sound"
         s.app->handle_action(action::SOUND);
       },
       {}, false, Stall::file_and_mirroring},

      // The mirroring worker is caught in the middle of one of its own frames.
      {"mid_frame_stop", mirror_noise, stop, {MSG_VIDEO_STOP}, false, Stall::mirroring_frame},
      {"mid_frame_restart", mirror_noise_then_pick, pick_the_other_screen, {MSG_VIDEO_STOP, MSG_VIDEO_FORMAT},
       false, Stall::mirroring_frame},
      {"mid_frame_disconnect", mirror_noise_then_expand, disconnect, {MSG_VIDEO_STOP, secure::MSG_BYE}, false,
       Stall::mirroring_frame},
      {"mid_frame_window_closed", mirror_noise, close_window, {MSG_VIDEO_STOP, secure::MSG_BYE}, true,
       Stall::mirroring_frame},
  };
  return actions;
}

}  // namespace testing_support
