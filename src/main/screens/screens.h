// The screens of the window, drawn from plain views of the application's
// state so that each can be drawn (and tested) without a whole App. The
// frame code fills the views from the App every frame and acts on what the
// dialogs report.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "baglanti/link.h"
#include "dosya.h"
#include "ekran/capture.h"
#include "ekran/mirroring.h"
#include "gorunum/gorunum.h"
#include "ip_address.h"
#include "kesif.h"
#include "main/timer.h"
#include "main/ui_action.h"
#include "main/ui_context.h"
#include "secure/io.h"
#include "veri/veri.h"

namespace screens {

// What the home screen reads and changes, and the operations its controls
// call at once.
struct HomeView {
  HomeView(Data& data, std::vector<Key>& keys, std::optional<std::string>& teacher_name_input,
           std::string& address_input, std::optional<std::string>& open_menu_board)
      : data(data),
        keys(keys),
        teacher_name_input(teacher_name_input),
        address_input(address_input),
        open_menu_board(open_menu_board) {}

  Data& data;
  std::vector<Key>& keys;
  std::optional<std::string>& teacher_name_input;
  std::string& address_input;
  std::optional<std::string>& open_menu_board;
  // The saved board being connected, when an attempt runs.
  std::optional<std::string> connecting_board;
  const Texture* logo = nullptr;
  // The found boards, taken once per frame.
  std::vector<DiscoveredBoard> found;

  std::function<std::optional<DiscoveredBoard>(const std::string& id)> find_discovered;
  std::function<void(std::string label, const secure::SocketAddress& address)> start_pairing;
  std::function<void(const std::string& id)> connect_saved_board;
  std::function<void(std::string_view text, bool is_error)> set_notice;
  std::function<void(const Data&)> save_data;
  std::function<void(const std::vector<Key>&)> save_keys;
};

// The state a HomeView points into, held on its own (screenshots, tests);
// the operations are left for the holder to set.
struct HomeState {
  Data data;
  std::vector<Key> keys;
  std::optional<std::string> teacher_name_input;
  std::string address_input;
  std::optional<std::string> open_menu_board;
  std::optional<std::string> connecting_board;
  std::vector<DiscoveredBoard> found;

  HomeView view();
};

// The top bar, the teacher's name and the two home columns.
void home_screen(HomeView& view);
// Column 0: statistics and saved boards; column 1: nearby boards, adding by
// address and the codec line.
void home_column(HomeView& view, int part);

// The value texts of the two statistics cards.
struct UsageTexts {
  std::string boards;
  std::string total_time;
};
UsageTexts usage_texts(const std::vector<Session>& sessions);

// Found boards to offer for adding: all but saved boards that have a key.
std::vector<DiscoveredBoard> list_nearby_boards(const std::vector<DiscoveredBoard>& found,
                                                const std::vector<Board>& boards, const std::vector<Key>& keys);

// A typed board address: an IPv4 or IPv6 address alone, blanks around it
// allowed; with the board's service port.
std::optional<secure::SocketAddress> parse_board_address(std::string_view text);

// The text with white space (Unicode White_Space) removed at both ends.
std::string trim_white_space(std::string_view text);


// The add-board dialog as it is drawn.
enum class DialogStep { connecting, code_entry, trying, idle };
struct AddBoardView {
  std::string_view label;
  DialogStep step = DialogStep::connecting;
  std::chrono::steady_clock::time_point deadline;  // code entry and trying
  bool pin_required = false;
  std::string* code = nullptr;
  std::string* pin = nullptr;
  const std::optional<std::string>* error = nullptr;
  std::chrono::steady_clock::time_point now;
};
struct AddBoardOutcome {
  bool submit = false;
  bool cancel = false;
};
// The dialog's content; the caller opens the modal around it.
AddBoardOutcome add_board_dialog(const AddBoardView& view);
// Whole seconds left of the code, 0 once the deadline has passed.
std::int64_t code_seconds_left(std::chrono::steady_clock::time_point deadline,
                               std::chrono::steady_clock::time_point now);
// "Kod 2:05 daha geçerli."
std::string validity_line(std::int64_t seconds_left);
// Six digits, and four more when a PIN is asked.
bool code_ready(std::string_view code, std::string_view pin, bool pin_required);

// Looks the screens share with the widget gallery.
gorunum::FieldLook code_field_look(bool enabled = true);
gorunum::ButtonLook submit_button_look();
gorunum::ButtonLook disconnect_button_look();

enum class ShutdownDecision { none, confirm, cancel };
ShutdownDecision shutdown_confirm();

struct RenameOutcome {
  enum class Kind { nothing, cancel, save } kind = Kind::nothing;
  std::string name;  // save: the text trimmed
};
RenameOutcome rename_board_dialog(std::string& text);
// The card items that open the rename panel and the shutdown confirmation.
bool rename_board_item();
void shutdown_board_item(bool& shutdown_confirm_open);

// The notice box at the bottom centre of the window; "✕" clears `notice`.
struct NoticeView {
  std::string text;
  bool is_error = false;
};
// Returns true when "✕" was pressed. One line (cut with "…", whole in a
// tooltip) keeps a small window's controls uncovered.
bool show_notice(const NoticeView& notice, bool one_line = false);

// The status line on the navy card: its text and the colour of its dot.
struct CardStatus {
  std::string_view text;
  ImU32 dot = 0;
  friend bool operator==(const CardStatus&, const CardStatus&) = default;
};
CardStatus card_status(baglanti::LinkStatus::Kind link, const std::optional<MirroringStatus>& mirroring, bool paused);

// What the navy card shows.
struct CardView {
  std::string_view board_name;
  baglanti::LinkStatus::Kind link = baglanti::LinkStatus::Connected;
  std::optional<MirroringStatus> mirroring;  // none: no mirroring
  bool paused = false;
};
// Content of the connected board's navy card; reports whether "Adını
// değiştir" was pressed.
bool connected_board_card(const CardView& card);
// A translucent pill on the navy card: the dot, then the text in white.
void status_pill(ImU32 dot, std::string_view text);

// The caption under the mirroring controls, true to whether the window
// shows on the board.
std::string_view mirroring_caption(bool window_in_capture);

// A screen-picker entry: "Ekran 1 (1920×1080) · ana ekran".
std::string monitor_entry_text(const MonitorInfo& monitor);

// A transfer's status as its row shows it.
struct TransferText {
  std::string text;
  ImU32 colour = 0;
  friend bool operator==(const TransferText&, const TransferText&) = default;
};
TransferText transfer_text(const dosya::FileTransfer& transfer);
// The file name in black, then its status.
void transfer_row(const dosya::FileTransfer& transfer);
// A duration chip: filled when selected, outlined otherwise.
gorunum::ButtonLook chip_look(bool selected);
// Icon, title and description, and the switch at the right edge; true when
// the switch flipped.
bool setting_row(std::string_view icon, std::string_view title, std::string_view description, bool& value,
                 std::string_view id);

// What the connected-board screen reads, changes and calls. Controls that
// would change more than a value store an action id; the caller carries
// it out after the whole frame is drawn.
struct ConnectedView {
  ConnectedView(Settings& settings, std::size_t& selected_monitor, std::optional<std::string>& rename_input,
                bool& shutdown_confirm_open)
      : settings(settings),
        selected_monitor(selected_monitor),
        rename_input(rename_input),
        shutdown_confirm_open(shutdown_confirm_open) {}

