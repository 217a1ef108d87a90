// The home screen, the dialogs and the notice, drawn headless from views.
#include "main/screens/screens.h"

#include <gtest/gtest.h>

#include "support/headless_imgui.h"

namespace {

using namespace std::chrono_literals;
using gorunum::DrawnText;
using screens::DialogStep;
using testing_support::in_window;
using testing_support::UiFixture;

// Three ids of 32 hexadecimal digits that differ from one another, so a mix-up of boards shows in
// a comparison.
const std::string BOARD_A = "0123456789abcdef0123456789abcdef";
const std::string BOARD_B = "fedcba9876543210fedcba9876543210";
const std::string BOARD_C = "aaaabbbbccccddddeeeeffff00001111";

Board board(const std::string& id, std::string name) {
  Board b;
  b.id = id;
  b.ad = std::move(name);
  return b;
}

// The two other values are filler of fixed length, the same in every key. Keys for one id
// therefore compare equal, which the removal test uses.
Key key(const std::string& id) { return Key{id, std::string(32, 'a'), std::string(64, 'b')}; }

// The port 47900 differs on purpose from 47800, which a typed address gets, so an expected address
// shows whether its port came from the found board.
DiscoveredBoard found(const std::string& id, std::string name, std::uint8_t last = 20) {
  DiscoveredBoard b;
  b.id = id;
  b.name = std::move(name);
  b.port = 47900;
  b.ip = IpAddress::v4(10, 0, 0, last);
  return b;
}

// The duration is in milliseconds: 60'000 is one minute in the usage texts.
Session session(const std::string& board_id, std::uint64_t ms) {
  Session s;
  s.t = board_id;
  s.s = ms;
  return s;
}

// The home screen's state and what its controls asked for.
struct Home : screens::HomeState {
  // Label and address of each pairing asked for, in the order of the calls; no connection is made.
  std::vector<std::pair<std::string, secure::SocketAddress>> pairings;
  std::vector<std::string> connects;
  std::vector<std::pair<std::string, bool>> notices;
  // The save callbacks only count, so nothing reaches the disk and a test can demand exactly one
  // save for an action.
  int data_saves = 0;
  int key_saves = 0;
  float width = 0;  // available width; 0: the whole window

  // A name that is not blank keeps the name prompt closed, so the greeting is on the screen in
  // tests about other things.
  Home() { data.vedovizi.ad = "Nerin"; }

