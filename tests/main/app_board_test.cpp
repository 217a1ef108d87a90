// The application against the board simulator on loopback: pairing,
// connecting, the board's events and disconnecting, frame by frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>

#include <fmt/format.h>

#include "board.h"
#include "log.h"
#include "main/app.h"
#include "main/app_internal.h"
#include "random.h"
#include "secure/messages.h"
#include "support/eventually.h"
#include "support/headless_imgui.h"
#include "support/manual_clock.h"
#include "support/silent_board.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using testing_support::eventually;

// Stands in for any configured id left all zero, so most tests can name their board without
// setting one. The saved lists hold it as text, through hex_encode.
constexpr std::array<std::uint8_t, 16> kBoardId{0xb0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 0xff};

std::vector<std::uint8_t> kinds_of(const std::vector<secure::Message>& messages) {
  std::vector<std::uint8_t> out;
  for (const auto& message : messages) out.push_back(message.kind);
  return out;
}

// Reads the board's received list afresh on each call, so it can be polled. It searches the whole
// record, and a message from before a drop still counts; a test that cares about order or time
// must slice the list itself.
bool has_kind(const sim::Board& board, std::uint8_t kind) {
  auto kinds = kinds_of(board.received());
  return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
}

secure::Bytes bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// Each test gets a home folder of its own, hand-moved clocks and an application whose frames run
// when the test calls logic(). Boards are started on demand, then reached either through the
// pairing dialog (reach_code_entry, pair) or with a pairing planted beforehand (store_pairing,
// connect). What the application does comes back through app's fields, the chords list, the
// board's received messages and the files on disk.
class AppWithBoard : public testing::Test {
 protected:
  AppWithBoard() {
    std::filesystem::create_directories(home.path() / "Pictures");
    AppOptions options;
    // Deadlines follow the manual clock, so real waiting in frames_until never makes a code or a
    // timer run out; a test has to advance the clock itself.
    options.now = clock.fn();
    // The lambda holds its own share of the counter, so the application can ask for the time for
    // as long as it keeps the lambda.
    options.wall_now = [wall = wall] { return wall->load(); };
    options.discovery.broadcast_address = IpAddress::v4(127, 0, 0, 3);
    options.discovery.hotspot_address = IpAddress::v4(127, 0, 0, 3);  // nobody listens there
    options.link_timing.resume_pause = 20ms;
    // Key chords are recorded instead of being played on the desktop. The lambda writes to this
    // fixture, so the application must be gone before the chords list is.
    options.send_key_chord = [this](const std::vector<std::uint16_t>& chord) { chords.push_back(chord); };
    app = create_app(ctx, std::move(options));
  }

  // An id of all zeros means "not set" and becomes kBoardId; one changed byte is enough to keep an
  // id of one's own. The returned reference stays good when further boards are started, because
  // the vector moves the pointers and not the boards.
  sim::Board& start_board(sim::BoardConfig config = {}) {
    config.id = config.id == std::array<std::uint8_t, 16>{} ? kBoardId : config.id;
    auto board = sim::Board::start(std::move(config));
    EXPECT_TRUE(board) << board.error();
    boards.push_back(std::move(*board));
    return *boards.back();
  }

  // Frames, as the window would draw them, until `done` holds.
  template <typename Done>
  bool frames_until(Done done) {
    // A frame runs before each check, so `done` sees what that frame left behind. Plain
    // eventually() draws no frames: tests use it for what must happen without the window's help,
    // such as a message reaching the board.
    return eventually([&] {
      app->logic();
      return done();
    });
  }

  bool in_code_entry() { return app->pairing && std::holds_alternative<pairing_step::CodeEntry>(app->pairing->step); }

  // Stops at the dialog step that waits for a code, with nothing typed yet. ASSERT_TRUE needs a
  // void function, and a failure leaves this helper, not the calling test.
  void reach_code_entry(sim::Board& board) {
    app->start_pairing("Tahta", board.address());
    ASSERT_TRUE(frames_until([&] { return in_code_entry(); }));
  }

  void pair(sim::Board& board) {
    reach_code_entry(board);
    app->pairing->code = board.config().code;
    app->pairing->pin = board.config().pin.value_or("");
    app->submit_pairing_code();
    std::string id = hex_encode(board.config().id);
    // Waits for this board's id and not just for any active board: when another board is still
    // connected, `active` is already set before the pairing has finished.
    ASSERT_TRUE(frames_until([&] { return app->active && app->active->board_id == id; }));
  }

