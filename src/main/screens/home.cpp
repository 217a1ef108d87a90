// The home screen: top bar, the teacher's name, statistics, saved boards,
// nearby boards and adding by address.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <fmt/format.h>

#include "gorunum/gorunum.h"
#include "main/app.h"
#include "main/screens/screens.h"
#include "main/screens/screens_internal.h"
#include "text.h"

namespace screens {

using namespace gorunum;

namespace {

constexpr float LOGO_SIZE = 48.0f;
constexpr float STAT_CARD_HEIGHT = 90.0f;
constexpr float STAT_CARD_GAP = 12.0f;

// The logo with rounded corners, as an item of the row.
void logo_image(const Texture& logo) {
  // The position is read before Dummy moves the cursor on. Dummy reserves the space in the row,
  // since drawing through the draw list takes up none in the layout.
  ImVec2 pos = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(LOGO_SIZE, LOGO_SIZE));
  ImGui::GetWindowDrawList()->AddImageRounded(logo.id(), pos, ImVec2(pos.x + LOGO_SIZE, pos.y + LOGO_SIZE),
                                              ImVec2(0, 0), ImVec2(1, 1), WHITE, 8.0f);
}

void top_bar() {
  // Grouped so that the name and the date count as one item beside the logo.
  ImGui::BeginGroup();
  vertical_space(2);
  label_nowrap(bold_text("Zerlavo", 19));
  label_nowrap(plain_text(turkish_date(), 15, TEXT_MUTED));
  ImGui::EndGroup();
}

void top_bar_row(const HomeView& view) {
  CentredRow row("##ust");
  if (view.logo) {
    row.next();
    logo_image(*view.logo);
  }
  row.next();
  top_bar();
}

// Writes the committed name when the editor commits in this frame.
void teacher_name_editor(std::string& input, std::optional<std::string>& committed) {
  FieldLook look;
  look.hint = "Ör. Nerin Öğretmen";
  look.width = 280;
  look.text_size = 18;
  CentredRow row("##ad-satiri");
  row.next();
  FieldResponse field = text_field("ogretmen-adi", input, look);
  row.next();
  bool save = pill_button("Kaydet", ACCENT_BLUE, WHITE, 100, 38).pressed;
  // Losing focus alone does not commit, so clicking elsewhere keeps the edit open; Enter or the
  // button is needed. The committed name is trimmed and may be empty, which home_screen deals
  // with.
  if (save || (field.lost_focus && field.enter_pressed)) committed = trim_white_space(input);
}

void teacher_name_line(HomeView& view) {
  StyledText greeting = bold_text(fmt::format("Hoş geldiniz, {}", ::teacher_display_name(view.data.vedovizi.ad)), 30);
  WrapRow row;
  float room = ImGui::GetContentRegionAvail().x;
  row.next(std::min(text_width(greeting), room));
  label_fitted(greeting, room);
  constexpr std::string_view edit = "✏ Adı değiştir";
  row.next(text_width(plain_text(edit)) + 2 * ITEM_SPACING);
  if (text_button(edit, TEXT_MUTED).pressed) view.teacher_name_input = view.data.vedovizi.ad;
}

// Draws a card that is padded up to a common height, so that two cards side by side line up even
// if one caption wraps. Taller content is left as it is.
void draw_stat_card(std::string_view value, std::string_view caption, float width) {
  ImGui::BeginGroup();
  ImVec2 start = ImGui::GetCursorScreenPos();
  {
    Card card(white_card(), width);
    label_nowrap(StyledText{std::string(value), FontFamily::kalin, 26, ACCENT_BLUE});
    label(plain_text(caption, 15, TEXT_MUTED));
    // The card is 90 px high: its content reaches down to 90 less the bottom margin.
    float bottom = start.y + STAT_CARD_HEIGHT - white_card().margin.w;
    float last = ImGui::GetItemRectMax().y;
    if (last < bottom) {
      // Starts the filler at the last item's bottom edge. The cursor already stands one item
      // spacing lower, which would make the card too high.
      ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x, last));
      ImGui::Dummy(ImVec2(0, bottom - last));
    }
  }
  ImGui::EndGroup();
}

