// The connected-board screen and the compact view, drawn headless from their
// views: what each state shows and what each control stores or calls.
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include "main/screens/screens.h"
#include "support/headless_imgui.h"

namespace {

using namespace std::chrono_literals;
using baglanti::LinkStatus;
using dosya::FileTransfer;
using dosya::TransferStatus;
using gorunum::DrawnText;
using testing_support::in_window;
using testing_support::UiFixture;

// A fixed clock reading given to the view on each draw. A deadline of NOW + 59200ms therefore
// leaves exactly 59.2 s, however long the test itself takes.
const auto NOW = std::chrono::steady_clock::time_point(1h);

// The left edge decides the rest: at 0 the monitor is primary and 1920×1080, at any other position
// it is secondary and 1280×1024. The picker's expected labels, such as "Ekran 2 (1280×1024)",
// depend on these sizes.
MonitorInfo monitor(std::string name, std::int32_t left) {
  MonitorInfo m;
  m.name = std::move(name);
  m.left = left;
  m.width = left == 0 ? 1920 : 1280;
  m.height = left == 0 ? 1080 : 1024;
  m.primary = left == 0;
  return m;
}

MirroringStatus running() { return {MirroringStatus::Running, {}}; }

// The screen's state, the App's snapshots and what the controls asked for.
struct Board {
  // The view changes settings, selected_monitor, rename_input and shutdown_open in place, so the
  // tests read the outcome of a click back from these four members.
  Settings settings;
  std::size_t selected_monitor = 0;
  std::optional<std::string> rename_input;
  bool shutdown_open = false;
  LinkStatus::Kind link = LinkStatus::Connected;
  std::optional<MirroringStatus> mirroring;
  bool paused = false;
  std::string encoder_name;
  std::vector<MonitorInfo> monitors{monitor("Ekran 1", 0)};
  // Oldest first, as new transfers are appended; the screen shows the list from its end.
  std::vector<FileTransfer> transfers;
  CountdownTimer timer;
  bool window_in_capture = true;
  float width = 0;  // available width; 0: the whole window
  std::string name = "7-B";

  std::vector<std::string> actions;  // every non-empty slot, a frame each
  std::vector<std::string> renamed;
  std::vector<std::uint8_t> presentation;
  std::vector<bool> touch_sent;
  int saves = 0;

  // Builds a fresh view for each frame from the current members. A test changes a member and then
  // has to draw a frame before the screen shows it.
  void draw() {
    screens::ConnectedView view(settings, selected_monitor, rename_input, shutdown_open);
    view.board_name = name;
    view.link = link;
    view.mirroring = mirroring;
    view.paused = paused;
    view.encoder_name = encoder_name;
    view.monitors = monitors;
    view.transfers = transfers;
    view.timer = timer;
    view.now = NOW;
    view.window_in_capture = window_in_capture;
    // The parameter hides the member of the same name: what is recorded is the text the panel
    // sent, not the board's present name.
    view.rename = [this](const std::string& name) { renamed.push_back(name); };
    view.send_presentation = [this](std::uint8_t command) { presentation.push_back(command); };
    view.send_touch_control = [this](bool on) { touch_sent.push_back(on); };
    view.save_data = [this] { ++saves; };
    in_window([&] {
      // The width limit is a local object that has to be alive while the screen is drawn, hence a
      // call of its own in each branch.
      if (width > 0) {
        gorunum::WidthLimit limit(width);
        screens::connected_screen(view);
      } else {
        screens::connected_screen(view);
      }
    });
    // Read after the drawing, since a control stores its action while it is drawn. The view is new
    // in each frame, so an old action cannot be counted again.
    if (view.action) actions.emplace_back(*view.action);
  }
};

struct BoardScreen : ::testing::Test {
  // Declared before the fixture, whose callback draws it: members are built in this order and
  // destroyed in reverse, so the board outlives the callback.
  Board board;
  UiFixture ui{[this] { board.draw(); }, {1000, 1600}};