  // Snapshots of the frame.
  std::string board_name;
  baglanti::LinkStatus::Kind link = baglanti::LinkStatus::Connected;
  std::optional<MirroringStatus> mirroring;  // none: no mirroring
  bool paused = false;
  std::string encoder_name;
  std::vector<MonitorInfo> monitors;
  std::vector<dosya::FileTransfer> transfers;
  CountdownTimer timer;
  std::chrono::steady_clock::time_point now;
  // Whether this window shows in screen captures (the platform could not
  // keep it out): the caption under the mirroring controls says so.
  bool window_in_capture = true;

  // Changed in place: the chips and the switches, the screen picker, the
  // rename panel and the shutdown item.
  Settings& settings;
  std::size_t& selected_monitor;
  std::optional<std::string>& rename_input;
  bool& shutdown_confirm_open;

  // Called at once.
  std::function<void(const std::string& name)> rename;
  std::function<void(std::uint8_t command)> send_presentation;
  std::function<void(bool on)> send_touch_control;
  std::function<void()> save_data;

  UiAction action;
};
// The navy card, the rename panel while it is open, and the board's
// controls in one or two columns.
void connected_screen(ConnectedView& view);
// Part 0: mirroring, the screen picker and files; part 1: presentation,
// timer, settings and disconnect.
void board_column(ConnectedView& view, int part);

// The compact view's duration button: the time left while the timer is
// shown, else the duration to send ("⏱ 1 dk").
std::string compact_duration_text(bool timer_shown, std::uint64_t seconds_left, std::uint32_t duration);

// What the compact view reads, changes and calls.
struct CompactView {
  explicit CompactView(Settings& settings) : settings(settings) {}

  std::string board_name;
  bool reconnecting = false;
  bool paused = false;
  bool timer_shown = false;
  std::uint64_t seconds_left = 0;  // of a shown timer
  Settings& settings;  // the duration button steps sayac_sn
  std::function<void(std::uint8_t command)> send_presentation;
  UiAction action;
};
// The strip of the 320 x 330 window shown while mirroring.
void compact_view(CompactView& view);

// One window frame: the central panel with `content` (in a vertical scroll
// area unless told otherwise), then the notice and the two modal dialogs.
// These are asked for after the content is drawn, so a control of this
// frame shows its dialog at once; empty functions show nothing.
struct FrameView {
  bool compact = false;  // the compact view's narrower margin
  bool scroll = true;    // the content in a vertical scroll area
  bool scroll_to_top = false;  // that area starts at its top in this frame
  std::function<void()> content;
  std::function<std::optional<NoticeView>()> notice;
  std::function<std::optional<AddBoardView>()> pairing;
  std::function<bool()> shutdown_open;
};
struct FrameOutcome {
  bool notice_closed = false;
  AddBoardOutcome pairing;
  ShutdownDecision shutdown = ShutdownDecision::none;
};
FrameOutcome draw_frame(const FrameView& view);

}  // namespace screens