void usage_stats(const Data& data) {
  UsageTexts texts = usage_texts(data.oturumlar);
  // The two cards share what the gap leaves: 612 available gives (612 - 12) / 2 = 300 each. The
  // same gap is pushed as item spacing below, so SameLine puts exactly that much between them.
  float width = (ImGui::GetContentRegionAvail().x - STAT_CARD_GAP) / 2;
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(STAT_CARD_GAP, ITEM_SPACING));
  draw_stat_card(texts.boards, "farklı tahtaya bağlandınız", width);
  ImGui::SameLine();
  draw_stat_card(texts.total_time, "toplam kullanım", width);
  ImGui::PopStyleVar();
}

void no_boards_hint() {
  Card card(white_card());
  label(bold_text("Henüz tahta eklemediniz", 17));
  label(plain_text("Bilgisayarınız tahtayla aynı ağdaysa tahta sağda \"Yakındaki tahtalar\" listesinde görünür. "
                   "\"Ekle\"ye basın; tahtada çıkan 6 haneli kodu buraya yazın.",
                   15, TEXT_MUTED));
}

bool has_key(const std::vector<Key>& keys, const std::string& id) {
  return std::ranges::any_of(keys, [&](const Key& key) { return key.tahta == id; });
}

// A missing key outranks visibility: such a board asks to be added again whether or not it is on
// the network.
void board_status(bool keyed, bool seen, float room) {
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(4, 4));
  CentredRow row("##durum");
  row.next();
  float start = ImGui::GetCursorScreenPos().x;
  status_dot(!keyed ? WARN_AMBER : seen ? SUCCESS_GREEN : OUTLINE_GREY);
  row.next();
  // Takes off the width used by the dot and the gap after it, so the fitted label ends where the
  // name above it must end.
  room -= ImGui::GetCursorScreenPos().x - start;
  label_fitted(plain_text(!keyed ? "Yeniden eklenmeli" : seen ? "Ağda görünüyor" : "Ağda görünmüyor", 15, TEXT_MUTED),
               room);
  ImGui::PopStyleVar();
}

void remove_board_confirm(HomeView& view, const Board& board) {
  CentredRow row("##kaldir");
  row.next();
  if (text_button("Tahtayı listeden kaldır", DANGER_RED).pressed) {
    // The id is read again after this removal, so board must not refer to an element of
    // view.data.tahtalar. home_column passes elements of a copy for this reason.
    remove_board(view.data.tahtalar, board.id);
    remove_board_keys(view.keys, board.id);
    // The board and its keys go together, and both stores are written; a key left behind would
    // outlive its board.
    if (view.save_data) view.save_data(view.data);
    if (view.save_keys) view.save_keys(view.keys);
    view.open_menu_board.reset();
  }
  row.next();
  if (text_button("Vazgeç", TEXT_MUTED).pressed) view.open_menu_board.reset();
}

// Picks one main control by priority: a spinner while this board connects, a way to pair again
// when its key is gone, and the connect button otherwise. The menu button follows in all three
// cases.
void board_card_actions(HomeView& view, const Board& board, bool keyed) {
  bool connecting = view.connecting_board == board.id;
  if (connecting) {
    spinner();
  } else if (!keyed) {
    // Pairing again needs a current address, which comes from discovery, so the button appears
    // just while the board is found on the network.
    if (auto found = view.find_discovered ? view.find_discovered(board.id) : std::nullopt) {
      if (outline_button("Yeniden ekle", ACCENT_BLUE, 110).pressed && view.start_pairing)
        view.start_pairing(board.ad, socket_address(found->ip, found->port));
    } else {
      // An empty item gives the SameLine below something to follow when there is no button.
      ImGui::Dummy(ImVec2(0, 0));
    }
  } else if (pill_button("Bağlan", ACCENT_BLUE, WHITE, 100, 38).pressed) {
    // A press is ignored while some board is already connecting, so two connections are not
    // started side by side.
    if (!view.connecting_board && view.connect_saved_board) view.connect_saved_board(board.id);
  }
  ImGui::SameLine();
  if (text_button("⋮", TEXT_DARK).pressed) {
    // Pressing again closes the menu. One optional holds the open board's id, so opening another
    // card's menu closes this one.
    if (view.open_menu_board == board.id) view.open_menu_board.reset();
    else view.open_menu_board = board.id;
  }
}