  // Runs once for every frame. The view is built anew each time, so a change a test makes to the
  // state between frames shows in the next one, and the callbacks record what the controls ask
  // for.
  void draw() {
    screens::HomeView view = HomeState::view();
    view.start_pairing = [this](std::string label, const secure::SocketAddress& address) {
      pairings.emplace_back(std::move(label), address);
    };
    view.connect_saved_board = [this](const std::string& id) { connects.push_back(id); };
    view.set_notice = [this](std::string_view text, bool is_error) { notices.emplace_back(text, is_error); };
    view.save_data = [this](const Data&) { ++data_saves; };
    view.save_keys = [this](const std::vector<Key>&) { ++key_saves; };
    in_window([&] {
      if (width > 0) {
        // The limit holds while this object lives, so the screen has to be drawn inside the same
        // block.
        gorunum::WidthLimit limit(width);
        screens::home_screen(view);
      } else {
        screens::home_screen(view);
      }
    });
  }
};

struct HomeTest : ::testing::Test {
  // Must stay above the fixture, whose draw function uses it: built first and destroyed last.
  Home home;
  UiFixture ui{[this] { home.draw(); }, {1400, 1400}};
};

// The control with this text nearest below the text `anchor`.
const DrawnText* control_after(const UiFixture& ui, std::string_view anchor, std::string_view label) {
  // Gives null when the anchor is not drawn. Callers that dereference the result at once rely on
  // both texts being on the screen.
  const DrawnText* at = ui.find_text(anchor);
  if (!at) return nullptr;
  const DrawnText* best = nullptr;
  // A control counts when its bottom edge lies below the anchor's top edge, so a button on the
  // anchor's own row qualifies even if it starts a little higher. Among those the one with the
  // highest top edge wins, and on a tie the first one drawn.
  for (const DrawnText& text : ui.texts())
    if (!text.control.empty() && text.text == label && text.item_max.y > at->min.y &&
        (!best || text.item_min.y < best->item_min.y))
      best = &text;
  return best;
}

TEST_F(HomeTest, TwoColumnsFromTheWideWidthOnOneCentredColumnBelowIt) {
  struct Case {
    float width;
    bool two_columns;
    // The width of the single column; the row with two columns leaves it at 0 and does not use it.
    float column_width;
  };
  // 840 is the narrowest width with two columns and 839 the widest with one. At 839 the column
  // stops growing at 640; at 500 it takes all there is.
  for (Case c : {Case{840, true, 0}, Case{839, false, 640}, Case{500, false, 500}}) {
    home.width = c.width;
    ui.run(3);
    const DrawnText* left = ui.find_text("Tahtalarım");
    const DrawnText* right = ui.find_text("Yakındaki tahtalar");
    const DrawnText* greeting = ui.find_text("Hoş geldiniz, Nerin");
    ASSERT_TRUE(left && right && greeting) << c.width;
    if (c.two_columns) {
      // The second heading must start more than a third of the width further right, which tells
      // columns apart without fixing the gap between them.
      EXPECT_GT(right->min.x, left->min.x + c.width / 3) << c.width;
      EXPECT_LT(right->min.y, left->max.y + 1) << "both headings on one line at " << c.width;
    } else {
      EXPECT_EQ(right->min.x, left->min.x) << c.width;
      EXPECT_GT(right->min.y, left->max.y) << c.width;
      // At 839 the column starts floor((839 - 640) / 2) = 99 pixels in; at 500 it fills the width
      // and the offset is 0. The greeting is not part of the column, so its left edge serves as
      // the origin.
      float offset = std::floor((c.width - c.column_width) / 2);
      EXPECT_EQ(left->min.x, greeting->min.x + offset) << "the column is centred at " << c.width;
    }
  }
}

// A long board name is cut with "…" (the whole of it in a tooltip), so its
// buttons stay where those of a short name stand, inside the card.
TEST_F(HomeTest, ALongNameIsCutAndItsButtonsStayInTheirCard) {
  const std::string long_name = "Çok uzun adlı bir tahta " + std::string(150, 'W') + " son";
  // Both lists hold a long and a short name, so the buttons of the long card can be measured
  // against those of the short one.
  home.data.tahtalar = {board(BOARD_A, long_name), board(BOARD_B, "Kısa")};
  home.keys = {key(BOARD_A), key(BOARD_B)};
  home.found = {found(BOARD_C, long_name, 21), found("11112222333344445555666677778888", "Kısa", 22)};
  // Two widths with two columns, then three with one, down to a width far smaller than the name.
  for (float width : {1400.0f, 900.0f, 839.0f, 500.0f, 300.0f}) {
    home.width = width;
    ui.run(4);
    const DrawnText* greeting = ui.find_text("Hoş geldiniz, Nerin");
    ASSERT_TRUE(greeting);
    const float right_edge = greeting->min.x + width;
    for (std::string_view button : {"Ekle", "Bağlan"}) {
      std::vector<const DrawnText*> both;  // of the two cards, before the add-by-address "Ekle"
      for (const DrawnText* control : ui.controls("button"))
        if (control->text == button && both.size() < 2) both.push_back(control);
      ASSERT_EQ(both.size(), 2u) << button << " at " << width;
      // Both edges are compared, so a button that was pushed aside and one that was squeezed both
      // fail; one pixel is allowed for rounding.
      EXPECT_NEAR(both[0]->item_min.x, both[1]->item_min.x, 1.0f) << button << " at " << width;
      EXPECT_NEAR(both[0]->item_max.x, both[1]->item_max.x, 1.0f) << button << " at " << width;
      EXPECT_LE(both[0]->item_max.x, right_edge) << button << " at " << width;
    }
    EXPECT_FALSE(ui.shows(long_name)) << width;
    // "…" takes three bytes in UTF-8, so dropping three bytes leaves the visible part, which must
    // be the beginning of the full name. One such text is expected in each list.
    std::vector<const DrawnText*> cut;
    for (const DrawnText& text : ui.texts())
      if (text.text.ends_with("…") && long_name.starts_with(text.text.substr(0, text.text.size() - 3)))
        cut.push_back(&text);
    ASSERT_EQ(cut.size(), 2u) << width;
    const DrawnText* ekle = control_after(ui, cut[1]->text, "Ekle");
    ASSERT_TRUE(ekle);
    // The name has to end before its card's button begins, or the two would overlap.
    EXPECT_LT(cut[1]->max.x, ekle->item_min.x) << width;
  }
  // Rests the pointer on the middle of the first shortened name, in the narrowest layout, as the
  // loop above ended there.
  for (const DrawnText& text : ui.texts()) {
    if (!text.text.ends_with("…")) continue;
    ui.move_mouse(ImVec2((text.min.x + text.max.x) / 2, (text.min.y + text.max.y) / 2));
    break;
  }
  ui.run(3);
  EXPECT_TRUE(ui.shows(long_name)) << "the whole name in the tooltip";
}

TEST(UsageTexts, CountDistinctBoardsAndTotalTime) {
  struct Case {
    std::vector<Session> sessions;
    std::string boards, time;
  };
  // Ten sessions of one minute on the same board: the board counts once while the times add up to
  // "10 dk".
  std::vector<Session> ten_of_one(10, session(BOARD_A, 60'000));
  // Time is cut down to whole minutes after adding up: 3'599'999 ms lacks one millisecond to the
  // hour and gives "59 dk", while 3'000'000 and 600'000 together make exactly "1 sa 0 dk". Below
  // an hour the hour part is left out.
  for (const Case& c : {Case{{}, "0", "0 dk"}, Case{{session(BOARD_A, 3'599'999)}, "1", "59 dk"},
                        Case{{session(BOARD_A, 3'000'000), session(BOARD_B, 600'000)}, "2", "1 sa 0 dk"},
                        Case{{session(BOARD_B, 5'400'000)}, "1", "1 sa 30 dk"}, Case{ten_of_one, "1", "10 dk"}}) {
    screens::UsageTexts texts = screens::usage_texts(c.sessions);
    EXPECT_EQ(texts.boards, c.boards);
    EXPECT_EQ(texts.total_time, c.time);
  }
}

TEST_F(HomeTest, StatisticsCardsShowTheirValuesAndCaptions) {
  // Board A appears twice, so two boards are counted; 90 minutes, 1 minute and 0 give 91 minutes,
  // "1 sa 31 dk".
  home.data.oturumlar = {session(BOARD_A, 5'400'000), session(BOARD_B, 60'000), session(BOARD_A, 0)};
  ui.run(2);
  const DrawnText* count = ui.find_text("2");
  const DrawnText* time = ui.find_text("1 sa 31 dk");
  ASSERT_TRUE(count && time);
  EXPECT_EQ(count->family, gorunum::FontFamily::kalin);
  EXPECT_EQ(count->colour, gorunum::ACCENT_BLUE);
  EXPECT_TRUE(ui.shows("farklı tahtaya bağlandınız"));
  EXPECT_TRUE(ui.shows("toplam kullanım"));
  // The figures come from the sessions alone: they stay filled although no board is saved.
  EXPECT_TRUE(ui.shows("Henüz tahta eklemediniz"));
}

// A saved board without a key stays in the list, since it has to be paired again. Board A is left
// out because it has both, and the others keep their order.
TEST(NearbyBoards, LeaveOutOnlySavedBoardsWithAKey) {
  std::vector<Board> boards = {board(BOARD_A, "Keyed"), board(BOARD_B, "Unkeyed")};
  std::vector<Key> keys = {key(BOARD_A)};
  auto rows = screens::list_nearby_boards({found(BOARD_A, "A"), found(BOARD_B, "B"), found(BOARD_C, "C")}, boards, keys);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].id, BOARD_B);
  EXPECT_EQ(rows[1].id, BOARD_C);
  // A key without a saved board does not hide a found board.
  EXPECT_EQ(screens::list_nearby_boards({found(BOARD_C, "C")}, boards, {key(BOARD_C)}).size(), 1u);
}

TEST_F(HomeTest, NearbyListOffersEkleOrShowsTheSearch) {
  ui.run(2);
  EXPECT_TRUE(ui.shows("Ağda yeni tahta aranıyor…"));
  home.found = {found(BOARD_C, "Velmira 12", 44)};
  ui.run(2);
  EXPECT_FALSE(ui.shows("Ağda yeni tahta aranıyor…"));
  EXPECT_TRUE(ui.shows("10.0.0.44"));
  // The form for adding by address has an "Ekle" too, so the button is picked by its place below
  // the board's name.
  ui.click_control(*control_after(ui, "Velmira 12", "Ekle"));
  ASSERT_EQ(home.pairings.size(), 1u);
  EXPECT_EQ(home.pairings[0].first, "Velmira 12");
  EXPECT_EQ(home.pairings[0].second.to_string(), "10.0.0.44:47900");
}

TEST_F(HomeTest, SavedBoardCardsShowTheirStatusAndAction) {
  struct Case {
    bool keyed, seen, connecting;
    std::string status;
    std::string action;  // empty: none
  };
  // With a key "Bağlan" is offered whether or not the board is seen. Without one, pairing needs an
  // address, so "Yeniden ekle" appears only while the board is found on the network. A running
  // attempt on the board takes its action away but leaves the status.
  for (const Case& c : {Case{true, true, false, "Ağda görünüyor", "Bağlan"},
                        Case{true, false, false, "Ağda görünmüyor", "Bağlan"},
                        Case{false, true, false, "Yeniden eklenmeli", "Yeniden ekle"},
                        Case{false, false, false, "Yeniden eklenmeli", ""},
                        Case{true, true, true, "Ağda görünüyor", ""}}) {
    home.data.tahtalar = {board(BOARD_A, "7-B")};
    home.keys = c.keyed ? std::vector<Key>{key(BOARD_A)} : std::vector<Key>{};
    home.found = c.seen ? std::vector<DiscoveredBoard>{found(BOARD_A, "7-B")} : std::vector<DiscoveredBoard>{};
    home.connecting_board = c.connecting ? std::optional<std::string>(BOARD_A) : std::nullopt;
    ui.run(2);
    std::string where = c.status + (c.connecting ? " connecting" : "");
    EXPECT_TRUE(ui.shows(c.status)) << where;
    EXPECT_TRUE(ui.control("⋮")) << where;
    // Both actions are checked in each row, so an unexpected one fails as well; an empty action
    // means neither may be there.
    for (std::string_view action : {"Bağlan", "Yeniden ekle"})
      EXPECT_EQ(ui.control(action) != nullptr, action == c.action) << where << ": " << action;
  }
  home.keys.clear();
  // A different last number than in the table above, so the address checked below can come only
  // from this found board.
  home.found = {found(BOARD_A, "7-B", 9)};
  home.connecting_board.reset();
  ui.run(2);
  ui.click("Yeniden ekle");
  ASSERT_EQ(home.pairings.size(), 1u);
  EXPECT_EQ(home.pairings[0].first, "7-B");
  EXPECT_EQ(home.pairings[0].second.to_string(), "10.0.0.9:47900");
}

TEST_F(HomeTest, BaglanStartsAnAttemptOnlyWhenNoneRuns) {
  home.data.tahtalar = {board(BOARD_A, "7-B"), board(BOARD_B, "8-A")};
  home.keys = {key(BOARD_A), key(BOARD_B)};
  home.connecting_board = BOARD_B;
  ui.run(2);
  // Board B is being connected and shows no action, so this is board A's button. It is still
  // drawn, but its click must not start a second attempt.
  ui.click("Bağlan");
  EXPECT_TRUE(home.connects.empty()) << "another board's attempt runs";
  home.connecting_board.reset();
  ui.run(2);
  ui.click_control(*control_after(ui, "8-A", "Bağlan"));
  EXPECT_EQ(home.connects, std::vector<std::string>{BOARD_B});
}

TEST_F(HomeTest, OneCardMenuAtATimeAndRemovalKeepsTheStatistics) {
  home.data.tahtalar = {board(BOARD_A, "7-B"), board(BOARD_B, "8-A")};
  // Board A's key is in the list twice: removing board B must leave both copies and their order
  // alone.
  home.keys = {key(BOARD_A), key(BOARD_B), key(BOARD_A)};
  home.data.oturumlar = {session(BOARD_B, 120'000)};
  ui.run(2);
  ui.click_control(*control_after(ui, "8-A", "⋮"));
  // One optional id holds the open menu for the whole list, so opening another board's menu
  // replaces it and two cannot be open together.
  EXPECT_EQ(home.open_menu_board, BOARD_B);
  ui.click_control(*control_after(ui, "7-B", "⋮"));
  EXPECT_EQ(home.open_menu_board, BOARD_A) << "the second menu closes the first";
  ui.click("Vazgeç");
  EXPECT_FALSE(home.open_menu_board);
  ui.click_control(*control_after(ui, "7-B", "⋮"));
  ui.click_control(*control_after(ui, "7-B", "⋮"));
  EXPECT_FALSE(home.open_menu_board) << "⋮ closes its own menu";

  ui.click_control(*control_after(ui, "8-A", "⋮"));
  ui.click("Tahtayı listeden kaldır");
  // Removal drops the board and its key, saves data and keys once each and closes the menu. The
  // session stays, so the time spent on the board is still counted.
  ASSERT_EQ(home.data.tahtalar.size(), 1u);
  EXPECT_EQ(home.data.tahtalar[0].id, BOARD_A);
  EXPECT_EQ(home.keys, (std::vector<Key>{key(BOARD_A), key(BOARD_A)}));
  EXPECT_EQ(home.data_saves, 1);
  EXPECT_EQ(home.key_saves, 1);
  EXPECT_FALSE(home.open_menu_board);
  EXPECT_EQ(home.data.oturumlar.size(), 1u);

  // One card is left, so its "⋮" can be found by text alone.
  ui.click("⋮");
  ui.click("Tahtayı listeden kaldır");
  ui.run(2);
  EXPECT_TRUE(ui.shows("Henüz tahta eklemediniz"));
  // The 120'000 ms session of the removed board still shows, now with no board in the list.
  EXPECT_TRUE(ui.shows("2 dk"));
}

TEST(BoardAddress, OnlyAnAddressAloneIsAccepted) {
  struct Case {
    std::string text;
    std::string parsed;  // empty: refused
  };
  // White space around the address is dropped and port 47800 added; the brackets around the IPv6
  // address come from printing it with a port. An address with a port or brackets of its own, a
  // host name, three parts instead of four and a leading zero are refused.
  for (const Case& c : {Case{" 192.168.1.18 ", "192.168.1.18:47800"}, Case{"\t10.0.0.5\n", "10.0.0.5:47800"},
                        Case{"fe80::1", "[fe80::1]:47800"}, Case{"192.168.1.18:47800", ""}, Case{"tahta.local", ""},
                        Case{"", ""}, Case{"   ", ""}, Case{"1.2.3", ""}, Case{"[::1]", ""}, Case{"01.2.3.4", ""}}) {
    auto address = screens::parse_board_address(c.text);
    EXPECT_EQ(address ? address->to_string() : "", c.parsed) << "'" << c.text << "'";
  }
}

TEST_F(HomeTest, AddingByAddressPairsOrGivesTheNotice) {
  ui.run(2);
  // The field is found by its hint text. Three parts are not an IPv4 address, so the click must
  // give the notice and no pairing.
  ui.type_into("Ör. 192.168.1.18", "192.168.1");
  ui.click("Ekle");
  ASSERT_EQ(home.notices.size(), 1u);
  EXPECT_EQ(home.notices[0], (std::pair<std::string, bool>{"Adres geçersiz. Ör. 192.168.1.18", true}));
  EXPECT_TRUE(home.pairings.empty());
  // Set directly in the state, with spaces around it, to show that the label and the address are
  // trimmed while the field's text is left as typed.
  home.address_input = "  192.168.1.18 ";
  ui.press(ImGuiKey_Enter);
  EXPECT_TRUE(home.pairings.empty()) << "Enter in the field does nothing";
  ui.click("Ekle");
  ASSERT_EQ(home.pairings.size(), 1u);
  EXPECT_EQ(home.pairings[0].first, "192.168.1.18");
  EXPECT_EQ(home.pairings[0].second.to_string(), "192.168.1.18:47800");
  EXPECT_EQ(home.address_input, "  192.168.1.18 ") << "the field keeps its text";
}

TEST_F(HomeTest, TheNamePromptOpensWhileTheNameIsBlankAndCommitsTrimmed) {
  // Blanks alone count as no name. The prompt is open exactly while the optional input text has a
  // value, which is why the test looks at that field.
  home.data.vedovizi.ad = "   ";
  ui.run(2);
  ASSERT_TRUE(home.teacher_name_input);
  EXPECT_TRUE(ui.shows("Adınız (tahtada görünür)"));
  ui.click("Kaydet");
  EXPECT_EQ(home.data.vedovizi.ad, "") << "a blank commit stores the empty name";
  EXPECT_EQ(home.data_saves, 1);
  EXPECT_TRUE(ui.shows("Adınız (tahtada görünür)")) << "and the prompt stays";

  // Begins with a no-break space in UTF-8, which a trim that knows only ASCII blanks would leave
  // in the name. The space inside the name must survive.
  ui.type_into("Ör. Nerin Öğretmen", "\xC2\xA0 Nerin Öğretmen ");
  ui.click("Kaydet");
  EXPECT_EQ(home.data.vedovizi.ad, "Nerin Öğretmen");
  EXPECT_FALSE(home.teacher_name_input);
  ui.run();
  EXPECT_TRUE(ui.shows("Hoş geldiniz, Nerin Öğretmen"));

  // Blanks around a name do not make it blank, so the prompt stays closed until the edit button is
  // clicked.
  home.data.vedovizi.ad = " Nerin ";
  ui.run();
  ui.click("✏ Adı değiştir");
  EXPECT_EQ(home.teacher_name_input, " Nerin ") << "the stored text, untrimmed";
  ui.click("Ör. Nerin Öğretmen");
  // A press on an empty part of the screen takes the keyboard from the field; the text must stay
  // uncommitted and the prompt open.
  ui.move_mouse({1300, 40});
  ui.mouse_button(true);
  ui.run();
  ui.mouse_button(false);
  ui.run(2);
  EXPECT_TRUE(home.teacher_name_input) << "losing focus without Enter does not commit";
  ui.click("Ör. Nerin Öğretmen");
  ui.press(ImGuiKey_Enter);
  // Enter commits through the same trimming as the button: " Nerin " is stored as "Nerin".
  EXPECT_EQ(home.data.vedovizi.ad, "Nerin");
  EXPECT_FALSE(home.teacher_name_input);
}

// In the narrow column a long name is cut with "…" rather than mid-glyph
// at the column's edge; the whole greeting is in the tooltip.
TEST_F(HomeTest, ALongGreetingIsCutToTheNarrowColumn) {
  home.data.vedovizi.ad = "Ayşe Nur Yılmazer Oğuzhanoğlu Karadenizli Öğretmen";
  const std::string whole = "Hoş geldiniz, " + home.data.vedovizi.ad;
  // Exactly the full width of the single column, so its offset is 0 and the heading's left edge is
  // also where the greeting may start.
  home.width = 640;
  ui.run(4);
  EXPECT_FALSE(ui.shows(whole));
  const DrawnText* greeting = nullptr;
  // Searched by beginning and end, since the place of the cut depends on the font's measures.
  for (const DrawnText& text : ui.texts())
    if (text.text.starts_with("Hoş geldiniz, ") && text.text.ends_with("…")) greeting = &text;
  ASSERT_TRUE(greeting);
  EXPECT_TRUE(whole.starts_with(greeting->text.substr(0, greeting->text.size() - 3)));
  const DrawnText* heading = ui.find_text("Tahtalarım");
  ASSERT_TRUE(heading);
  EXPECT_LE(greeting->max.x, heading->min.x + 640);
  const DrawnText* edit = ui.control("✏ Adı değiştir");
  ASSERT_TRUE(edit);
  // The edit button has to fit beside the shortened greeting, not just the text itself.
  EXPECT_LE(edit->item_max.x, heading->min.x + 640);

  ui.move_mouse(ImVec2((greeting->min.x + greeting->max.x) / 2, (greeting->min.y + greeting->max.y) / 2));
  ui.run(3);
  EXPECT_TRUE(ui.shows(whole)) << "the whole greeting in the tooltip";
}

TEST(TeacherGreeting, ShowsTheDefaultNameForABlankOne) {
  Home home;
  home.data.vedovizi.ad = "";
  home.teacher_name_input = std::nullopt;
  UiFixture ui([&] { home.draw(); });
  // One frame exactly: the blank name opens the prompt from the next frame on, and the greeting
  // would then be gone.
  ui.run(1);
  EXPECT_TRUE(ui.shows("Hoş geldiniz, Öğretmen")) << "the first frame, before the prompt opens";
}

// The add-board dialog on its own.
struct Dialog {
  // Everything the dialog reads or edits. The code, PIN and error are handed over by pointer, so
  // what is typed lands here and a test can play the board's answer by changing them between
  // frames.
  DialogStep step = DialogStep::code_entry;
  bool pin_required = false;
  std::string code, pin;
  std::optional<std::string> error;
  // A fixed time that does not run on, so the remaining 125 seconds read "2:05" in every frame.
  std::chrono::steady_clock::time_point now{1h};
  std::chrono::seconds left{125};
  int submits = 0, cancels = 0;

  void draw() {
    screens::AddBoardView view;
    view.label = "7-B Sınıfı";
    view.step = step;
    view.pin_required = pin_required;
    view.code = &code;
    view.pin = &pin;
    view.error = &error;
    view.now = now;
    view.deadline = now + left;
    in_window([&] {
      screens::AddBoardOutcome outcome = screens::add_board_dialog(view);
      // The outcome belongs to one frame, and true adds 1. A click reported in two frames would
      // count twice and fail the tests that expect one.
      submits += outcome.submit;
      cancels += outcome.cancel;
    });
  }
};

struct DialogTest : ::testing::Test {
  Dialog dialog;
  UiFixture ui{[this] { dialog.draw(); }};
};

TEST(CodeEntry, ReadyRuleAndValidityLine) {
  struct Case {
    std::string code, pin;
    bool pin_required, ready;
  };
  // A PIN that is not asked for is ignored, even a short "999". When it is asked for it needs four
  // digits, and a letter in either text makes the entry incomplete although the length is right.
  for (const Case& c : {Case{"123456", "", false, true}, Case{"12345", "", false, false},
                        Case{"123456", "999", false, true}, Case{"123456", "123", true, false},
                        Case{"123456", "1234", true, true}, Case{"12345a", "", false, false},
                        Case{"123456", "12a4", true, false}})
    EXPECT_EQ(screens::code_ready(c.code, c.pin, c.pin_required), c.ready) << c.code << "/" << c.pin;
  auto now = std::chrono::steady_clock::time_point(1h);
  // 125.9 seconds are cut to 125 and read "2:05". A deadline three seconds in the past gives
  // "0:00" instead of a negative time.
  EXPECT_EQ(screens::validity_line(screens::code_seconds_left(now + 125s + 900ms, now)), "Kod 2:05 daha geçerli.");
  EXPECT_EQ(screens::validity_line(screens::code_seconds_left(now - 3s, now)), "Kod 0:00 daha geçerli.");
}

TEST_F(DialogTest, ShowsEachStep) {
  struct Case {
    DialogStep step;
    std::vector<std::string> shown, hidden;
  };
  for (const Case& c : {Case{DialogStep::connecting, {"Tahtaya bağlanılıyor…"}, {"Ekle", "Kod 2:05 daha geçerli."}},
                        Case{DialogStep::idle, {"Tahtaya bağlanılıyor…"}, {"Ekle"}},
                        Case{DialogStep::code_entry, {"Tahtada 6 haneli bir kod çıktı. Kodu yazın:", "Kod 2:05 daha geçerli.", "Ekle"},
                             {"Deneniyor…", "Tahtaya bağlanılıyor…"}},
                        Case{DialogStep::trying, {"Kod 2:05 daha geçerli.", "Deneniyor…"}, {"Ekle"}}}) {
    dialog.step = c.step;
    ui.run(2);
    EXPECT_TRUE(ui.shows("Tahta ekle"));
    EXPECT_TRUE(ui.shows("7-B Sınıfı"));
    EXPECT_TRUE(ui.control("Vazgeç"));
    for (const auto& text : c.shown) EXPECT_TRUE(ui.shows(text)) << text;
    for (const auto& text : c.hidden) EXPECT_FALSE(ui.shows(text)) << text;
  }
  // While a code is being tried the fields are locked, so the entry cannot change under the
  // attempt, but cancelling must still work.
  dialog.step = DialogStep::trying;
  ui.run();
  for (const DrawnText* field : ui.controls("field")) EXPECT_FALSE(field->enabled);
  ui.click("Vazgeç");
  EXPECT_EQ(dialog.cancels, 1);
}

// At the window's smallest size the dialog stays inside it and scrolls, so
// its buttons can be reached.
TEST(AddBoardDialog, FitsTheSmallestWindowAndScrollsToItsButtons) {
  Dialog dialog;
  dialog.pin_required = true;
  dialog.code = "123456";
  dialog.pin = "1234";
  dialog.error = "Kod yanlış.";
  // 300 by 280 pixels, with the PIN field and an error line switched on above to make the dialog
  // as tall as it gets.
  UiFixture ui([&] { dialog.draw(); }, {300, 280});
  ui.run(3);
  for (const DrawnText& text : ui.texts()) {
    EXPECT_GE(text.min.x, 0) << text.text;
    EXPECT_LE(text.max.x, 300) << text.text;
  }
  // Guards the test itself: if the lower button were in sight from the start, the scrolling below
  // would prove nothing.
  EXPECT_FALSE(ui.control("Vazgeç") && ui.control("Vazgeç")->item_max.y <= 280) << "the test needs a dialog that scrolls";
  // Scrolled with the wheel until the lower button is in sight (a bound ends a dialog that never scrolls).
  for (int i = 0; i < 20 && !(ui.control("Vazgeç") && ui.control("Vazgeç")->item_max.y <= 280); ++i) {
    ui.move_mouse(ImVec2(150, 140));
    ImGui::GetIO().MouseWheel = -5;  // taken by the next frame
    ui.run(2);
  }
  // Both buttons must be in sight together after scrolling, not one at the cost of the other.
  for (std::string_view button : {"Ekle", "Vazgeç"}) {
    const DrawnText* control = ui.control(button);
    ASSERT_TRUE(control) << button;
    EXPECT_GE(control->item_min.y, 0) << button;
    EXPECT_LE(control->item_max.y, 280) << button;
  }
  // Being drawn inside the window is not enough; the clicks show that both still react at their
  // scrolled place.
  ui.click("Ekle");
  EXPECT_EQ(dialog.submits, 1);
  ui.click("Vazgeç");
  EXPECT_EQ(dialog.cancels, 1);
}

TEST_F(DialogTest, TheCodeFieldTakesDigitsOnlyAndEnterSubmitsWhenReady) {
  ui.run(2);
  // Seven characters: the cut to six leaves "12a345" and dropping the letter leaves five digits,
  // so the entry is one short. Filtering first would have kept all six digits.
  ui.paste("12a3456");
  EXPECT_EQ(dialog.code, "12345") << "cut to six, then the letter dropped";
  ASSERT_TRUE(ui.control("Ekle"));
  EXPECT_FALSE(ui.control("Ekle")->enabled);
  // Enter follows the same rule as the button: ignored while "Ekle" is disabled, counted once it
  // is enabled.
  ui.press(ImGuiKey_Enter);
  EXPECT_EQ(dialog.submits, 0);
  ui.add_text("6");
  ui.run();
  EXPECT_EQ(dialog.code, "123456");
  EXPECT_TRUE(ui.control("Ekle")->enabled);
  ui.press(ImGuiKey_Enter);
  EXPECT_EQ(dialog.submits, 1);
  ui.click("Ekle");
  EXPECT_EQ(dialog.submits, 2);
}

TEST_F(DialogTest, APinIsNeededWhenTheBoardAsksForOne) {
  dialog.pin_required = true;
  dialog.code = "123456";
  dialog.error = "Kod yanlış.";
  ui.run(2);
  EXPECT_TRUE(ui.shows("Tahtada eşleştirme PIN'i var. Okul yöneticisinin verdiği 4 haneli PIN:"));
  const DrawnText* error = ui.find_text("Kod yanlış.");
  ASSERT_TRUE(error);
  EXPECT_EQ(error->colour, gorunum::DANGER_RED);
  // The code field is drawn first, so index 1 is the PIN field.
  auto fields = ui.controls("field");
  ASSERT_EQ(fields.size(), 2u);
  ui.click_control(*fields[1]);
  // The letter is dropped and three digits remain, one too few, although the code is already
  // complete.
  ui.add_text("1x23");
  ui.run();
  EXPECT_EQ(dialog.pin, "123");
  EXPECT_FALSE(ui.control("Ekle")->enabled);
  ui.press(ImGuiKey_Enter);
  EXPECT_EQ(dialog.submits, 0);
  EXPECT_FALSE(ui.shows("123")) << "the PIN is masked";
  ui.add_text("4");
  ui.run();
  EXPECT_EQ(dialog.pin, "1234");
  ui.click("Ekle");
  EXPECT_EQ(dialog.submits, 1);
}

// Enter before the entry is complete takes nothing away: the keyboard stays
// in the field, so the digits typed next land there.
TEST_F(DialogTest, EnterWithAnIncompleteEntryLeavesTheKeyboardInTheField) {
  // Types `before`, Enter, then `after` into the focused field.
  auto type_across_enter = [&](const char* before, const char* after) {
    // Nothing is clicked between the two parts, so the second one arrives only if Enter left the
    // keyboard where it was.
    ui.add_text(before);
    ui.run();
    ui.press(ImGuiKey_Enter);
    ui.add_text(after);
    ui.run();
  };
  ui.run(2);  // the empty code field takes the focus it asks for
  type_across_enter("123", "456");
  EXPECT_EQ(dialog.code, "123456");
  EXPECT_EQ(dialog.submits, 0);

  // The code is complete by now, so what keeps Enter from submitting is the PIN alone.
  dialog.pin_required = true;
  ui.run();
  auto fields = ui.controls("field");
  ASSERT_EQ(fields.size(), 2u);
  ui.click_control(*fields[1]);
  type_across_enter("12", "34");
  EXPECT_EQ(dialog.pin, "1234");
  EXPECT_EQ(dialog.submits, 0);
  ui.press(ImGuiKey_Enter);
  EXPECT_EQ(dialog.submits, 1) << "the complete entry is taken by Enter";
}

// Every control of the add-board dialog acts on its first click, in every
// step; the empty code field's keyboard takes no press from any of them.
// A press is a click, a press held about 300 ms, or a click that comes in
// the very frame after the code was refused and emptied (moved and pressed
// at once), as the field asks for the keyboard again.
enum class Press { quick, held, at_once };
// A state of the dialog, the control to press and the way to press it. For the PIN field the proof
// is a digit that lands there; for the buttons it is the counted outcome.
struct FirstClickCase {
  const char* name;
  DialogStep step;
  bool pin_required;
  std::string code;
  std::string target;  // a control's text, or "pin" for the PIN field
  Press press = Press::quick;
  bool after_refusal = false;  // the code was typed, sent with Enter and refused first
};
void PrintTo(const FirstClickCase& c, std::ostream* out) { *out << c.name; }

class FirstClick : public testing::TestWithParam<FirstClickCase> {
 protected:
  Dialog dialog;
  UiFixture ui{[this] { dialog.draw(); }};
};

TEST_P(FirstClick, EveryControlActsOnItsFirstClick) {
  const FirstClickCase& c = GetParam();
  dialog.step = c.step;
  dialog.pin_required = c.pin_required;
  dialog.code = c.code;
  // Set before the first frames, so the error line already has its place when the target's
  // position is read and the refusal does not move the buttons.
  if (c.after_refusal) dialog.error = "Kod yanlış. Yeniden deneyin.";
  ui.run(3);
  if (c.after_refusal) {
    // Typed without a click: the empty code field has taken the keyboard by itself, which is the
    // state the click must cope with.
    ui.add_text("111111");
    ui.run();
    ui.press(ImGuiKey_Enter);
    ASSERT_EQ(dialog.submits, 1);
    // Starts the count again, so the checks at the end see only what the click did.
    dialog.submits = 0;
    dialog.code.clear();
    // The one frame in which the dialog finds its code emptied; a press at once comes in the frame
    // right after it.
    ui.run();
  }
  auto fields = ui.controls("field");
  // Null when the PIN field is missing or the control is not drawn, which the next check turns
  // into a failure naming the target.
  const DrawnText* target = c.target == "pin" ? (fields.size() == 2 ? fields[1] : nullptr) : ui.control(c.target);
  ASSERT_TRUE(target) << c.target;
  ImVec2 at((target->item_min.x + target->item_max.x) / 2, (target->item_min.y + target->item_max.y) / 2);
  switch (c.press) {
    case Press::quick: ui.click_control(*target); break;
    case Press::held:  // about 300 ms
      ui.move_mouse(at);
      ui.run();
      ui.mouse_button(true);
      // 18 frames are 300 ms at 60 frames a second. The button has to survive being held that long
      // without losing the press to the code field.
      ui.run(18);
      ui.mouse_button(false);
      ui.run(2);
      break;
    // Unlike the held press, no frame runs between the move and the press, so the control has not
    // been hovered before it is pressed.
    case Press::at_once:
      ui.move_mouse(at);
      ui.mouse_button(true);
      ui.run();
      ui.mouse_button(false);
      ui.run(2);
      break;
  }
  if (c.target == "Vazgeç") {
    EXPECT_EQ(dialog.cancels, 1);
  } else if (c.target == "Ekle") {
    EXPECT_EQ(dialog.submits, 1);
  } else {
    ui.add_text("7");
    ui.run();
    EXPECT_EQ(dialog.pin, "7") << "the PIN field took the keyboard";
    // The digit must not have gone to the code field as well.
    EXPECT_EQ(dialog.code, c.code);
  }
  // The sum also catches a click that set off the other button or was counted twice.
  EXPECT_EQ(dialog.cancels + dialog.submits, c.target == "pin" ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(
    AddBoardDialog, FirstClick,
    testing::Values(FirstClickCase{"connecting", DialogStep::connecting, false, "", "Vazgeç"},
                    FirstClickCase{"idle", DialogStep::idle, false, "", "Vazgeç"},
                    FirstClickCase{"empty_code", DialogStep::code_entry, false, "", "Vazgeç"},
                    FirstClickCase{"empty_code_held", DialogStep::code_entry, false, "", "Vazgeç", Press::held},
                    FirstClickCase{"partial_code", DialogStep::code_entry, false, "123", "Vazgeç"},
                    FirstClickCase{"whole_code", DialogStep::code_entry, false, "123456", "Vazgeç"},
                    FirstClickCase{"whole_code_ekle", DialogStep::code_entry, false, "123456", "Ekle"},
                    FirstClickCase{"after_refusal", DialogStep::code_entry, false, "", "Vazgeç", Press::quick, true},
                    FirstClickCase{"after_refusal_at_once", DialogStep::code_entry, false, "", "Vazgeç", Press::at_once, true},
                    FirstClickCase{"pin_empty_code", DialogStep::code_entry, true, "", "Vazgeç"},
                    FirstClickCase{"pin_field", DialogStep::code_entry, true, "", "pin"},
                    FirstClickCase{"trying", DialogStep::trying, false, "123456", "Vazgeç"},
                    FirstClickCase{"trying_held", DialogStep::trying, false, "123456", "Vazgeç", Press::held}),
    [](const auto& info) { return std::string(info.param.name); });

// A wrong code (and PIN) sent with Enter is emptied from both fields, as
// with the pointer; Enter then sends nothing until a new entry is
// complete, and the keyboard is back in the empty code field.
TEST_F(DialogTest, ARefusedEntrySentWithEnterIsEmptiedAndNotSentAgain) {
  for (bool pin_required : {false, true}) {
    std::string where = pin_required ? "with a PIN" : "without a PIN";
    // A fresh state is copied into the fixture's own dialog, because the draw function is bound to
    // that object. This also sets both counters back to 0 for the second round.
    Dialog fresh;
    fresh.pin_required = pin_required;
    dialog = fresh;
    ui.run(3);
    // The first round relies on the code field taking the keyboard by itself; the second clicks
    // into each field, as two of them need text.
    if (pin_required) ui.click_control(*ui.controls("field").at(0));
    ui.add_text("111111");
    ui.run();
    if (pin_required) {
      ui.click_control(*ui.controls("field").at(1));
      ui.add_text("9999");
      ui.run();
    }
    ASSERT_TRUE(ui.control("Ekle") && ui.control("Ekle")->enabled) << where;
    // Sent, and refused at once: the next frame finds both texts emptied.
    ui.key(ImGuiKey_Enter, true);
    // Enter is pressed and released by hand, so that the texts can be emptied while the key is
    // still down, right after the frame that submitted.
    ui.run();
    ASSERT_EQ(dialog.submits, 1) << where;
    dialog.code.clear();
    dialog.pin.clear();
    dialog.error = "Kod yanlış. Yeniden deneyin.";
    ui.key(ImGuiKey_Enter, false);
    ui.run(2);
    EXPECT_EQ(dialog.code, "") << where;
    EXPECT_EQ(dialog.pin, "") << where;
    // Looks at what is drawn as well as at the stored strings: a text field being edited keeps its
    // own copy and could write the old entry back.
    for (const DrawnText* field : ui.controls("field")) EXPECT_EQ(field->text, "") << where;
    EXPECT_FALSE(ui.control("Ekle")->enabled) << where;
    for (int i = 0; i < 5; ++i) ui.press(ImGuiKey_Enter);
    EXPECT_EQ(dialog.submits, 1) << where << ": a bare Enter sends nothing";
    // The keyboard's return to the code field is checked in the round without a PIN.
    if (pin_required) continue;
    ui.add_text("482913");
    ui.run();
    EXPECT_EQ(dialog.code, "482913") << "typed without a click";
    ui.press(ImGuiKey_Enter);
    EXPECT_EQ(dialog.submits, 2);
  }
}

TEST(ShutdownConfirm, ReportsItsTwoButtons) {
  screens::ShutdownDecision last = screens::ShutdownDecision::none;
  std::vector<screens::ShutdownDecision> seen;
  UiFixture ui([&] {
    in_window([&] {
      last = screens::shutdown_confirm();
      // Frames without a click report none and are left out, so the list holds one entry for each
      // click and shows that neither is reported twice.
      if (last != screens::ShutdownDecision::none) seen.push_back(last);
    });
  });
  ui.run(2);
  EXPECT_TRUE(ui.shows("Tahta bilgisayarı kapatılsın mı?"));
  ui.click("Kapat");
  ui.click("Vazgeç");
  EXPECT_EQ(seen, (std::vector{screens::ShutdownDecision::confirm, screens::ShutdownDecision::cancel}));
}

TEST(Notice, StaysInsideTheWindowAndCloses) {
  for (float width : {1000.0f, 320.0f}) {
    bool closed = false;
    std::string text(300, 'x');
    // A space at every twentieth character gives the text places to wrap; 300 characters without
    // one could not be broken between words.
    for (int i = 20; i < 300; i += 20) text[i] = ' ';
    // The closing is reported in a single frame, so the results are gathered with |= or a later
    // frame would overwrite it.
    UiFixture ui([&] { closed |= screens::show_notice({text, true}); }, {width, 720});
    ui.run(3);
    const DrawnText* close = ui.control("✕");
    ASSERT_TRUE(close);
    EXPECT_LE(close->item_max.x, width) << width;
    for (const DrawnText& drawn : ui.texts()) {
      EXPECT_GE(drawn.min.x, 0) << width;
      EXPECT_LE(drawn.max.x, width) << width;
      // In the wide window the text must stop at 520 pixels instead of spreading out; in the
      // narrow one the window's own 320 is the tighter limit.
      EXPECT_LE(drawn.max.x - drawn.min.x, 520) << width;
      EXPECT_EQ(drawn.colour, gorunum::WHITE);
    }
    // The lower edge may reach 700 at most in a window 720 high, however many lines the text
    // takes.
    EXPECT_LE(close->item_max.y, 720 - 20) << "20 px above the bottom edge";
    ui.click("✕");
    EXPECT_TRUE(closed);
  }
}

}  // namespace