  // A board that knows this PC already, stored as the program would have.
  sim::IssuedPairing store_pairing(sim::Board& board, std::vector<std::string> addresses = {"127.0.0.1"}) {
    // The same random id and secret go to both sides, raw to the board and as hex to the
    // application. Call it before connect_saved_board, which looks the board up by its id.
    sim::IssuedPairing pairing;
    random_bytes(pairing.pairing_id);
    random_bytes(pairing.secret.bytes);
    board.add_pairing(pairing);
    Board stored;
    stored.id = hex_encode(board.config().id);
    // Differs from the name the board reports, so a test can see that connecting replaces it.
    stored.ad = "Eski ad";
    stored.adresler = std::move(addresses);
    stored.port = board.port();
    // The board and its key are added in memory only. Whatever load_data() or load_keys() finds on
    // disk afterwards was therefore written by the application.
    app->data.tahtalar.push_back(stored);
    app->keys.push_back(Key{stored.id, hex_encode(pairing.pairing_id), hex_encode(pairing.secret.span())});
    return pairing;
  }

  void connect(sim::Board& board) {
    store_pairing(board);
    app->connect_saved_board(hex_encode(board.config().id));
    ASSERT_TRUE(frames_until([&] { return app->active.has_value(); }));
  }

  // A marker event: once its chord is played, every event before it was handled.
  void handled_up_to_here(sim::Board& board) {
    // Counted rather than checked for emptiness, as chords from earlier markers may still be in
    // the list.
    std::size_t before = chords.size();
    std::uint8_t command = 3;
    ASSERT_TRUE(board.live().send(secure::MSG_KEY_COMMAND, std::span(&command, 1)));
    ASSERT_TRUE(frames_until([&] { return chords.size() > before; }));
  }

  // Lies under the XDG_CONFIG_HOME set by the `config` member, so a change to one path needs the
  // same change in the other.
  std::filesystem::path data_folder() const { return home.path() / "config" / "Velmira" / "Vedovizi"; }

  // The order of these members matters, since they are destroyed from the last to the first. The
  // application goes first, and it still writes its data and says goodbye to the board on the way
  // out; the boards, the lists its callbacks use, the environment and this folder must outlast it.
  testing_support::TempDir home;
  testing_support::ScopedEnv home_env{"HOME", home.path().string()};
  testing_support::ScopedEnv config{"XDG_CONFIG_HOME", (home.path() / "config").string()};
  testing_support::ScopedEnv display{"DISPLAY", std::nullopt};
  testing_support::ManualClock clock;
  std::shared_ptr<std::atomic<std::uint64_t>> wall = std::make_shared<std::atomic<std::uint64_t>>(1'700'000'000'000);
  std::shared_ptr<testing_support::HeadlessUiContext> ctx = std::make_shared<testing_support::HeadlessUiContext>();
  std::vector<std::vector<std::uint16_t>> chords;
  std::vector<std::unique_ptr<sim::Board>> boards;  // outlive the application
  std::unique_ptr<App> app;
};

// ---- pairing ----

struct PinCase {
  const char* name;
  std::optional<std::string> pin;
  std::string wrong_code_line;
  // Found by GoogleTest through the argument's type, so a failing case is printed by its name.
  friend void PrintTo(const PinCase& c, std::ostream* out) { *out << c.name; }
};

class Pairing : public AppWithBoard, public testing::WithParamInterface<PinCase> {};