  // Clicks the control and returns the one action it stored.
  std::vector<std::string> actions_of(std::string_view label) {
    // Drops what earlier clicks left, so the result holds this click's actions alone. The click
    // draws the frames it needs itself; otherwise nothing would be added here.
    board.actions.clear();
    ui.click(label);
    return board.actions;
  }
};

struct CardCase {
  // Becomes the last part of the test's name, so it must be unique among the rows and hold only
  // letters, digits and underscores.
  const char* name;
  LinkStatus::Kind link;
  std::optional<MirroringStatus> mirroring;
  bool paused;
  screens::CardStatus want;
};

class CardStatusLine : public testing::TestWithParam<CardCase> {};

TEST_P(CardStatusLine, FirstMatchingRowWins) {
  const CardCase& c = GetParam();
  // A plain function of three values, so no window is needed here. The pause flag matters for a
  // running mirroring, where it turns the green line yellow.
  EXPECT_EQ(screens::card_status(c.link, c.mirroring, c.paused), c.want);
}

// The reason given here is not expected on the card: the failed row wants the same "Yansıtma
// kapalı" as a stopped mirroring or none at all.
const MirroringStatus FAILED{MirroringStatus::Failed, "kodlama hatası: 3"};

// A lost link outranks the mirroring, as the first row shows: it is running, yet the link's text
// wins. A default MirroringStatus{} is the starting state, which is different from std::nullopt,
// no mirroring at all.
INSTANTIATE_TEST_SUITE_P(
    Rows, CardStatusLine,
    testing::Values(
        CardCase{"reconnecting_while_mirroring", LinkStatus::Reconnecting, running(), false,
                 {"Bağlantı koptu, yeniden bağlanılıyor…", gorunum::STATUS_YELLOW}},
        CardCase{"reconnecting_idle", LinkStatus::Reconnecting, std::nullopt, false,
                 {"Bağlantı koptu, yeniden bağlanılıyor…", gorunum::STATUS_YELLOW}},
        CardCase{"starting", LinkStatus::Connected, MirroringStatus{}, false,
                 {"Yansıtma başlıyor…", gorunum::STATUS_YELLOW}},
        CardCase{"live", LinkStatus::Connected, running(), false, {"Yansıtılıyor", gorunum::STATUS_GREEN_LIGHT}},
        CardCase{"paused", LinkStatus::Connected, running(), true, {"Görüntü durduruldu", gorunum::STATUS_YELLOW}},
        CardCase{"failed", LinkStatus::Connected, FAILED, false, {"Yansıtma kapalı", gorunum::STATUS_LAVENDER}},
        CardCase{"stopped", LinkStatus::Connected, MirroringStatus{MirroringStatus::Stopped, {}}, false,
                 {"Yansıtma kapalı", gorunum::STATUS_LAVENDER}},
        CardCase{"nothing", LinkStatus::Connected, std::nullopt, false,
                 {"Yansıtma kapalı", gorunum::STATUS_LAVENDER}}),
    [](const auto& info) { return std::string(info.param.name); });

// Walks one board through its mirroring states in turn: none, failed, starting, running, paused.
// The steps build on each other, so their order matters.
TEST_F(BoardScreen, TheMirrorPillUntilAMirroringStartsThenItsBar) {
  ui.run(2);
  EXPECT_EQ(actions_of("🖥  Ekranı yansıt"), std::vector<std::string>{"mirror"});
  EXPECT_FALSE(ui.control("■  Yansıtmayı bitir"));

  board.mirroring = FAILED;  // a handle is still there, but it failed
  ui.run(2);
  EXPECT_TRUE(ui.control("🖥  Ekranı yansıt"));
  EXPECT_TRUE(ui.shows("Yansıtma kapalı"));

  board.mirroring = MirroringStatus{};  // starting: the encoder is not chosen yet
  ui.run(2);
  EXPECT_FALSE(ui.control("🖥  Ekranı yansıt"));
  EXPECT_TRUE(ui.shows("Yansıtma başlıyor…"));
  // Compares the beginning of each drawn text, so an encoder line with an empty name would be
  // caught too.
  for (const DrawnText& text : ui.texts()) EXPECT_FALSE(text.text.starts_with("Görüntü sıkıştırma")) << text.text;

  board.mirroring = running();
  board.encoder_name = "İşlemci (OpenH264)";
  ui.run(2);
  const DrawnText* encoder = ui.find_text("Görüntü sıkıştırma: İşlemci (OpenH264)");
  ASSERT_TRUE(encoder);
  EXPECT_EQ(encoder->size, 12);
  EXPECT_EQ(actions_of("⏸  Paylaşımı durdur"), std::vector<std::string>{"pause"});
  EXPECT_EQ(actions_of("■  Yansıtmayı bitir"), std::vector<std::string>{"stop"});
  // The flag changes the label from "Paylaşımı durdur" to "Devam ettir", but both store the same
  // action, "pause". Whoever handles it gets no hint of the direction from the action itself.
  board.paused = true;
  ui.run(2);
  EXPECT_TRUE(ui.shows("Görüntü durduruldu"));
  EXPECT_EQ(actions_of("▶  Devam ettir"), std::vector<std::string>{"pause"});
}

TEST_F(BoardScreen, TheCaptionSaysWhetherTheWindowShowsOnTheBoard) {
  for (bool in_capture : {true, false}) {
    board.window_in_capture = in_capture;
    ui.run(2);
    // Both captions are checked in both rounds, so showing the two together, or neither, fails as
    // well.
    EXPECT_EQ(ui.shows("Bu pencere tahtada da görünür; yansıtırken küçülür ve hep üstte durur."), in_capture);
    EXPECT_EQ(ui.shows("Bu pencere tahtada görünmez. Yansıtırken küçülür ve hep üstte durur."), !in_capture);
  }
}

TEST_F(BoardScreen, ScreenPickerOnlyWithSeveralMonitorsAndAnotherEntryWhileMirroringRestarts) {
  ui.run(2);
  EXPECT_TRUE(ui.controls("dropdown").empty()) << "one monitor: no picker";
  EXPECT_FALSE(ui.shows("Yansıtılacak ekran:"));

  // A left edge other than 0 makes this one secondary, so its label lacks "· ana ekran".
  board.monitors.push_back(monitor("Ekran 2", 1920));
  ui.run(2);
  auto dropdowns = ui.controls("dropdown");
  ASSERT_EQ(dropdowns.size(), 1u);
  EXPECT_EQ(dropdowns[0]->text, "Ekran 1 (1920×1080) · ana ekran");

  // Not mirroring: another entry only changes the selection.
  ui.click_control(*dropdowns[0]);
  ASSERT_TRUE(ui.control("Ekran 2 (1280×1024)"));
  EXPECT_EQ(actions_of("Ekran 2 (1280×1024)"), std::vector<std::string>{});
  EXPECT_EQ(board.selected_monitor, 1u);

  // Mirroring: the entry already selected changes nothing, another restarts.
  board.mirroring = running();
  ui.run(2);
  // The earlier choice left selected_monitor at 1, so this picks the entry that is already
  // selected and must not restart the mirroring.
  ui.click_control(*ui.controls("dropdown")[0]);
  EXPECT_EQ(actions_of("Ekran 2 (1280×1024)"), std::vector<std::string>{});
  // Choosing an entry closed the list. It is opened again through a fresh lookup, as the frames
  // drawn since then have replaced the controls.
  ui.click_control(*ui.controls("dropdown")[0]);
  EXPECT_EQ(actions_of("Ekran 1 (1920×1080) · ana ekran"), std::vector<std::string>{"restart"});
  EXPECT_EQ(board.selected_monitor, 0u);

  // Two monitors allow the indexes 0 and 1. An index can outlive its monitor when one is
  // unplugged, and the picker must still draw.
  board.selected_monitor = 5;
  ui.run(2);
  EXPECT_EQ(ui.controls("dropdown")[0]->text, "") << "an index outside the list shows an empty face";
}

TEST(TransferText, StatusTextsAndWholePercentages) {
  struct Case {
    TransferStatus status;
    std::uint64_t total, sent;
    screens::TransferText want;
  };
  // Percentages round down: 2 of 3 bytes is 66.6…, shown as %66. An empty file counts as %100,
  // which avoids a division by zero. With 2^62 bytes, sent × 100 would overflow 64 bits and a
  // double would round the ratio up to 1, yet the text must stay at %99 until all is sent. A
  // failure shows its own message instead.
  for (const Case& c : {
           Case{{TransferStatus::Queued, {}}, 10, 0, {"Sırada", gorunum::TEXT_MUTED}},
           Case{{TransferStatus::Sending, {}}, 0, 0, {"%100", gorunum::ACCENT_BLUE}},
           Case{{TransferStatus::Sending, {}}, 3, 2, {"%66", gorunum::ACCENT_BLUE}},
           Case{{TransferStatus::Sending, {}}, 1ull << 62, (1ull << 62) - 1, {"%99", gorunum::ACCENT_BLUE}},
           Case{{TransferStatus::Done, {}}, 10, 10, {"Tahtada ✓", gorunum::SUCCESS_GREEN}},
           Case{{TransferStatus::Failed, "Tahta yanıt vermedi."}, 10, 4, {"Tahta yanıt vermedi.", gorunum::DANGER_RED}},
       })
    EXPECT_EQ(screens::transfer_text(FileTransfer{"a.pdf", c.status, c.total, c.sent}), c.want) << c.want.text;
}

TEST_F(BoardScreen, TheNewestSixTransfersNewestFirstWithABarOnlyWhileSendingBytes) {
  // Five finished transfers and the two below make seven, one more than the screen lists, so the
  // oldest, eski-0.txt, must drop out.
  for (int i = 0; i < 5; ++i)
    board.transfers.push_back({"eski-" + std::to_string(i) + ".txt", {TransferStatus::Done, {}}, 10, 10});
  // Zero of zero bytes while sending: the text says %100, but no bar is drawn.
  board.transfers.push_back({"bos.txt", {TransferStatus::Sending, {}}, 0, 0});
  board.transfers.push_back({"video.mp4", {TransferStatus::Sending, {}}, 200, 50});
  ui.run(2);
  std::vector<std::string> names;
  // File names are told from other texts by their colour alone. Any other black text on this
  // screen would end up in this list and break the comparison.
  for (const DrawnText& text : ui.texts())
    if (text.colour == gorunum::BLACK) names.push_back(text.text);
  EXPECT_EQ(names, (std::vector<std::string>{"video.mp4", "bos.txt", "eski-4.txt", "eski-3.txt", "eski-2.txt",
                                             "eski-1.txt"}));
  EXPECT_TRUE(ui.shows("%25"));
  EXPECT_TRUE(ui.shows("%100"));
  auto bars = ui.controls("progress");
  ASSERT_EQ(bars.size(), 1u) << "no bar for the empty file";
  // y grows downwards, so these two lines place the bar between the name it belongs to and the row
  // below it.
  EXPECT_GT(bars[0]->item_min.y, ui.find_text("video.mp4")->max.y);
  EXPECT_LT(bars[0]->item_max.y, ui.find_text("bos.txt")->min.y);
  EXPECT_EQ(actions_of("Dosya seç"), std::vector<std::string>{"file"});
}

TEST(TimerFace, WholeSecondsRoundedUp) {
  struct Case {
    std::chrono::nanoseconds remaining;
    const char* face;
  };
  // Rounding up keeps 00:00 for the moment the time is really over: 400 ms still shows 00:01. Time
  // past the deadline stays at zero, and minutes do not roll over into hours, so 6000 s is 100:00.
  for (Case c : {Case{59200ms, "01:00"}, Case{400ms, "00:01"}, Case{0ns, "00:00"}, Case{-3s, "00:00"},
                 Case{65s, "01:05"}, Case{6000s, "100:00"}})
    EXPECT_EQ(timer_face(timer_display_seconds(c.remaining)), c.face) << c.face;
}

TEST_F(BoardScreen, ARunningTimerCountsToTheDeadlineAPausedOneShowsWhatWasLeft) {
  board.timer.shown = true;
  // 59.2 s are left at NOW, which rounds up to 60 s and shows as 01:00.
  board.timer.deadline = NOW + 59200ms;
  ui.run(2);
  const DrawnText* face = ui.find_text("01:00");
  ASSERT_TRUE(face);
  EXPECT_EQ(face->size, 40);
  EXPECT_EQ(face->colour, gorunum::ACCENT_BLUE);
  EXPECT_TRUE(ui.shows("Tahtada geri sayılıyor"));
  EXPECT_FALSE(ui.control("Sayacı başlat"));
  // A click only stores an action and leaves the timer's state alone, so all three buttons are
  // still there to be clicked one after the other.
  EXPECT_EQ(actions_of("Duraklat"), std::vector<std::string>{"timer-pause"});
  EXPECT_EQ(actions_of("+1 dk"), std::vector<std::string>{"timer-plus"});
  EXPECT_EQ(actions_of("Durdur"), std::vector<std::string>{"timer-stop"});

  // An empty deadline is what marks the timer as paused; the face then comes from remaining, here
  // 0.4 s rounded up to 00:01.
  board.timer.deadline.reset();
  board.timer.remaining = 400ms;
  ui.run(2);
  EXPECT_TRUE(ui.shows("00:01"));
  EXPECT_TRUE(ui.shows("Duraklatıldı"));
  EXPECT_FALSE(ui.control("Duraklat"));
  EXPECT_EQ(actions_of("Devam"), std::vector<std::string>{"timer-resume"});
}

TEST_F(BoardScreen, ChipsPickTheDurationWithoutSavingAndStartSends) {
  ui.run(2);
  // Chips are recognised by their unit and the chosen one by its white text. "+1 dk" of a shown
  // timer would match the unit too, so this works only while no timer is shown.
  auto selected = [&] {
    std::vector<std::string> out;
    for (const DrawnText* chip : ui.controls("button"))
      if (chip->text.ends_with(" sn") || chip->text.ends_with(" dk"))
        if (chip->colour == gorunum::WHITE) out.push_back(chip->text);
    return out;
  };
  std::vector<std::string> chips;
  for (const DrawnText* button : ui.controls("button"))
    if (button->text.ends_with(" sn") || button->text.ends_with(" dk")) chips.push_back(button->text);
  EXPECT_EQ(chips, (std::vector<std::string>{"15 sn", "30 sn", "1 dk", "2 dk", "5 dk", "10 dk"}));
  // The default duration is 60 s, so a chip is marked before anything is clicked.
  EXPECT_EQ(selected(), std::vector<std::string>{"1 dk"});
  ui.click("5 dk");
  EXPECT_EQ(board.settings.sayac_sn, 300u);
  EXPECT_EQ(selected(), std::vector<std::string>{"5 dk"});
  EXPECT_EQ(board.saves, 0) << "the choice is saved by the start";
  // A stored duration need not be one of the presets. It then marks no chip, and the start button
  // still works.
  board.settings.sayac_sn = 90;
  ui.run(2);
  EXPECT_EQ(selected(), std::vector<std::string>{}) << "90 s is not offered";
  EXPECT_EQ(actions_of("Sayacı başlat"), std::vector<std::string>{"timer-start"});
}

TEST_F(BoardScreen, TheTouchSwitchSendsAndSavesTheSoundSwitchSavesAndAsks) {
  ui.run(2);
  auto toggles = ui.controls("toggle");
  // The order on the screen tells them apart: the touch switch is first, the sound switch second.
  // Both start switched on, so one click turns each off.
  ASSERT_EQ(toggles.size(), 2u);
  ui.click_control(*toggles[0]);
  EXPECT_FALSE(board.settings.kontrol);
  EXPECT_EQ(board.touch_sent, std::vector<bool>{false});
  EXPECT_EQ(board.saves, 1);
  EXPECT_EQ(board.actions, std::vector<std::string>{});
  ui.click_control(*ui.controls("toggle")[1]);
  EXPECT_FALSE(board.settings.ses);
  // Still the single entry from the first switch: the sound switch sends no touch command, it
  // stores an action for the App instead.
  EXPECT_EQ(board.touch_sent, std::vector<bool>{false});
  EXPECT_EQ(board.saves, 2);
  EXPECT_EQ(board.actions, std::vector<std::string>{"sound"});
}

TEST_F(BoardScreen, PresentationButtonsSendTheirCommandAtOnce) {
  ui.run(2);
  for (const char* label : {"◀  Önceki", "Sonraki  ▶", "Başlat", "Karart", "Bitir"}) ui.click(label);
  // The command numbers do not follow the buttons' order: "Önceki" is 2, "Sonraki" 1, "Başlat" 3,
  // "Karart" 5 and "Bitir" 4. They go straight through the callback, so the action slot stays
  // empty.
  EXPECT_EQ(board.presentation, (std::vector<std::uint8_t>{2, 1, 3, 5, 4}));
  EXPECT_EQ(board.actions, std::vector<std::string>{});
  EXPECT_TRUE(ui.shows("Tahtada açık sunumu (PowerPoint, PDF) yönetir."));
}

TEST_F(BoardScreen, DisconnectIsAnActionTheShutdownItemOpensTheConfirmation) {
  ui.run(2);
  EXPECT_EQ(actions_of("Bağlantıyı kes"), std::vector<std::string>{"disconnect"});
  ui.click("⏻ Tahta bilgisayarını kapat");
  EXPECT_TRUE(board.shutdown_open);
}

TEST_F(BoardScreen, TwoColumnsFromTheWideWidthOnOneColumnBelowIt) {
  // The two sides of the limit: 840 is the first width with two columns, 839 the last with one.
  for (float width : {840.0f, 839.0f}) {
    board.width = width;
    ui.run(3);
    const DrawnText* left = ui.find_text("Dosya gönder");
    const DrawnText* right = ui.find_text("Sunum kumandası");
    ASSERT_TRUE(left && right) << width;
    if (width >= 840) {
      // A third of 840 is 280, so the second column must start more than 280 to the right of the
      // first.
      EXPECT_GT(right->min.x, left->min.x + width / 3);
      EXPECT_LT(right->min.y, left->min.y) << "part 1 starts at the top of its column";
    } else {
      EXPECT_EQ(right->min.x, left->min.x);
      EXPECT_GT(right->min.y, left->max.y) << "part 1 under part 0";
    }
  }
}

TEST(RenamePanel, SavesTheTrimmedNameAndNeverAnEmptyOne) {
  struct Case {
    std::string typed;
    std::string button;
    std::vector<std::string> sent;
  };
  // Spaces around the name are cut off. A name of spaces alone is not sent, yet "Kaydet" still
  // closes the panel, just as "Vazgeç" does.
  for (const Case& c : {Case{"  Yeni Ad  ", "Kaydet", {"Yeni Ad"}}, Case{"   ", "Kaydet", {}},
                        Case{"Yeni Ad", "Vazgeç", {}}}) {
    Board board;
    UiFixture ui([&] { board.draw(); }, {1000, 1600});
    ui.run(2);
    ui.click("Adını değiştir");
    ASSERT_EQ(board.rename_input, "7-B") << "opened with the board's name";
    // Puts the text into the panel's state directly instead of typing it; the frame after it lets
    // the panel take it up before the click.
    board.rename_input = c.typed;
    ui.run();
    ui.click(c.button);
    EXPECT_EQ(board.renamed, c.sent) << "'" << c.typed << "' " << c.button;
    EXPECT_FALSE(board.rename_input) << "closed by either button";
  }
}

// A name with a character the window's fields cannot hold (above U+FFFF),
// clicked into but not edited, is sent as it was.
TEST(RenamePanel, ANameLeftAsItWasIsSentWhole) {
  Board board;
  board.name = "5-A \xF0\x9F\x93\x9A";  // 📚
  UiFixture ui([&] { board.draw(); }, {1000, 1600});
  ui.run(2);
  ui.click("Adını değiştir");
  auto fields = ui.controls("field");
  ASSERT_EQ(fields.size(), 1u);
  // The focus matters: an active field works on its own copy of the text, where the last character
  // could be lost even without an edit.
  ui.click_control(*fields[0]);
  ui.click("Kaydet");
  EXPECT_EQ(board.renamed, std::vector<std::string>{board.name});
}

// ---- the compact view ----

struct Compact {
  Settings settings;
  std::string board_name = "7-B";
  bool reconnecting = false, paused = false, timer_shown = false;
  std::uint64_t seconds_left = 0;
  std::vector<std::string> actions;
  std::vector<std::uint8_t> presentation;
  std::optional<screens::NoticeView> notice;

