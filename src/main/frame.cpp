// Drawing one frame of the window from the App, and acting on what the
// dialogs report.
#include <variant>

#include "baglanti/link.h"
#include "cizim.h"
#include "gorunum/gorunum.h"
#include "log.h"
#include "main/app.h"
#include "main/ui_action.h"
#include "main/screens/screens.h"
#include "platform/capture_exclusion.h"
#include "secure/messages.h"

namespace {

// At the fifth frame the renderer has proved itself.
constexpr std::uint32_t RENDERER_SETTLE_FRAMES = 5;

// Built anew for each frame. The view borrows App fields and its callbacks capture the App by
// reference, so it must not outlive the App; main_panel keeps it only for the one drawing.
screens::HomeView home_view(App& app) {
  screens::HomeView view(app.data, app.keys, app.teacher_name_input, app.address_input, app.open_menu_board);
  if (app.connect_attempt) view.connecting_board = app.connect_attempt->board_id;
  view.logo = app.logo_texture ? &*app.logo_texture : nullptr;
  view.found = list_discovered(app.discovery);
  view.find_discovered = [&app](const std::string& id) { return find_discovered(app.discovery, id); };
  view.start_pairing = [&app](std::string label, const secure::SocketAddress& address) {
    app.start_pairing(std::move(label), address);
  };
  view.connect_saved_board = [&app](const std::string& id) { app.connect_saved_board(id); };
  view.set_notice = [&app](std::string_view text, bool is_error) { app.set_notice_str(text, is_error); };
  view.save_data = [](const Data& data) { save_data(data); };
  view.save_keys = [](const std::vector<Key>& keys) { save_keys(keys); };
  return view;
}

std::function<void(std::uint8_t)> presentation_sender(std::shared_ptr<baglanti::BoardLink> link) {
  // The callback shares ownership of the link, so the link stays alive as long as the callback
  // does. Each command is sent as a message of one byte.
  return [link = std::move(link)](std::uint8_t command) {
    post_message(*link, secure::MSG_PRESENTATION, std::span(&command, 1));
  };
}

screens::ConnectedView connected_view(App& app) {
  // Needs a connected board; main_panel tests `active` before it calls this.
  ActiveBoard& board = *app.active;
  screens::ConnectedView view(app.data.ayarlar, app.selected_monitor, board.rename_input, board.shutdown_confirm_open);
  view.board_name = board.board_name;
  view.link = link_status(*board.link).kind;
  if (board.mirroring) {
    view.mirroring = mirroring_status(*board.mirroring);
    view.encoder_name = mirroring_encoder_name(*board.mirroring);
    // Every state other than live counts as paused here. With no mirroring at all, the three
    // fields keep their defaults.
    view.paused = board.mirroring->state() != MIRROR_LIVE;
  }
  view.monitors = app.monitors;
  view.transfers = dosya::transfers_snapshot(board.files);
  view.timer = board.timer;
  view.now = app.now();
  view.window_in_capture = app.window_in_capture;
  // The callbacks below hold the link rather than `board`, so they do not depend on `active` still
  // being set when they run.
  std::shared_ptr<baglanti::BoardLink> link = board.link;
  view.rename = [link](const std::string& name) {
    // The name goes out as its plain bytes, with no terminating zero; the span carries the length.
    post_message(*link, secure::MSG_RENAME_BOARD,
                 std::span(reinterpret_cast<const std::uint8_t*>(name.data()), name.size()));
  };
  view.send_presentation = presentation_sender(link);
  view.send_touch_control = [link](bool on) {
    // The same one-byte form that on_connected sends when the connection starts: 1 for on, 0 for
    // off.
    std::uint8_t value = on ? 1 : 0;
    post_message(*link, secure::MSG_TOUCH_CONTROL, std::span(&value, 1));
  };
  view.save_data = [&app] { save_data(app.data); };
  return view;
}

// The home screen, or the connected board's screen; returns the action its
// controls stored.
UiAction main_panel(App& app) {
  if (!app.active) {
    screens::HomeView view = home_view(app);
    screens::home_screen(view);
    // The home screen's controls act at once through the view's callbacks, so there is no action
    // left to hand back.
    return std::nullopt;
  }
  screens::ConnectedView view = connected_view(app);
  screens::connected_screen(view);
  return view.action;
}

UiAction compact_panel(App& app) {
  // Relies on update choosing the compact panel only while `active` is set.
  ActiveBoard& board = *app.active;
  screens::CompactView view(app.data.ayarlar);
  view.board_name = board.board_name;
  view.reconnecting = link_status(*board.link).kind == baglanti::LinkStatus::Reconnecting;
  view.paused = board.mirroring && board.mirroring->state() != MIRROR_LIVE;
  view.timer_shown = board.timer.shown;
  view.seconds_left = timer_display_seconds(timer_remaining(board.timer, app.now()));
  view.send_presentation = presentation_sender(board.link);
  screens::compact_view(view);
  return view.action;
}

// The view points into the dialog, so what the user types lands in `app.pairing` directly; the
// view is valid only while that dialog exists.
std::optional<screens::AddBoardView> pairing_view(App& app) {
  if (!app.pairing) return std::nullopt;
  PairingDialog& dialog = *app.pairing;
  screens::AddBoardView view;
  view.label = dialog.label;
  view.code = &dialog.code;
  view.pin = &dialog.pin;
  view.error = &dialog.error;
  view.now = app.now();
  // A Connecting step matches none of these branches and leaves the view's step and deadline at
  // their defaults.
  if (auto* entry = std::get_if<pairing_step::CodeEntry>(&dialog.step)) {
    view.step = screens::DialogStep::code_entry;
    view.deadline = entry->deadline;
    view.pin_required = entry->pending.pin_required;
  } else if (auto* trying = std::get_if<pairing_step::Trying>(&dialog.step)) {
    view.step = screens::DialogStep::trying;
    view.deadline = trying->deadline;
    view.pin_required = trying->pin_required;
  } else if (std::holds_alternative<pairing_step::Idle>(dialog.step)) {
    view.step = screens::DialogStep::idle;
  }
  return view;
}

}  // namespace