TEST_P(Pairing, AWrongCodeKeepsTheDeadlineThenTheRightOneAddsTheBoard) {
  sim::BoardConfig config;
  config.pin = GetParam().pin;
  config.network = {{"Sınıf-5", "gizli parola"}};
  auto& board = start_board(config);
  reach_code_entry(board);
  auto deadline = std::get<pairing_step::CodeEntry>(app->pairing->step).deadline;
  // The clock has not moved since the dialog opened, so the 120 s can be compared exactly.
  EXPECT_EQ(deadline, clock.fn()() + 120s);
  EXPECT_EQ(ctx->repaint_delays.back(), REPAINT_INTERVAL) << "an open dialog keeps the frames coming";

  app->pairing->code = "000000";
  app->pairing->pin = "9999";
  app->submit_pairing_code();
  // Checked before any frame is drawn: submitting changes the step by itself, and the answer is
  // picked up by a later frame.
  ASSERT_TRUE(std::holds_alternative<pairing_step::Trying>(app->pairing->step));
  // Time passes during the failed try so that a restarted deadline would show. The first one is at
  // 120 s; one set anew after the answer would be at 130 s.
  clock.advance(10s);
  ASSERT_TRUE(frames_until([&] { return in_code_entry(); }));
  EXPECT_EQ(std::get<pairing_step::CodeEntry>(app->pairing->step).deadline, deadline);
  EXPECT_EQ(app->pairing->error, GetParam().wrong_code_line);
  EXPECT_EQ(app->pairing->code, "");
  EXPECT_EQ(app->pairing->pin, "");

  // The spaces around the name must be gone when the board hears it.
  app->data.vedovizi.ad = "  Ayşe Hoca ";
  app->pairing->code = board.config().code;
  // For the board without a PIN some text is sent in the PIN field all the same, and pairing must
  // still succeed.
  app->pairing->pin = board.config().pin.value_or("yok sayılır");
  app->submit_pairing_code();
  // The line about the wrong code goes away on submitting, before the board has answered.
  EXPECT_FALSE(app->pairing->error);
  ASSERT_TRUE(frames_until([&] { return app->active.has_value(); }));
  EXPECT_FALSE(app->pairing);
  ASSERT_TRUE(app->notice);
  EXPECT_EQ(app->notice->text, "Tahta eklendi.");
  EXPECT_FALSE(app->notice->is_error);
  EXPECT_EQ(board.teacher_names().back(), "Ayşe Hoca");

  std::string id = hex_encode(kBoardId);
  auto issued = board.pairings();
  ASSERT_EQ(issued.size(), 1u);
  auto stored_keys = load_keys();
  ASSERT_EQ(stored_keys.size(), 1u);
  // Read back from disk and compared with what the board issued, so a pairing kept in memory alone
  // would fail here.
  EXPECT_EQ(stored_keys[0], (Key{id, hex_encode(issued[0].pairing_id), hex_encode(issued[0].secret.span())}));
  Data stored = load_data();
  ASSERT_EQ(stored.tahtalar.size(), 1u);
  EXPECT_EQ(stored.tahtalar[0].id, id);
  EXPECT_EQ(stored.tahtalar[0].ad, board.config().name);
  EXPECT_EQ(stored.tahtalar[0].adresler, std::vector<std::string>{"127.0.0.1"});
  EXPECT_EQ(stored.tahtalar[0].port, board.port());
  EXPECT_EQ(stored.tahtalar[0].wifi, "Sınıf-5");
  EXPECT_EQ(stored.tahtalar[0].sifre, "gizli parola");
  // Exact equality holds because nothing in this test moves the wall clock.
  EXPECT_EQ(stored.tahtalar[0].son, wall->load());
  EXPECT_EQ(app->active->board_id, id);
  EXPECT_EQ(app->active->timer.total, std::chrono::seconds(stored.ayarlar.sayac_sn));
  {
    // The probe list is shared, so it is read under its mutex. Pairing has put the board's address
    // in it, without the port.
    std::lock_guard guard(app->discovery.probes->mutex);
    EXPECT_EQ(app->discovery.probes->value, std::vector<IpAddress>{IpAddress::v4(127, 0, 0, 1)});
  }
  ASSERT_TRUE(eventually([&] { return has_kind(board, secure::MSG_TOUCH_CONTROL); }));
}

INSTANTIATE_TEST_SUITE_P(Boards, Pairing,
                         testing::Values(PinCase{"without_pin", std::nullopt, "Kod yanlış. Yeniden deneyin."},
                                         PinCase{"with_pin", "4321", "Kod veya PIN yanlış. Yeniden deneyin."}),
                         [](const auto& info) { return std::string(info.param.name); });

// The deadline itself counts as expired: at 119 s the dialog is still open, and at 119 + 1 = 120 s
// the next frame closes it and says why.
TEST_F(AppWithBoard, ACodeExpiresAtItsFirstDeadline) {
  auto& board = start_board();
  reach_code_entry(board);
  clock.advance(119s);
  app->logic();
  ASSERT_TRUE(in_code_entry());
  clock.advance(1s);
  app->logic();
  EXPECT_FALSE(app->pairing);
  ASSERT_TRUE(app->notice);
  EXPECT_EQ(app->notice->text, "Kodun süresi doldu. Yeniden deneyin.");
  EXPECT_TRUE(app->notice->is_error);
}

// The first three cancel before a code is asked for, the fourth while the dialog waits for typing,
// and the last three after a code was submitted. The test branches on these groups, so a new value
// needs a place in its conditions.
enum class CancelAt {
  connecting,
  connecting_unreachable,
  connecting_silent_board,  // the request waits on a board that never answers
  code_entry,
  trying_right_code,
  trying_wrong_code,
  trying_silent_board,  // the code check waits on a board that never answers
};

struct CancelCase {
  const char* name;
  CancelAt at;
};
void PrintTo(const CancelCase& c, std::ostream* out) { *out << c.name; }

class Cancel : public AppWithBoard, public testing::WithParamInterface<CancelCase> {};