  void draw() {
    screens::CompactView view(settings);
    view.board_name = board_name;
    view.reconnecting = reconnecting;
    view.paused = paused;
    view.timer_shown = timer_shown;
    view.seconds_left = seconds_left;
    view.send_presentation = [this](std::uint8_t command) { presentation.push_back(command); };
    // In the window's own frame, with the compact view's margin.
    screens::FrameView frame;
    frame.compact = true;
    frame.scroll = false;
    // Holds references to locals of draw, which is enough because draw_frame runs it before
    // returning; the action is read after that.
    frame.content = [&] { screens::compact_view(view); };
    frame.notice = [this] { return notice; };
    screens::draw_frame(frame);
    if (view.action) actions.emplace_back(*view.action);
  }
};

struct CompactScreen : ::testing::Test {
  Compact compact;
  // The size behind the limits used below: with a margin of 12, buttons must end by x = 308 and y
  // = 318.
  UiFixture ui{[this] { compact.draw(); }, {320, 330}};
};

TEST(CompactDuration, ShowsTheTimeLeftOrTheDurationAndStepsThroughThePresets) {
  // Without a timer the duration is shown in whole minutes rounded down, so 90 s reads 1 dk, and
  // below a minute in seconds. With a timer the time left is shown and the duration is ignored.
  EXPECT_EQ(screens::compact_duration_text(false, 0, 600), "⏱ 10 dk");
  EXPECT_EQ(screens::compact_duration_text(false, 0, 90), "⏱ 1 dk");
  EXPECT_EQ(screens::compact_duration_text(false, 0, 45), "⏱ 45 sn");
  EXPECT_EQ(screens::compact_duration_text(true, 65, 600), "⏱ 01:05");
  std::vector<std::uint32_t> cycle{15};
  // Six steps lead through the six presets and back to 15.
  for (int i = 0; i < 6; ++i) cycle.push_back(next_timer_preset(cycle.back()));
  EXPECT_EQ(cycle, (std::vector<std::uint32_t>{15, 30, 60, 120, 300, 600, 15}));
  // A duration that is not a preset goes to the first one, not to the next larger, which would be
  // 120.
  EXPECT_EQ(next_timer_preset(90), 15u);
}

TEST_F(CompactScreen, TheDurationButtonCyclesOnlyWhileNoTimerIsShown) {
  compact.settings.sayac_sn = 600;
  ui.run(2);
  ui.click("⏱ 10 dk");
  // 600 is the last preset, so the step wraps to 15. The label changes with it, and the next click
  // has to look for the new one.
  EXPECT_EQ(compact.settings.sayac_sn, 15u);
  ui.click("⏱ 15 sn");
  EXPECT_EQ(compact.settings.sayac_sn, 30u);
  EXPECT_EQ(compact.actions, std::vector<std::string>{});
  ui.click("Sayacı gönder");
  EXPECT_EQ(compact.actions, std::vector<std::string>{"timer-start"});

  compact.timer_shown = true;
  compact.seconds_left = 65;
  compact.actions.clear();
  ui.run(2);
  ui.click("⏱ 01:05");
  EXPECT_EQ(compact.settings.sayac_sn, 30u) << "pressing it while the timer runs does nothing";
  ui.click("Sayacı kapat");
  EXPECT_EQ(compact.actions, std::vector<std::string>{"timer-stop"});
}

TEST_F(CompactScreen, StatusDotAndLineFollowTheLinkAndThePause) {
  struct Case {
    bool reconnecting, paused;
    const char* line;
    const char* pill;
  };
  // The last row sets both flags: the line reports the lost link first, while the button still
  // follows the pause.
  for (Case c : {Case{false, false, "Ekran tahtaya yansıtılıyor", "⏸  Paylaşımı durdur"},
                 Case{false, true, "Görüntü durduruldu (tahtada son kare)", "▶  Devam ettir"},
                 Case{true, true, "Bağlantı koptu, yeniden bağlanılıyor…", "▶  Devam ettir"}}) {
    compact.reconnecting = c.reconnecting;
    compact.paused = c.paused;
    compact.actions.clear();
    ui.run(2);
    EXPECT_TRUE(ui.shows(c.line)) << c.line;
    ui.click(c.pill);
    EXPECT_EQ(compact.actions, std::vector<std::string>{"pause"}) << c.pill;
  }
}

// A name of 200 characters.
std::string long_board_name() {
  std::string name;
  // Each piece has 6 bytes, so the loop ends at 204 after 34 pieces. All of them are ASCII, so the
  // cut to 199 cannot split a character; the two-byte "Ş" then makes it 201 bytes.
  for (int i = 0; name.size() < 200; ++i) name += "Fen-" + std::to_string(i % 10) + " ";
  name.resize(199);
  return name + "Ş";  // 201 bytes, 200 characters
}

// The window does not scroll: a long name keeps to one line, cut with "…",
// so every button stays inside; the whole name is in the tooltip.
TEST_F(CompactScreen, ALongBoardNameKeepsToOneLineAndEveryButtonInside) {
  compact.board_name = long_board_name();
  ui.run(3);
  EXPECT_FALSE(ui.shows(compact.board_name));
  const DrawnText* name = nullptr;
  for (const DrawnText& text : ui.texts())
    if (text.text.ends_with("…")) name = &text;
  ASSERT_TRUE(name);
  // "…" takes three bytes in UTF-8. Without them, what is drawn must be the beginning of the real
  // name.
  EXPECT_TRUE(compact.board_name.starts_with(name->text.substr(0, name->text.size() - 3)));
  EXPECT_LE(name->max.x, 320 - 12);
  EXPECT_LT(name->max.y - name->min.y, 30) << "one line";
  // Worked out now, because the click below draws new frames and the pointer refers to a text of
  // the last one.
  const ImVec2 name_middle((name->min.x + name->max.x) / 2, (name->min.y + name->max.y) / 2);
  std::vector<std::string> inside;
  // Buttons that reach past the margin are left out, so the comparison fails for one that is
  // missing, out of place or in another order.
  for (const DrawnText* button : ui.controls("button"))
    if (button->item_max.x <= 320 - 12 && button->item_max.y <= 330 - 12) inside.push_back(button->text);
  EXPECT_EQ(inside, (std::vector<std::string>{"⏸  Paylaşımı durdur", "◀ Önceki", "Sonraki ▶", "⏱ 1 dk",
                                              "Sayacı gönder", "■ Bitir", "Büyüt"}));
  ui.click("Büyüt");
  EXPECT_EQ(compact.actions, std::vector<std::string>{"expand"});

  ui.move_mouse(name_middle);
  ui.run(3);
  EXPECT_TRUE(ui.shows(compact.board_name)) << "the whole name in the tooltip";
}

// A notice of several lines would cover "■ Bitir" and "Büyüt": in the
// compact view it keeps to one line below them, whole in its tooltip.
TEST_F(CompactScreen, ALongNoticeKeepsToOneLineAndCoversNoButton) {
  const std::string text =
      "Tahtadan resim kaydedildi: /home/nerin/Resimler/Zerlavo/7-B Sınıfı fen dersi deney düzeneği çizimi.png";
  compact.notice = screens::NoticeView{text, false};
  ui.run(3);
  ImGuiWindow* box = ImGui::FindWindowByName("bildirim");
  // ImGui also finds windows that are no longer drawn, so being found is not enough: Active says
  // that the last frames showed it.
  ASSERT_TRUE(box && box->Active);
  EXPECT_LE(box->Rect().Max.y, 330.0f);
  EXPECT_LT(box->Rect().GetHeight(), 60.0f) << "one line";
  for (const DrawnText* button : ui.controls("button")) {
    // The notice's own close button lies on its box, so it is the one button allowed to overlap
    // it.
    if (button->text == "✕") continue;
    ImRect rect(button->item_min, button->item_max);
    EXPECT_FALSE(rect.Overlaps(box->Rect())) << button->text << " is covered";
  }
  const DrawnText* shown = nullptr;
  for (const DrawnText& drawn : ui.texts())
    if (drawn.text.starts_with("Tahtadan") && drawn.text.ends_with("…")) shown = &drawn;
  ASSERT_TRUE(shown);
  ui.move_mouse({(shown->min.x + shown->max.x) / 2, (shown->min.y + shown->max.y) / 2});
  ui.run(3);
  // The box draws the text cut short, so the whole text can only come from the tooltip.
  EXPECT_TRUE(ui.shows(text)) << "the whole notice in the tooltip";
}

TEST_F(CompactScreen, EveryButtonFitsTheWindowAndDoesItsPart) {
  ui.run(3);
  for (const DrawnText* button : ui.controls("button")) {
    EXPECT_LE(button->item_max.x, 320 - 12) << button->text;
    EXPECT_LE(button->item_max.y, 330 - 12) << button->text;
  }
  ui.click("◀ Önceki");
  ui.click("Sonraki ▶");
  // The same command numbers as on the large screen: 2 goes back, 1 goes on.
  EXPECT_EQ(compact.presentation, (std::vector<std::uint8_t>{2, 1}));
  ui.click("■ Bitir");
  ui.click("Büyüt");
  EXPECT_EQ(compact.actions, (std::vector<std::string>{"stop", "expand"}));
}

}  // namespace
