// The window's frame driven like a user would, against a simulated board:
// add it by code, rename it, shut it down; and the dialogs' outcomes.
#include "main/app.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include <imgui_internal.h>

#include "board.h"
#include "cizim.h"
#include "gorunum/gorunum.h"
#include "random.h"
#include "secure/messages.h"
#include "support/eventually.h"
#include "support/headless_imgui.h"
#include "support/silent_board.h"
#include "support/live_board.h"
#include "support/temp_dir.h"

namespace {

using testing_support::UiFixture;

class AppFrame : public testing::Test {
 protected:
  void SetUp() override {
    AppOptions options;
    // Discovery asks only where nobody answers.
    options.discovery.broadcast_address = IpAddress::v4(127, 0, 0, 3);
    options.discovery.hotspot_address = IpAddress::v4(127, 0, 0, 3);
    app = create_app(std::make_shared<testing_support::HeadlessUiContext>(), std::move(options));
    // The teacher's name. It comes back in the home screen's greeting and in the names the board
    // has recorded.
    app->data.vedovizi.ad = "Nerin";
    ui.draw_with([this] {
      app->logic();
      app->update();
    });
  }

  // Draws frames until `done` holds, with a generous limit.
  bool frames_until(const std::function<bool()>& done) {
    // Each try draws a frame, because the App moves forward inside its frames. Waiting without
    // drawing would leave answers from the board unhandled.
    return testing_support::eventually([&] {
      ui.run();
      return done();
    });
  }

  // A board "7-B Sınıfı" with the code 482913, added from the dialog up to
  // where its code is asked for.
  void open_dialog_until_the_code_is_asked() {
    sim::BoardConfig config;
    config.name = "7-B Sınıfı";
    config.code = "482913";
    config.state_dir = home.path() / "tahta";
    auto started = sim::Board::start(config);
    ASSERT_TRUE(started) << started.error();
    board = std::move(*started);
    app->start_pairing("7-B Sınıfı", board->address());
    ASSERT_TRUE(frames_until([&] { return ui.shows("Tahtada 6 haneli bir kod çıktı. Kodu yazın:"); }));
  }

  // Searches everything the board has received so far, so a message of the same kind from an
  // earlier step counts too. A board must have been started first.
  bool board_received(std::uint8_t kind) {
    auto messages = board->received();
    return std::ranges::any_of(messages, [&](const secure::Message& m) { return m.kind == kind; });
  }

