// The connected board's actions, pressed on its screen frame by frame against
// the board simulator: what the board hears, what the App keeps and the
// window commands, in order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <future>
#include <map>

#include "board.h"
#include "log.h"
#include "main/app.h"
#include "main/screens/screens.h"
#include "random.h"
#include "secure/messages.h"
#include "platform/capture.h"
#include "support/eventually.h"
#include "support/fake_screen.h"
#include "support/headless_imgui.h"
#include "support/manual_clock.h"
#include "support/pulse_server.h"
#include "support/recording_input.h"
#include "support/served_codec.h"
#include "support/stalled_board.h"
#include "support/temp_dir.h"
#include "support/threads.h"

namespace {

using namespace std::chrono_literals;
using testing_support::eventually;
using testing_support::UiFixture;

// Runs a whole App against a board simulator on the loopback address and checks both ends: what
// the board received, and the App's state, screen and window commands. The fixtures build on one
// another through adjust(), which changes the options before the App is created: first a connected
// board, then a mirroring that streams, then sound and touch. The board, the workers and the file
// dialog run beside the test, so it waits with frames_until where frames must go on and with
// eventually where only another thread has to get there. The last suite repeats the window's
// actions while the board has stopped reading.
const std::vector<std::string> COMPACT_ON{"size 320x330", "above"};
// Leaving restores the normal window before setting the size. The tests compare these lists as
// they stand, so the order counts.
const std::vector<std::string> COMPACT_OFF{"normal", "size 1000x720"};

// The first list is taken by value and extended, which leaves the shared constants untouched.
std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The monitor at left 0 is the primary one. With a width of 640, monitors at 0 and 640 stand side
// by side.
MonitorInfo monitor(std::string name, std::int32_t left) {
  MonitorInfo m;
  m.name = std::move(name);
  m.left = left;
  m.width = 640;
  m.height = 480;
  m.primary = left == 0;
  return m;
}

// MSG_TIMER_STATUS as the board reads it.
struct TimerState {
  std::uint32_t total_ms, remaining_ms;
  bool running;
  friend bool operator==(const TimerState&, const TimerState&) = default;
  friend void PrintTo(const TimerState& s, std::ostream* out) {
    *out << s.total_ms << "/" << s.remaining_ms << (s.running ? " running" : " paused");
  }
};

// Reads four bytes, lowest first: 40 77 1B 00 in hex is 1'800'000. The caller makes sure that at +
// 3 is inside the payload. The top byte is cast before the shift because a promoted int would have
// its sign bit reached.
std::uint32_t u32_at(const secure::Bytes& bytes, std::size_t at) {
  return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

// A paired and connected App with two monitors, a clock moved by hand and a file dialog that the
// test answers. Members are destroyed in reverse order, so app goes first, while the board, the
// context and the clock it uses still exist.
class ConnectedApp : public testing::Test {
 protected:
  void SetUp() override {
    auto started = sim::Board::start({});
    ASSERT_TRUE(started) << started.error();
    board = std::move(*started);
    // Files sent to the board land here, where the tests read them back.
    board->live().set_file_folder(home.path() / "tahta");
    std::filesystem::create_directories(home.path() / "tahta");

    AppOptions options;
    // The App's time stands still until a test advances the clock, which makes timer values exact.
    options.now = clock.fn();
    options.discovery.broadcast_address = IpAddress::v4(127, 0, 0, 3);
    options.discovery.hotspot_address = IpAddress::v4(127, 0, 0, 3);
    options.link_timing.resume_pause = 20ms;
    // Reads desktop at each call, so a test plugs a monitor in or out by assigning to that member.
    options.list_monitors = [this] { return desktop; };
    // Runs before the App exists, as the options are moved into it. The file chooser is set
    // afterwards and would replace one set by a derived fixture.
    adjust(options);
    // Blocks its caller until answer_dialog is called. The App calls it away from the drawing, so
    // frames go on meanwhile.
    options.choose_files = [this](const std::string& title) {
      dialog_titles.push_back(title);
      ++dialogs_opened;  // after the title: a test that sees the count may read it
      return dialog_answer.get();
    };
    app = create_app(ctx, std::move(options));
    app->data.vedovizi.ad = "Nerin";
    // The per-frame logic runs before the drawing, so a frame already shows what the logic took
    // in. Some tests replace this with drawing alone.
    ui.draw_with([this] {
      app->logic();
      app->update();
    });
    connect();
  }

  void TearDown() override {
    // A dialog still waiting on the future would never return. The empty answer releases it before
    // the members are destroyed, and the flag prevents a second set_value, which would throw.
    if (!dialog_answered) answer_dialog({});
  }

  // For fixtures that change the options.
  virtual void adjust(AppOptions&) {}

  // As the program would have stored a board paired earlier.
  void connect() {
    sim::IssuedPairing pairing;
    random_bytes(pairing.pairing_id);
    random_bytes(pairing.secret.bytes);
    // The board has to know the pairing before the App connects with it; the same id and secret go
    // into the App's records below as hex text.
    board->add_pairing(pairing);
    Board stored;
    stored.id = hex_encode(board->config().id);
    stored.adresler = {"127.0.0.1"};
    stored.port = board->port();
    app->data.tahtalar.push_back(stored);
    app->keys.push_back(Key{stored.id, hex_encode(pairing.pairing_id), hex_encode(pairing.secret.span())});
    app->connect_saved_board(stored.id);
    ASSERT_TRUE(frames_until([&] { return ui.shows("Bağlı tahta"); }));
    // The App last looked at an empty desktop, and its clock stands still, so the new monitors are
    // fetched by hand.
    desktop = {monitor("Ekran 1", 0), monitor("Ekran 2", 640)};
    app->refresh_monitors();
    ui.run(3);  // measured rows settle
  }

  // Draws one frame before each check, so changes that the App takes in on a frame can arrive.
  // Waiting with eventually alone would leave the App standing.
  bool frames_until(const std::function<bool()>& done) {
    return eventually([&] {
      ui.run();
      return done();
    });
  }

  // Filters a copy of what the board has recorded so far, in the order of arrival; messages that
  // come later are not in it.
  std::vector<secure::Message> received(std::uint8_t kind) const {
    auto all = board->received();
    std::erase_if(all, [&](const secure::Message& m) { return m.kind != kind; });
    return all;
  }

  // The timer states the board has heard once it has heard `count`.
  std::vector<TimerState> timer_states(std::size_t count) {
    // Waits for at least count messages but returns all of them, so a comparison with a full list
    // also catches one too many.
    EXPECT_TRUE(eventually([&] { return received(secure::MSG_TIMER_STATUS).size() >= count; }));
    std::vector<TimerState> out;
    for (const auto& message : received(secure::MSG_TIMER_STATUS)) {
      // The layout is one byte, the total at offset 1, the time left at 5 and the running flag at
      // 9: 1 + 4 + 4 + 1 = 10 bytes.
      EXPECT_EQ(message.payload.size(), 10u);
      EXPECT_EQ(message.payload[0], 1);
      out.push_back({u32_at(message.payload, 1), u32_at(message.payload, 5), message.payload[9] == 1});
    }
    return out;
  }

  // May be called once per test, since a promise takes a single value. The answer may come before
  // the dialog asks for it; the future then returns at once.
  void answer_dialog(FileChoice choice) {
    dialog_answered = true;
    dialog_promise.set_value(std::move(choice));
  }

  testing_support::TempDir home;
  // Stored data goes into the temporary directory, so load_data reads what this test saved. It
  // uses home, which therefore has to be declared before it.
  testing_support::ScopedEnv config{"XDG_CONFIG_HOME", (home.path() / "config").string()};
  // Without a display the real screen capture cannot open, which the failed mirroring test relies
  // on.
  testing_support::ScopedEnv display{"DISPLAY", std::nullopt};
  testing_support::ManualClock clock;
  std::vector<MonitorInfo> desktop;  // the desktop's monitors as the application lists them
  std::unique_ptr<sim::Board> board;  // outlives the application
  std::shared_ptr<testing_support::HeadlessUiContext> ctx = std::make_shared<testing_support::HeadlessUiContext>();
  std::promise<FileChoice> dialog_promise;
  // A shared future can be read more than once, so a second dialog would get the same answer and
  // not throw.
  std::shared_future<FileChoice> dialog_answer = dialog_promise.get_future().share();
  bool dialog_answered = false;
  // Atomic because the dialog's thread counts while the test's thread reads.
  std::atomic<int> dialogs_opened{0};
  std::vector<std::string> dialog_titles;  // written before the answer is awaited
  UiFixture ui{{}, {1000, 1600}};
  std::unique_ptr<App> app;
};

TEST_F(ConnectedApp, AFailedMirroringLeavesTheCompactViewWithItsNotice) {
  ui.click("🖥  Ekranı yansıt");
  // The worker cannot capture here (no display): it fails, and the next
  // frame takes the window back.
  ASSERT_TRUE(frames_until([&] { return app->notice.has_value(); }));
  EXPECT_TRUE(app->notice->text.starts_with("Yansıtma durdu: ")) << app->notice->text;
  EXPECT_TRUE(app->notice->is_error);
  EXPECT_FALSE(app->active->mirroring);
  EXPECT_FALSE(app->compact_view);
  // The compact view was entered by the press and left again by the failure, once each.
  EXPECT_EQ(ctx->window_commands, joined(COMPACT_ON, COMPACT_OFF));
  ui.run(2);
  EXPECT_TRUE(ui.shows("Yansıtma kapalı"));
  EXPECT_TRUE(ui.control("🖥  Ekranı yansıt"));
}

// Starting again while compact sends no window command, whereas a restart ends the mirroring first
// and so leaves the compact view and enters it again. Stopping twice and an unknown action change
// nothing.
TEST_F(ConnectedApp, MirroringActionsKeepTheWindowCommandsInOrder) {
  struct Step {
    std::string_view action;
    bool mirroring, compact;
    std::vector<std::string> commands;  // sent by this step
  };
  // Carried out without a frame between them, while the handle stands.
  for (const Step& step : {
           Step{"mirror", true, true, COMPACT_ON},
           Step{"mirror", true, true, {}},  // replaced, still compact
           Step{"restart", true, true, joined(COMPACT_OFF, COMPACT_ON)},
           Step{"stop", false, false, COMPACT_OFF},
           Step{"stop", false, false, {}},
           Step{"unknown", false, false, {}},
       }) {
    // Cleared before each step, so the comparison covers that step's commands alone.
    ctx->window_commands.clear();
    app->handle_action(step.action);
    EXPECT_EQ(app->active->mirroring.has_value(), step.mirroring) << step.action;
    EXPECT_EQ(app->compact_view, step.compact) << step.action;
    EXPECT_EQ(ctx->window_commands, step.commands) << step.action;
  }
}

// The same action pauses and resumes: live becomes paused and paused becomes live. Without a
// mirroring it does nothing and does not start one.
TEST_F(ConnectedApp, PauseSwapsTheStateByteOfAMirroringOnly) {
  app->handle_action(action::PAUSE);
  EXPECT_FALSE(app->active->mirroring) << "nothing to pause";
  app->start_mirroring();
  ASSERT_TRUE(app->active->mirroring);
  app->handle_action(action::PAUSE);
  EXPECT_EQ(app->active->mirroring->state(), MIRROR_PAUSED);
  app->handle_action(action::PAUSE);
  EXPECT_EQ(app->active->mirroring->state(), MIRROR_LIVE);
}

// The list is emptied in the App itself and no frame follows that could fill it again. The check
// for a monitor comes before the window changes, so not a single command is sent.
TEST_F(ConnectedApp, MirroringWithoutAMonitorOnlySaysSo) {
  app->monitors.clear();
  app->handle_action(action::MIRROR);
  ASSERT_TRUE(app->notice);
  EXPECT_EQ(app->notice->text, "Yansıtılacak ekran bulunamadı.");
  EXPECT_FALSE(app->active->mirroring);
  EXPECT_FALSE(app->compact_view);
  EXPECT_TRUE(ctx->window_commands.empty());
}

// A projector plugged in or out during the lesson: the picker shows the
// desktop's monitors within a second, the choice staying on its monitor.
TEST_F(ConnectedApp, ThePickerFollowsMonitorsPluggedInAndOut) {
  auto named = [](MonitorInfo m, std::string id) {
    m.id = std::move(id);
    return m;
  };
  // The id is what stays with a monitor; its name, position and place in the list may change from
  // one look to the next.
  const MonitorInfo laptop = named(monitor("Ekran 1", 0), "eDP-1");
  desktop = {laptop};
  clock.advance(MONITOR_LOOK_INTERVAL);
  ui.run(3);
  // With a single monitor there is nothing to choose, so the picker is not drawn.
  ASSERT_FALSE(ui.shows("Yansıtılacak ekran:"));

  const MonitorInfo projector = named(monitor("Ekran 2", 640), "HDMI-1");
  desktop = {laptop, projector};
  // The clock has not moved since the last look, so this frame must keep the old list.
  ui.run();
  EXPECT_EQ(app->monitors.size(), 1u) << "looked again before its second";
  clock.advance(MONITOR_LOOK_INTERVAL);
  ui.run(3);
  EXPECT_EQ(app->monitors, desktop);
  EXPECT_TRUE(ui.shows("Yansıtılacak ekran:"));
  app->selected_monitor = 1;

  // Another comes, listed before the chosen one, then the chosen one goes.
  const MonitorInfo panel = named(monitor("Ekran 2", 1280), "DP-2");
  // The chosen HDMI-1 moves from index 1 to 2 and is now called "Ekran 3", while the new monitor
  // carries its old name. Following the index or the name would select the wrong screen.
  desktop = {laptop, panel, named(monitor("Ekran 3", 640), "HDMI-1")};
  clock.advance(MONITOR_LOOK_INTERVAL);
  ui.run(3);
  EXPECT_EQ(app->selected_monitor, 2u);
  EXPECT_TRUE(ui.shows(screens::monitor_entry_text(desktop[2])));
  desktop = {laptop, panel};
  clock.advance(MONITOR_LOOK_INTERVAL);
  ui.run(3);
  // The chosen monitor is gone, so the choice falls back to the first entry, even though index 1
  // exists as well.
  EXPECT_EQ(app->selected_monitor, 0u);
  EXPECT_TRUE(ui.shows(screens::monitor_entry_text(laptop)));
}

TEST_F(ConnectedApp, ExpandLeavesTheCompactViewButNotTheMirroring) {
  app->start_mirroring();
  // Frames without the per-frame logic, so the mirroring stands whatever its worker does.
  ui.draw_with([this] { app->update(); });
  ui.run(3);
  EXPECT_TRUE(ui.shows("Ekran tahtaya yansıtılıyor"));
  // Drops the commands sent when the mirroring started, leaving only those of the button.
  ctx->window_commands.clear();
  ui.click("Büyüt");
  EXPECT_FALSE(app->compact_view);
  EXPECT_TRUE(app->active->mirroring);
  EXPECT_EQ(ctx->window_commands, COMPACT_OFF);
  EXPECT_TRUE(ui.shows("Bağlı tahta"));
}

TEST_F(ConnectedApp, BoardClosingItsMirroredViewLeavesTheCompactView) {
  // The flag is set by hand without a mirroring, so the board's message alone has to end the
  // compact view. No command for entering was sent, hence only the leaving ones are expected
  // below.
  app->compact_view = true;
  ASSERT_TRUE(board->live().send(secure::MSG_MIRROR_CLOSED, {}));
  ASSERT_TRUE(frames_until([&] { return !app->compact_view; }));
  EXPECT_EQ(ctx->window_commands, COMPACT_OFF);
  EXPECT_FALSE(app->notice);
}

// Each press is checked against the total and the time left that the board receives. Starting,
// adding, pausing and resuming all send one state, so the list also counts the messages.
TEST_F(ConnectedApp, TheTimerAsTheBoardHearsIt) {
  app->data.ayarlar.sayac_sn = 1800;  // 30 minutes
  ui.run();
  ui.click("Sayacı başlat");
  // Read back from the stored file and not from the App's memory.
  EXPECT_EQ(load_data().ayarlar.sayac_sn, 1800u) << "the start saves the duration";
  EXPECT_TRUE(ui.shows("30:00"));
  clock.advance(10s);
  ui.click("+1 dk");  // running: the deadline moves
  clock.advance(5s);
  ui.click("Duraklat");
  ui.click("+1 dk");  // paused: the time left grows
  ui.run();
  EXPECT_TRUE(ui.shows("Duraklatıldı"));
  EXPECT_TRUE(ui.shows("31:45"));
  ui.click("Devam");
  // In milliseconds: 1'800'000 less 10 s plus a minute is 1'850'000; 5 s later the pause keeps
  // 1'845'000, and another minute gives 1'905'000, shown as 31:45. Both additions raise the total
  // as well, to 1'920'000.
  EXPECT_EQ(timer_states(5), (std::vector<TimerState>{
                                 {1'800'000, 1'800'000, true},
                                 {1'860'000, 1'850'000, true},
                                 {1'860'000, 1'845'000, false},
                                 {1'920'000, 1'905'000, false},
                                 {1'920'000, 1'905'000, true},
                             }));

  // Past the deadline a pause keeps nothing left; the stop sends a zero total.
  clock.advance(1905s + 1ms);
  // The timer was resumed with 1905 s left and the clock is now 1 ms past that, so the remainder
  // is held at 0 and does not wrap around as an unsigned value.
  app->handle_action(action::TIMER_PAUSE);
  // Gives the paused timer a deadline again, so the stop message has a time left of 20 s and a
  // running byte to report beside its zero total.
  app->active->timer.deadline = clock.fn()() + 20s;
  app->handle_action(action::TIMER_STOP);
  EXPECT_FALSE(app->active->timer.shown);
  auto states = timer_states(7);
  ASSERT_EQ(states.size(), 7u);
  EXPECT_EQ(states[5], (TimerState{1'920'000, 0, false}));
  EXPECT_EQ(states[6], (TimerState{0, 20'000, true})) << "the running byte stays while a deadline is set";
  ui.run(2);
  EXPECT_TRUE(ui.control("Sayacı başlat"));
}

TEST_F(ConnectedApp, StartingTheTimerUnconnectedSavesTheDurationAndSendsNothing) {
  app->disconnect_board();
  // The board records on its own thread: the goodbye is the last it hears.
  ASSERT_TRUE(eventually([&] { return !received(secure::MSG_BYE).empty(); }));
  // Counted after the goodbye has arrived, so messages still on their way cannot raise the number
  // later.
  std::size_t heard = board->received().size();
  app->data.ayarlar.sayac_sn = 300;
  app->handle_action(action::TIMER_START);
  EXPECT_EQ(load_data().ayarlar.sayac_sn, 300u);
  EXPECT_EQ(board->received().size(), heard);
}

TEST_F(ConnectedApp, ChosenFilesAreSentWhileTheWindowGoesOnDrawing) {
  testing_support::write_file(home.path() / "ders.pdf", "pdf");
  testing_support::write_file(home.path() / "resim.png", "png!");
  ui.click("Dosya seç");
  // Waits until the dialog is really open, otherwise the second press could come before the first
  // had taken effect.
  ASSERT_TRUE(eventually([&] { return dialogs_opened.load() == 1; }));
  // The dialog is open: frames go on, a second press opens no other.
  ui.click("Sonraki  ▶");
  ui.click("Dosya seç");
  // The board hears a command pressed while the dialog is open, which shows that the window is not
  // blocked by it.
  ASSERT_TRUE(eventually([&] { return !received(secure::MSG_PRESENTATION).empty(); }));
  EXPECT_EQ(dialogs_opened.load(), 1);
  EXPECT_EQ(dialog_titles, std::vector<std::string>{"Tahtaya gönderilecek dosyalar"});

  answer_dialog(std::vector<std::filesystem::path>{home.path() / "ders.pdf", home.path() / "resim.png"});
  // Two marks, one for each file, mean that both transfers have been confirmed, so the files can
  // be read from the board's folder.
  ASSERT_TRUE(frames_until([&] {
    auto shown = ui.shown_texts();
    return std::ranges::count(shown, "Tahtada ✓") == 2;
  }));
  EXPECT_EQ(testing_support::read_file(home.path() / "tahta" / "ders.pdf"), "pdf");
  EXPECT_EQ(testing_support::read_file(home.path() / "tahta" / "resim.png"), "png!");
  auto begins = received(secure::MSG_FILE_BEGIN);
  ASSERT_EQ(begins.size(), 2u);
  auto files = board->live().received_files();
  ASSERT_EQ(files.size(), 2u);
  // The files are sent in the order they were chosen, although the window lists the newest at the
  // top.
  EXPECT_EQ(files[0].name, "ders.pdf");
  EXPECT_EQ(files[1].name, "resim.png");
  const gorunum::DrawnText* newest = ui.find_text("resim.png");
  const gorunum::DrawnText* older = ui.find_text("ders.pdf");
  ASSERT_TRUE(newest && older);
  EXPECT_LT(newest->min.y, older->min.y) << "newest first";
  EXPECT_FALSE(app->notice);
}

TEST_F(ConnectedApp, ADialogThatCannotOpenSaysWhy) {
  ui.click("Dosya seç");
  // The chooser returns either paths or an error text; the text ends up behind the window's own
  // words in the notice.
  answer_dialog(std::unexpected(std::string("ekrana bağlanılamadı")));
  ASSERT_TRUE(frames_until([&] { return app->notice.has_value(); }));
  EXPECT_EQ(app->notice->text, "Dosya seçme penceresi açılamadı: ekrana bağlanılamadı");
  EXPECT_TRUE(dosya::transfers_snapshot(app->active->files).empty());
}

TEST_F(ConnectedApp, FilesChosenForABoardThatWentAreNotSent) {
  ui.click("Dosya seç");
  ASSERT_TRUE(eventually([&] { return dialogs_opened.load() == 1; }));
  // The board record goes away while the dialog is still open, so the answer comes back to an App
  // without a board.
  ui.click("Bağlantıyı kes");
  testing_support::write_file(home.path() / "ders.pdf", "pdf");
  answer_dialog(std::vector<std::filesystem::path>{home.path() / "ders.pdf"});
  ASSERT_TRUE(frames_until([&] { return app->notice.has_value(); }));
  EXPECT_EQ(app->notice->text, "Dosya göndermek için önce bir tahtaya bağlanın.");
  // Choosing the files must neither send them nor fail silently: the notice above is the only
  // result.
  EXPECT_TRUE(received(secure::MSG_FILE_BEGIN).empty());
}

TEST_F(ConnectedApp, DisconnectPressedInAFrameEndsTheBoardAfterDrawing) {
  // The rename field is drawn above the button and the shutdown item beside
  // it: both belong to the board record the press ends.
  app->active->rename_input = "yeni";
  ui.run(2);
  ui.click("Bağlantıyı kes");
  EXPECT_FALSE(app->active);
  // The record is gone at once, but the goodbye reaches the board on another thread, so it has to
  // be waited for.
  ASSERT_TRUE(eventually([&] { return !received(secure::MSG_BYE).empty(); }));
  ui.run(2);
  EXPECT_TRUE(ui.shows("Hoş geldiniz, Nerin"));
  EXPECT_FALSE(app->notice);
  // Without a board the compact view is never drawn, even when the flag is set.
  app->compact_view = true;
  ui.run(2);
  EXPECT_TRUE(ui.shows("Hoş geldiniz, Nerin"));
}

TEST_F(ConnectedApp, SwitchesAndThePresentationRemoteTalkToTheBoard) {
  auto toggles = ui.controls("toggle");
  ASSERT_EQ(toggles.size(), 2u);
  ui.click_control(*toggles[0]);
  // Looked up again, because the first click has run frames that drew new controls.
  ui.click_control(*ui.controls("toggle")[1]);
  Data stored = load_data();
  EXPECT_FALSE(stored.ayarlar.kontrol);
  EXPECT_FALSE(stored.ayarlar.ses);
  for (const char* label : {"Sonraki  ▶", "◀  Önceki", "Karart"}) ui.click(label);
  ASSERT_TRUE(eventually([&] { return received(secure::MSG_PRESENTATION).size() == 3; }));
  std::vector<secure::Bytes> commands;
  for (const auto& message : received(secure::MSG_PRESENTATION)) commands.push_back(message.payload);
  // The payloads are compared in the order of the presses, so swapped buttons would fail even with
  // the right number of messages.
  EXPECT_EQ(commands, (std::vector<secure::Bytes>{{1}, {2}, {5}}));
  auto touch = received(secure::MSG_TOUCH_CONTROL);
  ASSERT_EQ(touch.size(), 2u) << "on connecting, then the switch";
  EXPECT_EQ(touch[1].payload, secure::Bytes{0});
}

TEST_F(ConnectedApp, TheCardShowsAReconnectingLink) {
  // Set before the connection is dropped: the resume pause is only 20 ms, and a resume that
  // succeeded at once could end the state before a frame showed it.
  board->live().refuse_resumes(2, 100);  // busy: keeps trying
  board->drop_connections();
  ASSERT_TRUE(frames_until([&] { return ui.shows("Bağlantı koptu, yeniden bağlanılıyor…"); }));
}

// ---- with a mirroring that streams ----

// Notes an open made while another duplication of the screen was alive.
struct Overlap {
  // Counts the duplications open now, while seen stays true once two have overlapped. Both are
  // atomic because mirroring workers open and close screens on their own threads.
  std::atomic<int> alive{0};
  std::atomic<bool> seen{false};
};

// Passes each call on to the real duplication and lowers the count when it is destroyed. The count
// is raised by the opener in StreamingApp and not in the constructor, so objects made elsewhere
// would unbalance it.
class CountedDuplication final : public platform::ScreenDuplication {
 public:
  CountedDuplication(std::unique_ptr<platform::ScreenDuplication> inner, std::shared_ptr<Overlap> overlap)
      : inner_(std::move(inner)), overlap_(std::move(overlap)) {}
  ~CountedDuplication() override { --overlap_->alive; }
  std::uint32_t width() const override { return inner_->width(); }
  std::uint32_t height() const override { return inner_->height(); }
  std::expected<platform::DuplicationFrame, platform::DuplicationError> acquire_next_frame(
      std::chrono::milliseconds timeout) override {
    return inner_->acquire_next_frame(timeout);
  }
  std::expected<platform::ScreenImage, std::string> read_image() override { return inner_->read_image(); }

 private:
  std::unique_ptr<platform::ScreenDuplication> inner_;
  std::shared_ptr<Overlap> overlap_;
};

// A still screen of the test's own and the system's OpenH264.
class StreamingApp : public ConnectedApp {
 protected:
  void adjust(AppOptions& options) override {
    codec.install();
    // The mirroring has a clock of its own, so advancing the App's clock for a timer does not move
    // the screen capture.
    options.mirroring.now = screen_clock.fn();
    options.mirroring.codec = codec.source();
    // The opener and the counter are captured by value, so the callback holds its own share of the
    // counter and does not refer to the fixture.
    options.mirroring.open_screen = [open = screen.opener(), overlap = overlap](const MonitorInfo& monitor)
        -> std::expected<std::unique_ptr<platform::ScreenDuplication>, platform::DuplicationError> {
      auto opened = open(monitor);
      // A failed open is returned before the counting, since no duplication exists that would
      // lower the count again.
      if (!opened) return opened;
      // fetch_add returns the old value: 0 for the first open, 1 if another duplication is still
      // alive, which marks an overlap.
      if (overlap->alive.fetch_add(1) > 0) overlap->seen = true;
      return std::make_unique<CountedDuplication>(std::move(*opened), overlap);
    };
  }

  // Format, stop and state messages in the order heard. Video packets are left out because their
  // number varies from run to run.
  std::vector<std::uint8_t> video_kinds() const {
    std::vector<std::uint8_t> out;
    for (const auto& message : board->received())
      if (message.kind == secure::MSG_VIDEO_FORMAT || message.kind == secure::MSG_VIDEO_STOP ||
          message.kind == secure::MSG_VIDEO_STATE)
        out.push_back(message.kind);
    return out;
  }
  // True once the worker runs and the board has a packet. Received packets add up over the test,
  // so after a replacement those of the old stream already satisfy the second part.
  bool streaming() const {
    return app->active && app->active->mirroring &&
           mirroring_status(*app->active->mirroring).kind == MirroringStatus::Running &&
           !received(secure::MSG_VIDEO_PACKET).empty();
  }

  testing_support::ServedCodec codec;
  // Declared before screen, which is constructed with it.
  testing_support::ManualClock screen_clock;
  testing_support::FakeScreen screen{screen_clock, 64, 48};
  std::shared_ptr<Overlap> overlap = std::make_shared<Overlap>();
};

TEST_F(StreamingApp, TheBoardGetsTheStreamAndItsPauseAndTheCardFollows) {
  ui.click("🖥  Ekranı yansıt");
  ASSERT_TRUE(frames_until([&] { return streaming(); }));
  EXPECT_TRUE(ui.shows("Ekran tahtaya yansıtılıyor"));
  ui.click("⏸  Paylaşımı durdur");
  ASSERT_TRUE(frames_until([&] { return ui.shows("Görüntü durduruldu (tahtada son kare)"); }));
  // Each press waits for its message before the next, so the two state messages cannot be confused
  // in the order checked below.
  ASSERT_TRUE(eventually([&] { return received(secure::MSG_VIDEO_STATE).size() == 1; }));
  ui.click("▶  Devam ettir");
  ASSERT_TRUE(eventually([&] { return received(secure::MSG_VIDEO_STATE).size() == 2; }));
  ui.click("■ Bitir");
  ASSERT_TRUE(frames_until([&] { return !received(secure::MSG_VIDEO_STOP).empty(); }));
  EXPECT_FALSE(app->active->mirroring);
  EXPECT_EQ(video_kinds(), (std::vector<std::uint8_t>{secure::MSG_VIDEO_FORMAT, secure::MSG_VIDEO_STATE,
                                                      secure::MSG_VIDEO_STATE, secure::MSG_VIDEO_STOP}));
  auto states = received(secure::MSG_VIDEO_STATE);
  ASSERT_EQ(states.size(), 2u);
  EXPECT_EQ(states[0].payload[0], MIRROR_PAUSED);
  EXPECT_EQ(states[1].payload[0], MIRROR_LIVE);
  // Pausing and resuming leave the window alone; only the start and the end change it.
  EXPECT_EQ(ctx->window_commands, joined(COMPACT_ON, COMPACT_OFF));
  EXPECT_FALSE(app->notice);
}

struct ReplaceCase {
  const char* name;
  bool by_screen_picker;  // else "mirror" again
  friend void PrintTo(const ReplaceCase& c, std::ostream* out) { *out << c.name; }
};

class ReplacedMirroring : public StreamingApp, public testing::WithParamInterface<ReplaceCase> {};

TEST_P(ReplacedMirroring, TheOldStreamEndsBeforeTheNewOneStarts) {
  app->start_mirroring();
  ASSERT_TRUE(frames_until([&] { return streaming(); }));
  if (GetParam().by_screen_picker) {
    // The screen picker is not in the compact view, so the window is expanded first. The next
    // click opens the list on the current monitor and the one after chooses the other.
    ui.click("Büyüt");
    ui.click("Ekran 1 (640×480) · ana ekran");
    ui.click("Ekran 2 (640×480)");
  } else {
    app->handle_action(action::MIRROR);
  }
  ASSERT_TRUE(frames_until([&] { return received(secure::MSG_VIDEO_FORMAT).size() == 2; }));
  // The stop lies between the two formats. A new stream started before the old one had ended would
  // show up as two formats in a row.
  EXPECT_EQ(video_kinds(), (std::vector<std::uint8_t>{secure::MSG_VIDEO_FORMAT, secure::MSG_VIDEO_STOP,
                                                      secure::MSG_VIDEO_FORMAT}));
  EXPECT_FALSE(overlap->seen) << "the new worker opened the screen while the old one still had it";
  // The picker case had left the compact view by hand, so the replacement has to have entered it
  // again.
  EXPECT_TRUE(app->compact_view);
  ScreenRect mirrored = app->screen_rect->get();
  // Touches are placed by this rectangle, so it has to move along with the mirrored screen.
  EXPECT_EQ(mirrored.left, GetParam().by_screen_picker ? 640 : 0) << "the screen mirrored now";
}

INSTANTIATE_TEST_SUITE_P(Ways, ReplacedMirroring,
                         testing::Values(ReplaceCase{"mirror_again", false}, ReplaceCase{"another_screen", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(StreamingApp, TheBoardClosingItsViewStopsTheMirroringQuietly) {
  app->start_mirroring();
  ASSERT_TRUE(frames_until([&] { return streaming(); }));
  ASSERT_TRUE(board->live().send(secure::MSG_MIRROR_CLOSED, {}));
  ASSERT_TRUE(frames_until([&] { return !app->active->mirroring; }));
  EXPECT_FALSE(app->compact_view);
  EXPECT_FALSE(app->notice);
  // The board still gets the stop, although it was the one that closed the view.
  ASSERT_TRUE(eventually([&] { return !received(secure::MSG_VIDEO_STOP).empty(); }));
}

TEST_F(StreamingApp, AResumedLinkGetsNoVideoStopWhileMirroring) {
  app->start_mirroring();
  ASSERT_TRUE(frames_until([&] { return streaming(); }));
  board->drop_connections();
  // The second format message shows that the stream has started anew on the resumed link.
  ASSERT_TRUE(frames_until([&] { return received(secure::MSG_VIDEO_FORMAT).size() == 2; }));
  // A few more frames give the per-frame logic the chance to send a wrong stop before its absence
  // is checked.
  ui.run(3);
  EXPECT_TRUE(received(secure::MSG_VIDEO_STOP).empty()) << "the stream starts over by itself";
}

// ---- the PC's sound and the board's touches while mirroring ----

std::vector<std::uint8_t> touch_payload(std::uint8_t kind, float x, float y) {
  // The kind, a zero byte and two floats of four bytes each, 10 bytes in all.
  std::vector<std::uint8_t> out{kind, 0};
  for (float v : {x, y}) {
    std::uint32_t bits;
    // Copies the bits of the float, which a cast of the value would not keep. 0.5 has the bits
    // 3F000000 and goes out lowest byte first, as 00 00 00 3F.
    std::memcpy(&bits, &v, 4);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
  }
  return out;
}

// A sound server of the test's own beside the streaming mirroring, the touch
// worker on recording devices (mouse mode) and key chords written down.
class SoundAndTouchApp : public StreamingApp {
 protected:
  void adjust(AppOptions& options) override {
    // The base goes first, as it supplies the screen and codec without which there would be no
    // stream to add sound to.
    StreamingApp::adjust(options);
    auto started = testing_support::PulseServer::start({});
    ASSERT_TRUE(started) << started.error();
    sound = std::move(*started);
    options.touch.devices = testing_support::recording_devices(input, false);
    // Chords are counted and not played, so the count can serve as a marker for messages already
    // dispatched.
    options.send_key_chord = [this](const std::vector<std::uint16_t>&) { ++chords; };
  }

  bool no_sound_sender() {
    // Counts the threads of this name in the whole process. Stopping is waited for, because the
    // thread may end shortly after its handle is gone.
    return eventually([] { return testing_support::threads_named("ses-gonder") == 0; });
  }
  // Every message the board sent before this one has been dispatched once its chord was played.
  void board_messages_handled() {
    // Read before sending, so an earlier chord cannot pass for this one. The proof rests on the
    // messages being dispatched in the order the board sent them.
    int before = chords.load();
    std::uint8_t command = 1;
    ASSERT_TRUE(board->live().send(secure::MSG_KEY_COMMAND, std::span(&command, 1)));
    ASSERT_TRUE(frames_until([&] { return chords.load() > before; }));
  }
  bool forwarding() const {
    // The link is shared with other threads, so its sender is looked at under the lock. The caller
    // makes sure that a board is active.
    std::lock_guard guard(app->active->link->touch_lock);
    return app->active->link->touch_sender.has_value();
  }

  std::unique_ptr<testing_support::PulseServer> sound;
  std::shared_ptr<testing_support::InputRecording> input = std::make_shared<testing_support::InputRecording>();
  std::atomic<int> chords{0};
};

// Sound needs both a mirroring and the setting. The test takes away each in turn and checks the
// handle in the App as well as the sender thread, which could outlive it.
TEST_F(SoundAndTouchApp, SoundFollowsTheMirroringAndTheSoundSwitch) {
  app->start_mirroring();
  ASSERT_TRUE(app->active->audio) << "the sound setting is on";
  ASSERT_TRUE(eventually([&] { return !received(secure::MSG_AUDIO).empty(); }));

  app->data.ayarlar.ses = false;  // what the switch stores before it asks for "sound"
  app->handle_action(action::SOUND);
  EXPECT_FALSE(app->active->audio);
  EXPECT_TRUE(no_sound_sender());

  app->data.ayarlar.ses = true;
  app->handle_action(action::SOUND);
  ASSERT_TRUE(app->active->audio);
  auto heard = received(secure::MSG_AUDIO).size();
  // The board already holds earlier sound messages, so only a growing number shows that the switch
  // brought the sound back.
  EXPECT_TRUE(eventually([&] { return received(secure::MSG_AUDIO).size() > heard; }));

  app->handle_action(action::STOP);
  EXPECT_FALSE(app->active->mirroring);
  EXPECT_FALSE(app->active->audio);
  EXPECT_TRUE(no_sound_sender());

  // With the setting off, mirroring starts without sound, and "sound" needs a mirroring.
  app->data.ayarlar.ses = false;
  app->start_mirroring();
  EXPECT_FALSE(app->active->audio);
  app->handle_action(action::STOP);
  app->data.ayarlar.ses = true;
  app->handle_action(action::SOUND);
  EXPECT_FALSE(app->active->audio);
}

TEST_F(SoundAndTouchApp, DisconnectingStopsTheSound) {
  app->start_mirroring();
  ASSERT_TRUE(app->active->audio);
  app->handle_action(action::DISCONNECT);
  EXPECT_FALSE(app->active);
  // The handle went with the board record, so the thread is the only thing left to look at.
  EXPECT_TRUE(no_sound_sender());
}

TEST_F(SoundAndTouchApp, SoundThatCannotStartIsLoggedOnceAndTheMirroringGoesOn) {
  logging::ScopedCapture log{logging::Level::warn};
  // Counts the matching lines, since a mere search could not tell one warning from two.
  auto sound_lines = [&] {
    auto lines = log.lines();
    return std::count_if(lines.begin(), lines.end(),
                         [](const std::string& line) { return line.find("Ses yakalanamadı: ") != std::string::npos; });
  };
  // Stops the server before the mirroring starts, so the very first try already finds no sound
  // output.
  sound.reset();  // no server any more
  app->start_mirroring();
  EXPECT_FALSE(app->active->audio);
  EXPECT_TRUE(log.contains("Ses yakalanamadı: ses çıkışı bulunamadı"));
  app->handle_action(action::SOUND);  // the switch's own try is silent
  EXPECT_FALSE(app->active->audio);
  EXPECT_EQ(sound_lines(), 1) << log.joined();
  EXPECT_TRUE(frames_until([&] { return streaming(); }));
}

TEST_F(SoundAndTouchApp, TouchesArePlayedOnlyWhileMirroringWithTheTouchSettingOn) {
  // Not mirroring: the board's touch goes nowhere.
  ASSERT_TRUE(board->live().send(secure::MSG_TOUCH, touch_payload(0, 0.5f, 0.5f)));
  // That a touch was ignored can only be checked once it has surely been dispatched, so a later
  // message is waited for first.
  board_messages_handled();
  ASSERT_TRUE(input->saw("open touch for 5"));
  EXPECT_EQ(input->lines(), (std::vector<std::string>{"open touch for 5"}));

  app->start_mirroring();
  // Forwarding follows the setting and the mirroring through the per-frame logic, so frames are
  // needed before it can be relied on.
  ASSERT_TRUE(frames_until([&] { return streaming() && app->active->touch_forwarding; }));
  EXPECT_TRUE(forwarding());
  // On "Ekran 1", 640 x 480 at 0,0: x = 1 is its last column.
  ASSERT_TRUE(board->live().send(secure::MSG_TOUCH, touch_payload(0, 1.0f, 0.5f)));
  EXPECT_TRUE(input->saw("left down"));
  // x = 1.0 times 640 would be column 640, one past the screen, and is held at 639; y = 0.5 times
  // 480 gives 240.
  EXPECT_EQ(input->lines(), (std::vector<std::string>{"open touch for 5", "cursor 639,240", "left down"}));

  app->data.ayarlar.kontrol = false;
  ASSERT_TRUE(frames_until([&] { return !app->active->touch_forwarding; }));
  EXPECT_FALSE(forwarding());
  ASSERT_TRUE(board->live().send(secure::MSG_TOUCH, touch_payload(2, 0.0f, 0.0f)));
  board_messages_handled();
  // Still the three lines from before: with the setting off, neither the movement nor the release
  // reached the devices.
  EXPECT_EQ(input->lines().size(), 3u) << "the up was not played";

  app->data.ayarlar.kontrol = true;
  ASSERT_TRUE(frames_until([&] { return app->active->touch_forwarding; }));
  ASSERT_TRUE(board->live().send(secure::MSG_TOUCH, touch_payload(2, 0.0f, 0.0f)));
  EXPECT_TRUE(input->saw("left up"));

  app->handle_action(action::STOP);
  ASSERT_TRUE(frames_until([&] { return !app->active->touch_forwarding; }));
  EXPECT_FALSE(forwarding());
}

// ---- a board that stops reading in the middle of a large file ----

// Every action of the window that talks to the board returns at once while
// the file worker's write waits on the stalled board, or a mirroring waits
// behind it or is caught in its own frame, and the window goes on drawing;
// once the board reads again it gets what the action sent, in order, on the
// same connection.
class ActionOnAStalledBoard : public testing::TestWithParam<std::size_t> {};

// Whether `want` comes in this order within `all`.
bool in_order(const std::vector<std::uint8_t>& all, const std::vector<std::uint8_t>& want) {
  // Searches for each wanted kind from the place after the last match, so other kinds may lie
  // between. {1, 3, 2} contains {1, 2} in order but not {2, 1}.
  auto at = all.begin();
  for (auto kind : want) {
    at = std::find(at, all.end(), kind);
    if (at == all.end()) return false;
    // Steps past the match, so a kind wanted twice has to occur twice.
    ++at;
  }
  return true;
}

// Prepares the App, stalls the board, then times the action and the frames after it. When the
// board reads again, it has to hear what the action sent, in order and without a new connection.
TEST_P(ActionOnAStalledBoard, ReturnsLongBeforeTheWriteTimeOut) {
  const auto& action = testing_support::window_actions().at(GetParam());
  auto started = testing_support::StalledBoardApp::start();
  ASSERT_TRUE(started) << started.error();
  auto& s = **started;
  action.prepare(s);
  // A failed ASSERT inside prepare returns from that function only, so the test has to stop here
  // by itself.
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(s.stall(action.stall));
  // What the board hears from here on comes from the action.
  std::map<std::uint8_t, std::uint64_t> before;
  // The same kinds may have been heard during the preparation, so later checks look for an
  // increase and not for a mere presence.
  for (auto kind : action.heard) before[kind] = s.heard(kind);
  // Marks the end of what was heard so far; the order is checked only in the part after it.
  const std::size_t mark = s.kinds_heard().size();

  auto t0 = std::chrono::steady_clock::now();
  action.act(s);
  // After an action that ends the App there is nothing left to draw.
  if (!action.ends_app) s.ui.run(2);  // the window keeps drawing
  auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_LT(took, 2s) << "the window waited for the stalled board";
  // Without this the short time would prove nothing, as the board might have started reading again
  // in the meantime.
  EXPECT_TRUE(s.still_stalled(action.stall)) << "the board was stalled throughout";

  s.read_again();
  for (auto kind : action.heard)
    EXPECT_TRUE(eventually([&] { return s.heard(kind) > before[kind]; })) << "kind " << int(kind);
  auto heard = s.kinds_heard();
  EXPECT_TRUE(in_order({heard.begin() + static_cast<std::ptrdiff_t>(mark), heard.end()}, action.heard));
  if (action.ends_app) {
    // The goodbyes outlast the App, so they are given time to finish before the board goes away.
    EXPECT_TRUE(baglanti::wait_for_goodbyes(30s));
  } else if (s.app->active) {
    auto files = dosya::transfers_snapshot(s.app->active->files);
    // The interrupted transfer may be unfinished, but the stall and the action must not have made
    // it fail.
    for (const auto& file : files) EXPECT_NE(file.status.kind, dosya::TransferStatus::Failed) << file.status.text;
  }
  // One link for the whole test: a connection cut and resumed to get past the stall would count as
  // a second.
  EXPECT_EQ(s.board->live().links_started(), 1) << "the connection was cut";
}

// The parameter is an index into the table of window actions, so an action added there is tested
// and named here without further change.
INSTANTIATE_TEST_SUITE_P(Window, ActionOnAStalledBoard,
                         testing::Range(std::size_t{0}, testing_support::window_actions().size()),
                         [](const auto& info) { return std::string(testing_support::window_actions()[info.param].name); });

}  // namespace