// What the row has left for a name beside its right tail of actions.
float name_room(std::string_view tail_id) {
  // The actions are drawn after the name, so their width here comes from an earlier draw. The id
  // must be the one given to RightTail, and the result is kept from going below zero.
  return std::max(0.0f, ImGui::GetContentRegionAvail().x - RightTail::last_width(tail_id) - ITEM_SPACING);
}

// The board's tile as the row's first item; the next item follows it.
void board_tile(CentredRow& row) {
  row.next();
  icon_tile("🖥", TILE_BLUE, ACCENT_BLUE);
  row.next();
}

void saved_board_card(HomeView& view, const Board& board, bool seen) {
  bool keyed = has_key(view.keys, board.id);
  Card card(white_card());
  {
    // The inner block ends the row before the separator, so the removal controls land under it and
    // not beside the actions.
    CentredRow row("##kart");
    board_tile(row);
    ImGui::BeginGroup();
    float room = name_room("##eylemler");
    label_fitted(bold_text(board.ad, 17), room);
    board_status(keyed, seen, room);
    ImGui::EndGroup();
    row.next();
    RightTail actions("##eylemler");
    board_card_actions(view, board, keyed);
  }
  if (view.open_menu_board == board.id) {
    separator_line();
    remove_board_confirm(view, board);
  }
}

void nearby_board_list(HomeView& view, const std::vector<DiscoveredBoard>& rows) {
  Card card(white_card());
  if (rows.empty()) {
    {
      CentredRow row("##araniyor");
      row.next();
      // The search never ends: the spinner turns in steps the window sleeps between.
      spinner();
      row.next();
      label_nowrap(plain_text("Ağda yeni tahta aranıyor…", 15, TEXT_MUTED));
    }
    label(plain_text("Tahtadaki program açık olmalı ve bilgisayar tahtayla aynı ağda (okul Wi-Fi'si veya tahtanın "
                     "kendi ağı \"Velmira-…\") olmalı.",
                     13, TEXT_MUTED));
    return;
  }
  for (const DiscoveredBoard& board : rows) {
    ImGui::PushID(board.id.c_str());
    CentredRow row("##yakin");
    board_tile(row);
    ImGui::BeginGroup();
    float room = name_room("##ekle");
    label_fitted(bold_text(board.name, 16), room);
    label_fitted(plain_text(to_string(board.ip), 13, TEXT_MUTED), room);
    ImGui::EndGroup();
    row.next();
    {
      RightTail tail("##ekle");
      if (pill_button("Ekle", ACCENT_BLUE, WHITE, 90, 38).pressed && view.start_pairing)
        view.start_pairing(board.name, socket_address(board.ip, board.port));
    }
    ImGui::PopID();
  }
}

void add_by_address_section(HomeView& view) {
  Card card(white_card());
  label(plain_text("Tahta listede görünmüyorsa (ağ yayını engelli) tahtanın adresini yazın. Adres tahtanın bekleme "
                   "ekranında yazar.",
                   15, TEXT_MUTED));
  CentredRow row("##adres");
  row.next();
  FieldLook look;
  look.hint = "Ör. 192.168.1.18";
  look.width = 200;
  text_field("adres", view.address_input, look);
  row.next();
  if (outline_button("Ekle##adres", ACCENT_BLUE, 80).pressed) {
    // A valid address doubles as the board's name, as nothing else is known about it yet. Text
    // that does not parse starts no pairing and raises an error notice.
    if (auto address = parse_board_address(view.address_input)) {
      if (view.start_pairing) view.start_pairing(address->ip_text(), *address);
    } else if (view.set_notice) {
      view.set_notice("Adres geçersiz. Ör. 192.168.1.18", true);
    }
  }
}

}  // namespace

std::string trim_white_space(std::string_view text) { return std::string(text::trim_white_space(text)); }