  testing_support::TempDir home;
  testing_support::ScopedEnv config{"XDG_CONFIG_HOME", (home.path() / "config").string()};
  testing_support::ScopedEnv local{"XDG_DATA_HOME", (home.path() / "local").string()};
  testing_support::ScopedEnv display{"DISPLAY", std::nullopt};
  // Null until a test starts a board.
  std::unique_ptr<sim::Board> board;
  UiFixture ui{{}, {1000, 1600}};  // tall enough for the whole connected screen
  std::unique_ptr<App> app;
};

// The clearing happens once, on the fifth frame. The 3 written afterwards survives three more
// frames, so it is not repeated later.
TEST_F(AppFrame, TheFifthFrameClearsTheRendererCounterAndLaterOnesLeaveIt) {
  write_renderer_counter(2);
  ui.run(4);
  EXPECT_EQ(read_renderer_counter(), 2u);
  ui.run();
  EXPECT_EQ(read_renderer_counter(), 0u);
  write_renderer_counter(3);
  ui.run(3);
  EXPECT_EQ(read_renderer_counter(), 3u);
}

TEST_F(AppFrame, AddsABoardByCodeRenamesItAndShutsItDown) {
  ASSERT_NO_FATAL_FAILURE(open_dialog_until_the_code_is_asked());
  ui.run(2);  // the field takes the focus it asks for
  ui.add_text("4829");
  ui.run();
  EXPECT_EQ(app->pairing->code, "4829");
  ui.press(ImGuiKey_Enter);
  EXPECT_TRUE(app->pairing) << "Enter does nothing before the code is complete";
  // The keyboard stays in the field: the rest of the code goes on there.
  ui.add_text("13");
  ui.run();
  EXPECT_EQ(app->pairing->code, "482913");
  ui.press(ImGuiKey_Enter);
  ASSERT_TRUE(frames_until([&] { return ui.shows("Bağlı tahta"); }));
  ui.run(3);  // measured rows settle
  EXPECT_FALSE(app->pairing);
  EXPECT_TRUE(ui.shows("7-B Sınıfı"));
  ASSERT_EQ(app->data.tahtalar.size(), 1u);
  EXPECT_EQ(app->data.tahtalar[0].ad, "7-B Sınıfı");
  EXPECT_EQ(app->keys.size(), 1u);
  EXPECT_EQ(board->teacher_names(), std::vector<std::string>{"Nerin"});
  // Nothing keeps a window out of the picture on X11, and the caption says so.
  EXPECT_TRUE(app->window_in_capture);
  EXPECT_TRUE(ui.shows("Bu pencere tahtada da görünür; yansıtırken küçülür ve hep üstte durur."));

  ui.click("Adını değiştir");
  ASSERT_EQ(app->active->rename_input, "7-B Sınıfı");
  app->active->rename_input = "  Fen Odası ";
  ui.run();
  ui.click("Kaydet");
  EXPECT_FALSE(app->active->rename_input);
  ASSERT_TRUE(frames_until([&] { return board_received(secure::MSG_RENAME_BOARD); }));
  for (const auto& message : board->received()) {
    if (message.kind == secure::MSG_RENAME_BOARD) {
      EXPECT_EQ(std::string(message.payload.begin(), message.payload.end()), "Fen Odası");
    }
  }

  ui.click("⏻ Tahta bilgisayarını kapat");
  ui.run(2);
  EXPECT_TRUE(ui.shows("Tahta bilgisayarı kapatılsın mı?"));
  ui.click("Vazgeç");
  EXPECT_FALSE(app->active->shutdown_confirm_open);
  ui.click("⏻ Tahta bilgisayarını kapat");
  ui.run(2);
  ui.click("Kapat");
  EXPECT_FALSE(app->active);
  ASSERT_TRUE(app->notice);
  EXPECT_EQ(app->notice->text, "Tahta bilgisayarı kapatılıyor.");
  EXPECT_FALSE(app->notice->is_error);
  EXPECT_TRUE(frames_until([&] { return board_received(secure::MSG_SHUTDOWN_BOARD); }));

  // The dialog is gone: the home screen takes clicks again.
  ui.run(3);
  EXPECT_TRUE(ui.shows("Hoş geldiniz, Nerin"));
  ui.click("✕");
  EXPECT_FALSE(app->notice);
}

// Pairing tries the board has seen: one code and confirmation each.
int pairing_tries(const sim::Board& board) {
  auto messages = board.received();
  return static_cast<int>(
      std::ranges::count_if(messages, [](const secure::Message& m) { return m.kind == secure::MSG_CONFIRM; }));
}

// Whether the running code check's result is in, left for the next frame.
bool pairing_result_in(App& app) {
  auto* trying = app.pairing ? std::get_if<pairing_step::Trying>(&app.pairing->step) : nullptr;
  if (!trying) return false;
  auto value = trying->slot.take();
  if (!value) return false;
  trying->slot.put(std::move(*value));
  return true;
}

// A wrong code sent with Enter, refused before the next frame (a board on
// the same network answers at once): the field is emptied, further Enters
// send nothing, and the right code typed next pairs. The board counts one
// wrong try, far from the five that lock it.
TEST_F(AppFrame, AWrongCodeSentWithEnterIsTriedOnceAndTheRightOnePairs) {
  ASSERT_NO_FATAL_FAILURE(open_dialog_until_the_code_is_asked());
  ui.run(2);  // the field takes the keyboard
  ui.add_text("111111");
  ui.run();
  ui.key(ImGuiKey_Enter, true);
  ui.run();
  ASSERT_TRUE(testing_support::eventually([&] { return pairing_result_in(*app); }));
  ui.key(ImGuiKey_Enter, false);
  ui.run(2);
  EXPECT_TRUE(ui.shows("Kod yanlış. Yeniden deneyin."));
  ASSERT_TRUE(app->pairing);
  EXPECT_EQ(app->pairing->code, "");
  for (int i = 0; i < 5; ++i) {
    ui.press(ImGuiKey_Enter);
    EXPECT_TRUE(std::holds_alternative<pairing_step::CodeEntry>(app->pairing->step)) << "Enter " << i + 1 << " sent";
  }
  ui.add_text("482913");
  ui.run();
  EXPECT_EQ(app->pairing->code, "482913") << "typed without a click";
  ui.press(ImGuiKey_Enter);
  ASSERT_TRUE(frames_until([&] { return ui.shows("Bağlı tahta"); }));
  EXPECT_EQ(pairing_tries(*board), 2) << "one wrong try, then the right one";
  EXPECT_EQ(app->keys.size(), 1u);
}

// The teacher removes a saved board from its card while the program is
// still connecting to it: the removal wins over the connection's success.
TEST_F(AppFrame, ABoardRemovedWhileItConnectsStaysRemoved) {
  struct Gate {
    std::mutex lock;
    std::condition_variable changed;
    bool reached = false, open = false;
  };
  auto gate = std::make_shared<Gate>();
  sim::BoardConfig config;
  config.name = "7-B Sınıfı";
  // The board holds the connection at its last step of the set-up until told.
  config.on_received = [gate](const secure::Message& message) {
    if (message.kind != secure::MSG_SESSION_START) return;
    std::unique_lock guard(gate->lock);
    gate->reached = true;
    gate->changed.notify_all();
    gate->changed.wait_for(guard, std::chrono::seconds(30), [&] { return gate->open; });
  };
  auto started = sim::Board::start(config);
  ASSERT_TRUE(started) << started.error();
  board = std::move(*started);
  auto stored = testing_support::issue_stored_pairing(*board);
  app->data.tahtalar = {stored.board};
  app->keys = {stored.key};
  save_data(app->data);
  ASSERT_TRUE(save_keys(app->keys));

  ui.run(3);
  ui.click("Bağlan");
  ASSERT_TRUE(app->connect_attempt);
  {
    std::unique_lock guard(gate->lock);
    ASSERT_TRUE(gate->changed.wait_for(guard, std::chrono::seconds(30), [&] { return gate->reached; }));
  }
  ui.run(3);  // the card's row settles around the spinner
  ui.click("⋮");
  ui.click("Tahtayı listeden kaldır");
  EXPECT_TRUE(app->data.tahtalar.empty());
  {
    std::lock_guard guard(gate->lock);
    gate->open = true;
    gate->changed.notify_all();
  }
  ASSERT_TRUE(frames_until([&] { return !app->connect_attempt; }));
  ui.run(2);

  EXPECT_FALSE(app->active);
  EXPECT_TRUE(app->data.tahtalar.empty());
  EXPECT_TRUE(app->keys.empty());
  EXPECT_TRUE(load_data().tahtalar.empty());
  EXPECT_TRUE(load_keys().empty());
  EXPECT_FALSE(app->notice) << app->notice->text;
  EXPECT_TRUE(ui.shows("Henüz tahta eklemediniz"));
  EXPECT_TRUE(testing_support::eventually([&] { return board_received(secure::MSG_BYE); }))
      << "the unused connection says goodbye";
}

// The window's loop after news, frame by frame: one frame, then more while
// the layout has not settled. What the last frame drew is what stays on the
// screen of an idle window.
void frames_as_the_window_draws_them(UiFixture& ui) {
  int frames = 0;
  do ui.run();
  while (gorunum::take_animation_request() && ++frames < 50);
}

// The main scroll area of the window.
ImGuiWindow* main_scroll_area() {
  for (ImGuiWindow* window : GImGui->Windows)
    if (window->Active && std::string_view(window->Name).find("##ana-kaydirma") != std::string_view::npos)
      return window;
  return nullptr;
}

// The board ends the connection while its screen, taller than the window,
// is scrolled to the bottom: the home screen that follows starts at its top,
// shows no scroll bar (it fits) and draws its buttons whole, without input.
TEST_F(AppFrame, TheHomeScreenAfterAScrolledBoardScreenSettlesAtItsTop) {
  sim::BoardConfig config;
  config.name = "7-B Sınıfı";
  config.state_dir = home.path() / "tahta";
  auto started = sim::Board::start(config);
  ASSERT_TRUE(started) << started.error();
  board = std::move(*started);
  auto stored = testing_support::issue_stored_pairing(*board);
  app->data.tahtalar.push_back(stored.board);
  app->keys.push_back(stored.key);

  ui.set_display_size({1000, 720});
  app->connect_saved_board(stored.board.id);
  ASSERT_TRUE(frames_until([&] { return ui.shows("Bağlı tahta"); }));
  frames_as_the_window_draws_them(ui);
  ui.move_mouse({500, 400});
  for (int i = 0; i < 10; ++i) {
    ImGui::GetIO().MouseWheel = -20.0f;
    ui.run();
  }
  frames_as_the_window_draws_them(ui);
  ImGuiWindow* scrolled = main_scroll_area();
  ASSERT_TRUE(scrolled);
  ASSERT_GT(scrolled->Scroll.y, 100.0f) << "the board's screen is taller than the window";
  ASSERT_EQ(scrolled->Scroll.y, scrolled->ScrollMax.y);

  app->disconnect_board();  // as a link the board closed
  frames_as_the_window_draws_them(ui);
  ASSERT_TRUE(ui.shows("Tahtalarım"));
  ImGuiWindow* area = main_scroll_area();
  ASSERT_TRUE(area);
  EXPECT_EQ(area->Scroll.y, 0.0f);
  EXPECT_FALSE(area->ScrollbarY) << "the home screen fits";
  const gorunum::DrawnText* connect = ui.control("Bağlan");
  ASSERT_TRUE(connect);
  EXPECT_GE(connect->item_max.x - connect->item_min.x, 100.0f);
  EXPECT_LE(connect->item_max.x, area->InnerClipRect.Max.x) << "the button is drawn whole";
}

// "Vazgeç" while the board is asked for its code closes the dialog at once,
// and the request's connection with it, also when the board never answers.
TEST_F(AppFrame, VazgecClosesTheDialogAtOnceWhileTheBoardIsAsked) {
  testing_support::SilentBoard silent;
  app->start_pairing("10.0.0.9", silent.address());
  ASSERT_TRUE(testing_support::eventually([&] { return silent.taken() == 1; }));
  ui.run(4);
  EXPECT_TRUE(ui.shows("Tahtaya bağlanılıyor…"));
  EXPECT_TRUE(ui.shows("10.0.0.9"));
  ui.click("Vazgeç");
  EXPECT_FALSE(app->pairing);
  EXPECT_FALSE(ui.shows("Tahta ekle"));
  EXPECT_TRUE(testing_support::eventually([&] { return silent.all_ended(); }, std::chrono::seconds(5)))
      << "shut at once, not at the request's 20 s time-out";
  ui.run(3);
  EXPECT_FALSE(app->notice);

  app->pairing = PairingDialog{"10.0.0.9", {}, {}, std::nullopt, pairing_step::Idle{}};
  ui.run(4);
  ui.click("Vazgeç");
  EXPECT_FALSE(app->pairing);
}

}  // namespace