// Whatever step the dialog is in, "Vazgeç" closes it at once and says
// nothing; a job still running is cut short and its result goes unread.
TEST_P(Cancel, ClosesTheDialogAtOnceAndSaysNothing) {
  auto& board = start_board();
  testing_support::SilentBoard silent;
  auto at = GetParam().at;
  if (at == CancelAt::connecting || at == CancelAt::connecting_unreachable || at == CancelAt::connecting_silent_board) {
    auto address = board.address();
    if (at == CancelAt::connecting_unreachable) address = secure::SocketAddress::ipv4({127, 0, 0, 3}, board.port());
    if (at == CancelAt::connecting_silent_board) address = silent.address();
    app->start_pairing("Tahta", address);
    if (at == CancelAt::connecting_silent_board) {
      // Cancelling any earlier could come before the connection exists; this way a request is
      // known to be waiting when it is cut short.
      ASSERT_TRUE(eventually([&] { return silent.taken() == 1; }));
    }
  } else {
    reach_code_entry(board);
  }
  if (at == CancelAt::trying_silent_board) {
    // Set after code entry was reached, so the silence falls on the check of the code and not on
    // the steps that open the dialog.
    sim::Misbehaviour faults;
    faults.answers[sim::Stage::hello] = sim::Answer::silence();
    board.set_misbehaviour(faults);
  }
  if (at == CancelAt::trying_right_code || at == CancelAt::trying_wrong_code || at == CancelAt::trying_silent_board) {
    app->pairing->code = at == CancelAt::trying_wrong_code ? "000000" : board.config().code;
    app->submit_pairing_code();
    if (at == CancelAt::trying_silent_board) {
      // The board has the hello and will not answer it, so the job is surely waiting at the moment
      // of the cancel.
      ASSERT_TRUE(eventually([&] { return has_kind(board, secure::MSG_HELLO); }));
    }
  }
  // No frame is drawn between this call and the check after it, so the dialog has to close within
  // the call.
  app->cancel_pairing_dialog();
  EXPECT_FALSE(app->pairing) << "closed at once";
  if (at == CancelAt::connecting_silent_board) {
    // Shut at once, not at the request's 20 s time-out.
    EXPECT_TRUE(eventually([&] { return silent.all_ended(); }, 5s));
  }
  // Frames while whatever job ran comes to its end.
  for (int frame = 0; frame < 50; ++frame) {
    // Fifty frames with 2 ms between them give a late result at least 100 ms to arrive. If it were
    // read, it would show below as a dialog, a connection, a notice or a stored key, even where
    // the right code was sent.
    app->logic();
    std::this_thread::sleep_for(2ms);
  }
  EXPECT_FALSE(app->pairing);
  EXPECT_FALSE(app->active);
  EXPECT_FALSE(app->notice);
  EXPECT_TRUE(load_keys().empty());
}