// Counts distinct boards and adds up the durations, which are in milliseconds. Pointers are sorted
// to avoid copying the ids; they stay valid because the sessions are not changed here.
UsageTexts usage_texts(const std::vector<Session>& sessions) {
  std::vector<const std::string*> ids;
  ids.reserve(sessions.size());
  std::uint64_t total = 0;
  for (const Session& session : sessions) {
    ids.push_back(&session.t);
    total += session.s;
  }
  // unique drops neighbouring duplicates only, so the ids have to be sorted first.
  std::ranges::sort(ids, [](const std::string* a, const std::string* b) { return *a < *b; });
  auto distinct = std::ranges::unique(ids, [](const std::string* a, const std::string* b) { return *a == *b; });
  // unique returns the leftover tail, which is subtracted: a, b, a sorts to a, a, b, leaves a tail
  // of 1 and gives 2 boards.
  std::size_t count = ids.size() - distinct.size();
  // A total of 5,430,000 gives \"1 sa 30 dk\". Part minutes are dropped, so 59,999 reads as \"0
  // dk\".
  std::string time = total >= 3'600'000 ? fmt::format("{} sa {} dk", total / 3'600'000, (total / 60'000) % 60)
                                        : fmt::format("{} dk", total / 60'000);
  return {std::to_string(count), time};
}

std::vector<DiscoveredBoard> list_nearby_boards(const std::vector<DiscoveredBoard>& found,
                                                const std::vector<Board>& boards, const std::vector<Key>& keys) {
  std::vector<DiscoveredBoard> rows;
  for (const DiscoveredBoard& board : found) {
    bool saved = std::ranges::any_of(boards, [&](const Board& b) { return b.id == board.id; });
    // A saved board that has lost its key stays in the list, so it can be paired again from here.
    // The order of discovery is kept.
    if (!(saved && has_key(keys, board.id))) rows.push_back(board);
  }
  return rows;
}

// Accepts what parse_ip_address takes once the blanks around it are trimmed, and always adds
// SERVICE_PORT. Returns nullopt for anything else, including when the user typed nothing that
// parses.
std::optional<secure::SocketAddress> parse_board_address(std::string_view text) {
  auto ip = parse_ip_address(trim_white_space(text));
  if (!ip) return std::nullopt;
  return socket_address(*ip, SERVICE_PORT);
}

HomeView HomeState::view() {
  HomeView view(data, keys, teacher_name_input, address_input, open_menu_board);
  view.connecting_board = connecting_board;
  view.found = found;
  // The lambda captures this and searches the found list at the time of the call, so the view must
  // not outlive this HomeState.
  view.find_discovered = [this](const std::string& id) -> std::optional<DiscoveredBoard> {
    for (const DiscoveredBoard& board : found)
      if (board.id == id) return board;
    return std::nullopt;
  };
  return view;
}

// Draws one half of the screen for screen_columns: part 0 has the statistics and saved boards, any
// other value the nearby boards and the address entry.
void home_column(HomeView& view, int part) {
  if (part == 0) {
    usage_stats(view.data);
    section_heading("Tahtalarım");
    if (view.data.tahtalar.empty()) {
      no_boards_hint();
      return;
    }
    // A copy: a card's controls may change the list.
    std::vector<Board> boards = view.data.tahtalar;
    for (const Board& board : boards) {
      bool seen = std::ranges::any_of(view.found, [&](const DiscoveredBoard& b) { return b.id == board.id; });
      // Separates the ImGui ids of cards that use the same widget names.
      ImGui::PushID(board.id.c_str());
      saved_board_card(view, board, seen);
      ImGui::PopID();
    }
    return;
  }
  section_heading("Yakındaki tahtalar");
  nearby_board_list(view, list_nearby_boards(view.found, view.data.tahtalar, view.keys));
  section_heading("Adresle ekle");
  add_by_address_section(view);
  vertical_space(8);
  label(plain_text("OpenH264 Video Codec provided by Cisco Systems, Inc.", 11, OUTLINE_GREY));
}

void home_screen(HomeView& view) {
  top_bar_row(view);
  vertical_space(14);
  std::optional<std::string> committed;
  if (view.teacher_name_input) {
    label(bold_text("Adınız (tahtada görünür)", 18));
    teacher_name_editor(*view.teacher_name_input, committed);
  } else {
    teacher_name_line(view);
  }
  // Applied after the editor is drawn, since the reset destroys the string that the editor was
  // working on.
  if (committed) {
    view.data.vedovizi.ad = *committed;
    if (view.save_data) view.save_data(view.data);
    view.teacher_name_input.reset();
  }
  // A blank name opens the editor by itself. Saving only blanks therefore stores an empty name and
  // brings the editor straight back for the next frame.
  if (trim_white_space(view.data.vedovizi.ad).empty() && !view.teacher_name_input) view.teacher_name_input = "";
  vertical_space(8);
  screen_columns("##ana-sutunlar", [&](int part) { home_column(view, part); });
}

}  // namespace screens