// Draws first and acts afterwards: the callbacks given to draw_frame only read state or record an
// action, while closing dialogs, submitting a code and disconnecting wait until drawing is over,
// since the views point into the state those steps destroy.
void App::update() {
  if (!capture_excluded) {
    capture_excluded = true;  // one attempt, whatever it gives
    auto kept_out = platform::keep_window_out_of_capture(ctx->native_window());
    // When exclusion does not succeed the window is taken to show up in captures, and
    // connected_view passes that on. Only a real failure is logged; other kinds of error just set
    // the flag.
    window_in_capture = !kept_out;
    if (!kept_out && kept_out.error().kind == platform::CaptureExclusionError::failed)
      logging::warn(APP_TARGET, "Pencere yakalamadan hariç tutulamadı: {}", kept_out.error().text);
  }
  if (frame_count < RENDERER_SETTLE_FRAMES) {
    ++frame_count;
    // Reached once per run, because the count stops at five. The counter is written only if it is
    // not already 0, which spares a write on an ordinary start.
    if (frame_count == RENDERER_SETTLE_FRAMES && read_renderer_counter() != 0) write_renderer_counter(0);
  }
  // The first frames come one after another, idle or not, up to the fifth.
  if (frame_count < RENDERER_SETTLE_FRAMES) ctx->request_repaint();

  // The compact view only while a board is connected; the ordinary view otherwise.
  bool compact = compact_view && active;
  // Each screen starts at its top.
  Screen screen = compact ? Screen::compact : active ? Screen::board : Screen::home;
  // True only on the frame where the screen changes, so the user's scrolling is left alone on the
  // frames after it.
  bool new_screen = screen != shown_screen_;
  shown_screen_ = screen;
  // Filled by the content callback through a reference, so it holds its value only once draw_frame
  // has returned.
  UiAction action;
  screens::FrameView frame;
  frame.compact = compact;
  frame.scroll = !compact;
  frame.scroll_to_top = new_screen;
  frame.content = [this, compact, &action] { action = compact ? compact_panel(*this) : main_panel(*this); };
  frame.notice = [this]() -> std::optional<screens::NoticeView> {
    if (!notice) return std::nullopt;
    return screens::NoticeView{notice->text, notice->is_error};
  };
  frame.pairing = [this] { return pairing_view(*this); };
  frame.shutdown_open = [this] { return active && active->shutdown_confirm_open; };
  screens::FrameOutcome outcome = screens::draw_frame(frame);
  // A spinner turns on by itself: the window wakes for its next step.
  if (auto step = gorunum::take_next_step()) ctx->request_animation_after(*step);

  // The screens' action, once nothing more is drawn from the state it changes.
  if (action == action::EXPAND) leave_compact_view();
  else handle_action(action);

  // The action above may already have ended the connection or the dialog, which is why the steps
  // from here on test `pairing` and `active` again.
  if (outcome.notice_closed) notice.reset();
  if (outcome.pairing.submit) submit_pairing_code();
  if (outcome.pairing.cancel && pairing) cancel_pairing_dialog();
  if (outcome.shutdown == screens::ShutdownDecision::confirm && active) {
    // Has to be posted before disconnect_board, which closes the link and empties `active`.
    post_message(*active->link, secure::MSG_SHUTDOWN_BOARD, {});
    disconnect_board();
    // Set after the disconnect, so the last notice set here is the one about the shutdown.
    set_notice_str("Tahta bilgisayarı kapatılıyor.", false);
  } else if (outcome.shutdown == screens::ShutdownDecision::cancel && active) {
    // Cancelling only closes the question; the connection goes on.
    active->shutdown_confirm_open = false;
  }
  // A save made while drawing (a removed board, a setting) that failed.
  if (show_stored_notices()) ctx->request_repaint();
}