INSTANTIATE_TEST_SUITE_P(EachStep, Cancel,
                         testing::Values(CancelCase{"connecting", CancelAt::connecting},
                                         CancelCase{"connecting_to_an_unreachable_board",
                                                    CancelAt::connecting_unreachable},
                                         CancelCase{"connecting_to_a_board_that_never_answers",
                                                    CancelAt::connecting_silent_board},
                                         CancelCase{"code_entry", CancelAt::code_entry},
                                         CancelCase{"trying_the_right_code", CancelAt::trying_right_code},
                                         CancelCase{"trying_a_wrong_code", CancelAt::trying_wrong_code},
                                         CancelCase{"trying_on_a_silent_board", CancelAt::trying_silent_board}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AppWithBoard, APairingThatCannotBeStoredIsReportedButUsable) {
  // A plain file takes the place of the data folder, so nothing can be written inside it. The
  // removal comes first because the folder may exist already.
  std::filesystem::remove_all(data_folder());
  testing_support::put_file(data_folder(), "bir dosya, klasör değil");
  auto& board = start_board();
  pair(board);
  ASSERT_TRUE(app->notice);
  EXPECT_TRUE(app->notice->is_error);
  EXPECT_NE(app->notice->text, "Tahta eklendi.");
  EXPECT_EQ(app->keys.size(), 1u) << "the pairing stays usable for this run";
}

// ---- connecting to a saved board ----

TEST_F(AppWithBoard, ASavedBoardIsConnectedOverItsStoredAddress) {
  auto& board = start_board();
  store_pairing(board, {"yok", "127.0.0.1"});
  // A name of spaces alone counts as no name, and the board hears the default "Öğretmen".
  app->data.vedovizi.ad = "   ";
  app->connect_saved_board(hex_encode(kBoardId));
  ASSERT_TRUE(app->connect_attempt);
  ASSERT_TRUE(frames_until([&] { return app->active.has_value(); }));
  EXPECT_FALSE(app->connect_attempt);
  EXPECT_EQ(board.teacher_names().back(), "Öğretmen");
  EXPECT_EQ(app->active->board_name, board.config().name);
  Data stored = load_data();
  ASSERT_EQ(stored.tahtalar.size(), 1u);
  EXPECT_EQ(stored.tahtalar[0].ad, board.config().name);
  EXPECT_EQ(stored.tahtalar[0].adresler, (std::vector<std::string>{"127.0.0.1", "yok"}));
  ASSERT_TRUE(eventually([&] { return has_kind(board, secure::MSG_TOUCH_CONTROL); }));
  auto received = board.received();
  auto control = std::find_if(received.begin(), received.end(),
                              [](const secure::Message& m) { return m.kind == secure::MSG_TOUCH_CONTROL; });
  // The payload carries the `kontrol` setting, untouched here and giving 1; the resumption test
  // turns it off and expects 0.
  EXPECT_EQ(control->payload, secure::Bytes{1});
}

TEST_F(AppWithBoard, AKeyTheBoardForgotIsRemovedAndTheListSaved) {
  auto& board = start_board();
  store_pairing(board);
  // Still well-formed hex, so the key passes the checks made before connecting and it is the board
  // that turns it down.
  app->keys.back().telefon = std::string(32, '0');  // a pairing the board never issued
  // A key of another board, which must survive: the refusal removes the refused board's key and
  // leaves the rest of the list alone.
  app->keys.push_back(Key{"baska", "00", "11"});
  app->connect_saved_board(hex_encode(kBoardId));
  ASSERT_TRUE(frames_until([&] { return !app->connect_attempt; }));
  EXPECT_FALSE(app->active);
  ASSERT_TRUE(app->notice);
  EXPECT_EQ(app->notice->text, baglanti::connect_error_text(baglanti::Rejected{5, 0}));
  EXPECT_EQ(app->keys, (std::vector<Key>{{"baska", "00", "11"}}));
  EXPECT_EQ(load_keys(), app->keys);
}

struct UnusableKeyCase {
  std::string name;
  std::function<void(std::vector<Key>&)> spoil;
};

class UnusableKey : public AppWithBoard, public testing::WithParamInterface<UnusableKeyCase> {};

// A key that cannot be used is noticed before anything is sent. No attempt is started, and the
// board's count of accepted connections stays at 0.
TEST_P(UnusableKey, AsksToAddTheBoardAgainWithoutTrying) {
  auto& board = start_board();
  store_pairing(board);
  GetParam().spoil(app->keys);
  app->connect_saved_board(hex_encode(kBoardId));
  EXPECT_FALSE(app->connect_attempt);
  ASSERT_TRUE(app->notice);
  EXPECT_EQ(app->notice->text, "Bu tahtanın eşleşme bilgisi yok; tahtayı yeniden ekleyin.");
  EXPECT_EQ(board.connections_accepted(), 0);
}

// Three ways to be unusable: no key at all, an id one digit short and so of odd length, and a
// secret of the right length with a character that is not a hex digit.
INSTANTIATE_TEST_SUITE_P(
    Keys, UnusableKey,
    testing::Values(UnusableKeyCase{"missing", [](std::vector<Key>& keys) { keys.clear(); }},
                    UnusableKeyCase{"short", [](std::vector<Key>& keys) { keys[0].telefon.pop_back(); }},
                    UnusableKeyCase{"not_hex", [](std::vector<Key>& keys) { keys[0].gizli[3] = 'x'; }}),
    [](const auto& info) { return info.param.name; });

// Unlike a known board without a key, an id that is not in the list gives no notice either.
TEST_F(AppWithBoard, AnUnknownBoardIdDoesNothing) {
  app->connect_saved_board("yok");
  EXPECT_FALSE(app->connect_attempt);
  EXPECT_FALSE(app->notice);
}

// ---- the connected board ----

TEST_F(AppWithBoard, BoardEventsAreSavedPlayedAndWritten) {
  auto& board = start_board();
  connect(board);
  auto veri = data_folder() / "veri.json";

  ASSERT_TRUE(board.live().send(secure::MSG_BOARD_NAME, bytes_of("Yeni Ad")));
  // The first byte is the length of the network's name in bytes, and the password is the rest.
  // "Ağ" is two letters but three bytes in UTF-8, so 3 gives "Ağ" and "bParola"; counting letters
  // would give "Ağb" and "Parola".
  secure::Bytes network{3};
  for (char c : std::string_view("AğbParola")) network.push_back(static_cast<std::uint8_t>(c));
  ASSERT_TRUE(board.live().send(secure::MSG_BOARD_NETWORK, network));
  // Saving a name or a network gives the test nothing to wait for, so the marker tells when both
  // were handled.
  handled_up_to_here(board);
  EXPECT_EQ(app->active->board_name, "Yeni Ad");
  Data stored = load_data();
  EXPECT_EQ(stored.tahtalar[0].ad, "Yeni Ad");
  EXPECT_EQ(stored.tahtalar[0].wifi, "Ağ");
  EXPECT_EQ(stored.tahtalar[0].sifre, "bParola");

  // Neither an empty name nor the same network writes the file again.
  ASSERT_TRUE(std::filesystem::remove(veri));
  ASSERT_TRUE(board.live().send(secure::MSG_BOARD_NAME, {}));
  ASSERT_TRUE(board.live().send(secure::MSG_BOARD_NETWORK, network));
  handled_up_to_here(board);
  EXPECT_FALSE(std::filesystem::exists(veri));
  EXPECT_EQ(app->active->board_name, "Yeni Ad");

  // Drops the chords of the two markers above, so the comparison sees what these commands played.
  // Three commands are sent and exactly one chord is expected.
  chords.clear();
  for (std::uint8_t command : {4, 0, 1}) ASSERT_TRUE(board.live().send(secure::MSG_KEY_COMMAND, std::span(&command, 1)));
  ASSERT_TRUE(frames_until([&] { return !chords.empty(); }));
  EXPECT_EQ(chords, (std::vector<std::vector<std::uint16_t>>{{0x12, 0x25}}));

  app->active->timer.shown = true;
  std::uint8_t closed = 1;
  ASSERT_TRUE(board.live().send(secure::MSG_TIMER_NOTICE, std::span(&closed, 1)));
  ASSERT_TRUE(frames_until([&] { return !app->active->timer.shown; }));

  // Builds an image message: a zero byte, the name's length as 16 bits, the name, then the
  // content. The content has no length of its own and runs to the end of the payload.
  auto image = [](std::string_view name, std::string_view content) {
    secure::Bytes payload{0};
    secure::put_u16(payload, static_cast<std::uint16_t>(name.size()));
    payload.insert(payload.end(), name.begin(), name.end());
    payload.insert(payload.end(), content.begin(), content.end());
    return payload;
  };
  auto folder = home.path() / "Pictures" / "Zerlavo";
  // The characters '/', ':' and '?' each become '_', so "ders/1:soru?.png" is saved as one file in
  // the folder and not in a subfolder "ders".
  ASSERT_TRUE(board.live().send(secure::MSG_IMAGE, image("ders/1:soru?.png", "ilk")));
  ASSERT_TRUE(frames_until([&] { return std::filesystem::exists(folder / "ders_1_soru_.png"); }));
  // The same name again must not overwrite the first picture; the second gets " (2)" before its
  // extension, and both contents are checked.
  ASSERT_TRUE(board.live().send(secure::MSG_IMAGE, image("ders/1:soru?.png", "ikinci")));
  auto second = folder / "ders_1_soru_ (2).png";
  ASSERT_TRUE(frames_until([&] { return std::filesystem::exists(second); }));
  EXPECT_EQ(testing_support::read_file(folder / "ders_1_soru_.png"), "ilk");
  EXPECT_EQ(testing_support::read_file(second), "ikinci");
  EXPECT_EQ(app->notice->text, "Tahtadan resim kaydedildi: " + second.string());
  EXPECT_FALSE(app->notice->is_error);
}

TEST_F(AppWithBoard, AfterAResumptionTheBoardHearsTouchVideoStopAndTimerInOrder) {
  auto& board = start_board();
  // Set before connecting and turned off, so the payload of 0 checked below can't be mistaken for
  // the default.
  app->data.ayarlar.kontrol = false;
  connect(board);
  app->active->timer.shown = true;
  app->active->timer.total = 60s;
  app->active->timer.deadline = clock.fn()() + 45s;
  // The first connection sends this message too. Waiting for it before taking the count keeps it
  // out of the slice examined later.
  ASSERT_TRUE(eventually([&] { return has_kind(board, secure::MSG_TOUCH_CONTROL); }));
  std::size_t before = board.received().size();
  board.drop_connections();
  // No frames run here: the link resumes on its own. The frames that follow notice the raised
  // count and send the three messages.
  ASSERT_TRUE(eventually([&] { return app->active->link->reconnect_count.load() == 1; }));
  ASSERT_TRUE(frames_until([&] { return has_kind(board, secure::MSG_TIMER_STATUS); }));
  auto received = board.received();
  std::vector<secure::Message> after(received.begin() + static_cast<std::ptrdiff_t>(before), received.end());
  // Other kinds of message may come in between; the order matters for these three alone.
  std::erase_if(after, [](const secure::Message& m) {
    return m.kind != secure::MSG_TOUCH_CONTROL && m.kind != secure::MSG_VIDEO_STOP && m.kind != secure::MSG_TIMER_STATUS;
  });
  ASSERT_EQ(kinds_of(after),
            (std::vector<std::uint8_t>{secure::MSG_TOUCH_CONTROL, secure::MSG_VIDEO_STOP, secure::MSG_TIMER_STATUS}));
  EXPECT_EQ(after[0].payload, secure::Bytes{0});
  // The clock stands still, so encoding the timer now gives the same bytes as when it was sent,
  // with 45 s of the 60 s left.
  auto state = encode_timer_state(app->active->timer, clock.fn()());
  EXPECT_EQ(after[2].payload, secure::Bytes(state.begin(), state.end()));
  EXPECT_EQ(app->active->seen_reconnects, 1u);
}

// As with the pairing code, the deadline itself is already too late: 4 s into the 5 s the timer is
// shown, and at 5 s the next frame hides it.
TEST_F(AppWithBoard, TheTimerIsHiddenWhenItsDeadlinePasses) {
  auto& board = start_board();
  connect(board);
  app->active->timer.shown = true;
  app->active->timer.deadline = clock.fn()() + 5s;
  clock.advance(4s);
  app->logic();
  EXPECT_TRUE(app->active->timer.shown);
  clock.advance(1s);
  app->logic();
  EXPECT_FALSE(app->active->timer.shown);
}

struct SessionCase {
  const char* name;
  std::chrono::seconds lasted;
  std::int64_t wall_jump_ms;  // the wall clock set forward or back meanwhile
  bool recorded;
  friend void PrintTo(const SessionCase& c, std::ostream* out) { *out << c.name; }
};

class Disconnect : public AppWithBoard, public testing::WithParamInterface<SessionCase> {};

TEST_P(Disconnect, RecordsAUsageSessionOfThirtySecondsOrMoreAndAlwaysSaves) {
  auto& board = start_board();
  connect(board);
  // Taken before the wall clock jumps, as the saved session must begin at the time of connecting.
  // The jump is cast to unsigned; a negative one wraps round, and the addition then sets the clock
  // back as meant.
  std::uint64_t started = wall->load();
  clock.advance(GetParam().lasted);
  *wall += static_cast<std::uint64_t>(GetParam().wall_jump_ms);
  // With the file gone, load_data() below can see a session only if disconnecting wrote the file
  // again.
  ASSERT_TRUE(std::filesystem::remove(data_folder() / "veri.json"));
  app->disconnect_board();
  EXPECT_FALSE(app->active);
  ASSERT_TRUE(eventually([&] { return has_kind(board, secure::MSG_BYE); }));
  Data stored = load_data();
  ASSERT_EQ(stored.oturumlar.size(), GetParam().recorded ? 1u : 0u);
  if (GetParam().recorded) {
    // The length comes from the steady clock and is stored in milliseconds: 30 s gives 30000,
    // whatever the wall clock did.
    EXPECT_EQ(stored.oturumlar[0].s, std::uint64_t(GetParam().lasted.count()) * 1000);
    EXPECT_EQ(stored.oturumlar[0].b, started);
    EXPECT_EQ(stored.oturumlar[0].t, hex_encode(kBoardId));
  }
}

// 29 s and 30 s lie on either side of the limit. The jumps of an hour would turn both results
// round if the wall clock were used: 30 s set back would come out negative, and 29 s set forward
// would come out as 3629 s.
INSTANTIATE_TEST_SUITE_P(Lengths, Disconnect,
                         testing::Values(SessionCase{"lasted_29s", 29s, 0, false},
                                         SessionCase{"lasted_30s", 30s, 0, true},
                                         SessionCase{"lasted_30s_wall_clock_set_back", 30s, -3'600'000, true},
                                         SessionCase{"lasted_29s_wall_clock_set_forward", 29s, 3'600'000, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AppWithBoard, ClosingTheWindowWhileConnectedRecordsTheSession) {
  auto& board = start_board();
  connect(board);
  clock.advance(45s);
  // Destroying the application stands for closing the window. From here on only the disk and the
  // board can be asked.
  app.reset();
  EXPECT_EQ(load_data().oturumlar.size(), 1u);
  ASSERT_TRUE(eventually([&] { return has_kind(board, secure::MSG_BYE); }));
}

TEST_F(AppWithBoard, ANewConnectionEndsTheOldOneProperly) {
  auto& first = start_board();
  connect(first);
  // Longer than the 30 s limit, so ending the first connection leaves a session to check.
  clock.advance(40s);
  sim::BoardConfig second_config;
  // One byte other than zero keeps start_board from giving this board the first one's id; the two
  // must differ for the session to be told apart.
  second_config.id[0] = 0x22;
  second_config.name = "İkinci";
  auto& second = start_board(second_config);
  pair(second);
  EXPECT_EQ(app->active->board_name, "İkinci");
  ASSERT_TRUE(eventually([&] { return has_kind(first, secure::MSG_BYE); }));
  ASSERT_EQ(app->data.oturumlar.size(), 1u);
  EXPECT_EQ(app->data.oturumlar[0].t, hex_encode(kBoardId));
}

TEST_F(AppWithBoard, ALostLinkDisconnectsWithItsText) {
  auto& board = start_board();
  connect(board);
  // Arranged before the drop, so that the attempt to resume already meets the refusal.
  board.live().refuse_resumes(4, -1);
  board.drop_connections();
  ASSERT_TRUE(frames_until([&] { return !app->active; }));
  ASSERT_TRUE(app->notice);
  EXPECT_TRUE(app->notice->is_error);
  EXPECT_FALSE(app->notice->text.empty());
}

TEST_F(AppWithBoard, FilesDroppedWhileConnectedAreQueuedInOrder) {
  auto& board = start_board();
  connect(board);
  testing_support::write_file(home.path() / "a.pdf", "a");
  testing_support::write_file(home.path() / "b.txt", "bb");
  // The next frame takes these from the window's context and queues them under their file names,
  // without the folders.
  ctx->dropped = {home.path() / "a.pdf", home.path() / "b.txt"};
  app->logic();
  auto transfers = dosya::transfers_snapshot(app->active->files);
  ASSERT_EQ(transfers.size(), 2u);
  EXPECT_EQ(transfers[0].name, "a.pdf");
  EXPECT_EQ(transfers[1].name, "b.txt");
  EXPECT_FALSE(app->notice);
}

}  // namespace

namespace {

// Pairing (a wrong code first, then the right one with the PIN), two drops
// resumed, a disconnect and a connect with the stored pairing, every record
// kept at the most verbose level: none of them carries a secret.
TEST_F(AppWithBoard, NoSecretReachesTheLogAtTheMostVerboseLevel) {
  // Started before the board and the pairing, so the records of every step below are caught.
  logging::ScopedCapture log(logging::Level::trace);
  sim::BoardConfig config;
  config.code = "583920";
  config.pin = "7391";
  config.network = {{"Okul-Ağı", "ağ-parolası-9"}};
  auto& board = start_board(config);
  constexpr std::uint64_t kSessionNumber = 0x0123456789abcdefull;
  sim::Misbehaviour fixed;
  // A number chosen by the test can be searched for in the log; one picked by the board would be
  // unknown here.
  fixed.session_numbers = {kSessionNumber};
  board.set_misbehaviour(fixed);

  reach_code_entry(board);
  app->pairing->code = "000000";
  app->pairing->pin = "0000";
  app->submit_pairing_code();
  ASSERT_TRUE(frames_until([&] { return in_code_entry(); }));
  app->pairing->code = "583920";
  app->pairing->pin = "7391";
  app->submit_pairing_code();
  ASSERT_TRUE(frames_until([&] { return app->active.has_value(); }));

  std::vector<std::string> secrets = {"583920", "7391", "ağ-parolası-9"};
  auto drop_and_resume = [&] {
    auto link = app->active->link;
    auto before = link->reconnect_count.load();
    {
      // The lock is let go before the connections are dropped, because resuming needs it as well.
      // The key is collected again afterwards, since it may have changed on the way.
      std::lock_guard guard(link->resume_lock);
      secrets.push_back(hex_encode(link->reconnect_key.span()));
    }
    board.drop_connections();
    ASSERT_TRUE(frames_until([&] { return link->reconnect_count.load() > before; }));
    std::lock_guard guard(link->resume_lock);
    secrets.push_back(hex_encode(link->reconnect_key.span()));
  };
  drop_and_resume();
  app->disconnect_board();
  // Uses the pairing the application stored itself, so the log also covers a connection without a
  // code.
  app->connect_saved_board(hex_encode(kBoardId));
  ASSERT_TRUE(frames_until([&] { return app->active.has_value(); }));
  drop_and_resume();
  app->disconnect_board();

  for (const auto& pairing : board.pairings()) {
    secrets.push_back(hex_encode(pairing.pairing_id));
    secrets.push_back(hex_encode(pairing.secret.span()));
  }
  for (const Key& key : load_keys()) {
    secrets.push_back(key.telefon);
    secrets.push_back(key.gizli);
  }
  // The number could be printed in several ways, so each is searched for. The hex forms have no
  // leading zero and are therefore also found inside a padded "0123456789abcdef".
  secrets.push_back(std::to_string(kSessionNumber));
  secrets.push_back(fmt::format("{:x}", kSessionNumber));
  secrets.push_back(fmt::format("{:X}", kSessionNumber));
  secrets.push_back("efcdab8967452301");  // its bytes as sent, little-endian

  std::string all = log.joined();
  // An empty log would pass the search below, so the connection and the resumption must first be
  // seen in it.
  ASSERT_TRUE(log.contains("Bağlandı: ")) << all;
  ASSERT_TRUE(log.contains("Yeniden bağlandı")) << all;
  for (const std::string& secret : secrets) {
    std::string upper = secret;
    // Hex may be logged in capitals, so each secret is looked for in both forms. The cast to
    // unsigned char is needed because the network password has bytes outside ASCII, which toupper
    // must not get as negative values.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(all.find(secret), std::string::npos) << secret << " in\n" << all;
    EXPECT_EQ(all.find(upper), std::string::npos) << upper << " in\n" << all;
  }
}

}  // namespace
