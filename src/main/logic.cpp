// The per-frame logic: results of the jobs, the add-board dialog, the
// board's events and the link's state, dropped files, the frame rhythm and
// the notice's life. It draws nothing.
#include "log.h"
#include "main/app.h"
#include "main/app_internal.h"
#include "secure/frames.h"
#include "secure/messages.h"

using namespace baglanti;

namespace {

// Both codes are compared with the `code` field of a `Rejected` error. This one, a wrong code,
// leads back to code entry in `on_pairing_result`; 5 makes `take_connect_result` drop the stored
// keys.
constexpr std::uint8_t kRefusedWrongCode = 1;
constexpr std::uint8_t kRefusedUnknownPairing = 5;

// Errors other than `Rejected` carry no refusal code, so `get_if` gives null for them and the
// answer is false whatever `code` is.
bool refused_with(const ConnectError& error, std::uint8_t code) {
  const auto* rejected = std::get_if<Rejected>(&error);
  return rejected && rejected->code == code;
}

// The result points into `data.tahtalar` itself, so a caller's change to it is what `save_data`
// then writes. Use it before the list is changed; null means no board has that id.
Board* find_board(Data& data, const std::string& id) {
  for (Board& board : data.tahtalar)
    if (board.id == id) return &board;
  return nullptr;
}

// A connection nobody will use: the board hears goodbye, then both handles close.
void close_unused_link(EstablishedLink link) { (void)secure::send_secure_frame(link.sender, secure::MSG_BYE, {}); }

}  // namespace

// The modifier key comes first in each chord. An unknown command gives an empty chord, which
// `handle_board_events` takes as nothing to send.
std::vector<std::uint16_t> key_chord(std::uint8_t command) {
  switch (command) {
    case 1: return {0x12, 0x25};  // Alt+Left
    case 2: return {0x5B, 0x44};  // Win+D
    case 3: return {0x5B, 0x09};  // Win+Tab
    default: return {};
  }
}

std::vector<std::filesystem::path> collect_dropped_paths(std::vector<std::filesystem::path> dropped) {
  // Empty paths go here, so a drop made only of them ends as an empty list and
  // `take_dropped_files` shows no notice for it.
  std::erase_if(dropped, [](const std::filesystem::path& path) { return path.empty(); });
  return dropped;
}

// Finished work is collected first, then the active board is served, then files and notices. The
// steps in the `active` block dereference it without a check of their own, so they must stay
// inside it, and the calls that may end the connection come last there.
void App::logic() {
  ++frame_serial_;
  take_connect_result();
  advance_pairing();

  if (active) {
    bool mirror_closed = false;
    std::vector<Image> images;
    handle_board_events(mirror_closed, images);
    resync_after_resume();

    CountdownTimer& timer = active->timer;
    // Only a timer with a deadline can run out here. A paused one has none, so it stays shown
    // however long the pause lasts.
    if (timer.shown && timer.deadline && timer_remaining(timer, now_()) == std::chrono::nanoseconds{0})
      timer.shown = false;

    forward_touches();
    if (now_() - monitors_listed_ >= MONITOR_LOOK_INTERVAL) refresh_monitors();

    LinkStatus status = check_mirroring(mirror_closed);
    // Images are written before the link's state is acted on, so those that came in with the
    // board's last events are still saved when this same frame disconnects.
    save_images(images);
    if (status.kind == LinkStatus::Lost) disconnect_board(status.text);
    else if (status.kind == LinkStatus::Closed) disconnect_board();
  }

  take_dropped_files();
  take_chosen_files();
  show_stored_notices();

  // Job slots and board events are polled, not signalled to this code, so frames must keep coming
  // while a board, a pairing or an attempt exists. Without the request an idle window would leave
  // results lying.
  if (active || pairing || connect_attempt) ctx->request_repaint_after(REPAINT_INTERVAL);
  expire_notice();
}

// A notice goes at the first frame more than its lifetime after it was
// shown; the window is asked for that frame, so an idle one wakes for it.
void App::expire_notice() {
  if (!notice) return;
  auto age = now_() - notice->shown_at;
  // The test is strict: at an age of exactly the lifetime the notice still stands, and the request
  // below asks for one more frame.
  if (age > NOTICE_LIFETIME) {
    notice.reset();
    return;
  }
  // The time left is rounded up and one millisecond added, so the asked frame falls past the
  // lifetime and not on it. With 0.4 ms left, `ceil` gives 1 ms and the frame is asked for in 2
  // ms.
  auto left = std::chrono::ceil<std::chrono::milliseconds>(NOTICE_LIFETIME - age);
  ctx->request_repaint_after(left + std::chrono::milliseconds(1));
}

void App::take_connect_result() {
  if (!connect_attempt) return;
  // An empty slot means the job is still running, and the attempt is kept for the next frame. A
  // filled one holds either a link or an error.
  auto value = connect_attempt->slot.take();
  if (!value) return;
  // The id is moved out before the reset, which destroys the attempt that holds it.
  std::string board_id = std::move(connect_attempt->board_id);
  connect_attempt.reset();
  // The teacher removed the board while it was being connected: the removal
  // stands, and nothing is said of an attempt for a board that is gone.
  if (!find_board(data, board_id)) {
    if (*value) close_unused_link(std::move(**value));
    return;
  }
  if (*value) {
    on_connected(std::move(**value), std::move(board_id));
    return;
  }
  // The board no longer knows this pairing, so its keys are removed and the removal saved at once.
  // Other errors leave the keys alone, and a later attempt can use them.
  if (refused_with(value->error(), kRefusedUnknownPairing)) {
    remove_board_keys(keys, board_id);
    save_keys(keys);
  }
  set_notice(connect_error_text(value->error()));
}

void App::advance_pairing() {
  if (!pairing) return;
  // The step is taken out and Idle left in its place, so each branch that wants to go on must put
  // a step back. The pointers below look into this local `step`, which is why they stay valid
  // after `pairing.reset()`.
  PairingStep step = std::exchange(pairing->step, pairing_step::Idle{});

  if (auto* connecting = std::get_if<pairing_step::Connecting>(&step)) {
    auto value = connecting->slot.take();
    if (!value) {
      pairing->step = std::move(step);
    } else if (!*value) {
      pairing.reset();
      set_notice(connect_error_text(value->error()));
    } else {
      // The validity counts from the frame that takes the result. The deadline is worked out
      // before `**value` is moved from.
      auto deadline = now_() + std::chrono::seconds((*value)->validity);
      pairing->step = pairing_step::CodeEntry{deadline, std::move(**value)};
    }
  } else if (auto* entry = std::get_if<pairing_step::CodeEntry>(&step)) {
    // A frame exactly at the deadline already counts as expired.
    if (now_() < entry->deadline) {
      pairing->step = std::move(step);
    } else {
      cancel_pairing(entry->pending);
      pairing.reset();
      set_notice_str("Kodun süresi doldu. Yeniden deneyin.", true);
    }
  } else if (auto* trying = std::get_if<pairing_step::Trying>(&step)) {
    auto value = trying->slot.take();
    if (!value) {
      pairing->step = std::move(step);
    } else {
      on_pairing_result(*pairing, std::move(*trying), std::move(*value));
    }
  } else {
    pairing->step = std::move(step);
  }
}

// The pending pairing's own sockets close when `value` goes at the end.
void App::on_pairing_result(PairingDialog& dialog, pairing_step::Trying trying, PairingTryResult value) {
  if (value.result) {
    EstablishedLink link = std::move(*value.result);
    // Without credentials there is no board id to file the link under, so it is given up before
    // `on_connected` is reached.
    if (!link.credentials) {
      pairing.reset();
      set_notice_str("Tahta eşleşme bilgisi göndermedi.", true);
      return;
    }
    // `dialog` refers to the object destroyed here, so nothing after this line may touch it.
    pairing.reset();
    // The id is copied out as hex text before the link is moved away in the next call.
    std::string board_id = hex_encode(link.credentials->board_id);
    if (on_connected(std::move(link), std::move(board_id))) {
      set_notice_str("Tahta eklendi.", false);
    } else {
      set_notice_str("Tahta eklendi, ancak eşleşme bilgisi kaydedilemedi; program yeniden açılınca tahtayı yeniden "
                     "eklemeniz gerekecek.",
                     true);
    }
    return;
  }

  // A wrong code keeps the dialog open: the inputs are cleared and the same pending pairing
  // returns to code entry. The old deadline is kept, so retries gain no time. With 60 s in all, a
  // refusal after 50 s leaves 10 s.
  if (refused_with(value.result.error(), kRefusedWrongCode)) {
    dialog.code.clear();
    dialog.pin.clear();
    dialog.error = trying.pin_required ? "Kod veya PIN yanlış. Yeniden deneyin." : "Kod yanlış. Yeniden deneyin.";
    dialog.step = pairing_step::CodeEntry{trying.deadline, std::move(value.pending)};
    return;
  }
  cancel_pairing(value.pending);
  pairing.reset();
  set_notice(connect_error_text(value.result.error()));
}

void App::handle_board_events(bool& mirror_closed, std::vector<Image>& images) {
  for (BoardEvent& event : take_events(*active->link)) {
    if (auto* name = std::get_if<BoardName>(&event)) {
      // An empty name is ignored, so it can't wipe the one already known.
      if (name->name.empty()) continue;
      active->board_name = name->name;
      if (Board* board = find_board(data, active->board_id)) board->ad = name->name;
      save_data(data);
    } else if (auto* network = std::get_if<BoardNetwork>(&event)) {
      Board* board = find_board(data, active->board_id);
      // A board missing from the list has nowhere to keep the network, and an unchanged name and
      // password need no write to disk.
      if (!board || (board->wifi == network->name && board->sifre == network->password)) continue;
      set_board_network(*board, network->name, network->password);
      save_data(data);
    } else if (auto* timer = std::get_if<TimerNotice>(&event)) {
      if (timer->value == 1) active->timer.shown = false;
    } else if (std::holds_alternative<MirrorClosed>(event)) {
      // Only noted here; `check_mirroring` acts on it later in the same frame, after the rest of
      // the events.
      mirror_closed = true;
    } else if (auto* key = std::get_if<KeyCommand>(&event)) {
      auto chord = key_chord(key->command);
      if (!chord.empty() && send_key_chord_) send_key_chord_(chord);
    } else if (auto* image = std::get_if<Image>(&event)) {
      images.push_back(std::move(*image));
    }
  }
}

void App::resync_after_resume() {
  std::uint32_t count = active->link->reconnect_count.load();
  // Comparing counts catches reconnects that happened between frames. A jump from 2 to 4 brings
  // one resync, which is enough because the current state is sent and not the steps missed.
  if (count == active->seen_reconnects) return;
  active->seen_reconnects = count;
  BoardLink& link = *active->link;
  std::uint8_t control = data.ayarlar.kontrol ? 1 : 0;
  post_message(link, secure::MSG_TOUCH_CONTROL, std::span(&control, 1));
  // A running mirroring starts its stream over by itself.
  if (!active->mirroring) post_message(link, secure::MSG_VIDEO_STOP, {});
  if (active->timer.shown) post_message(link, secure::MSG_TIMER_STATUS, encode_timer_state(active->timer, now_()));
}

// Board touches reach the touch worker only while a mirroring runs and the
// touch setting is on.
void App::forward_touches() {
  bool running = active->mirroring && mirroring_status(*active->mirroring).kind == MirroringStatus::Running;
  bool wanted = running && data.ayarlar.kontrol;
  // The link is told only when the wish changes, not on each frame; `touch_forwarding` remembers
  // what it was last told.
  if (wanted == active->touch_forwarding) return;
  active->touch_forwarding = wanted;
  set_touch_sender(*active->link, wanted ? std::optional(touch_sender) : std::nullopt);
}

// A failed mirroring ends with its notice, one the board closed quietly; the
// window leaves the compact view either way. Returns the link's status.
LinkStatus App::check_mirroring(bool mirror_closed) {
  if (active->mirroring) {
    MirroringStatus status = mirroring_status(*active->mirroring);
    if (status.kind == MirroringStatus::Failed) {
      stop_mirroring_and_sound();
      leave_compact_view();
      set_notice(fmt::format("Yansıtma durdu: {}", status.text));
    }
  }
  LinkStatus status = link_status(*active->link);
  if (mirror_closed) {
    stop_mirroring_and_sound();
    leave_compact_view();
  }
  return status;
}

void App::save_images(std::vector<Image>& images) {
  if (images.empty()) return;
  ImageFolder folder = image_folder();
  // Each image is saved on its own, so one failure does not keep the following ones from being
  // written.
  for (const Image& image : images) {
    auto saved = save_board_image(folder, image.name, image.data);
    if (saved) {
      set_notice_str(fmt::format("Tahtadan resim kaydedildi: {}", saved->string()), false);
    } else {
      set_notice(fmt::format("Tahtadan gelen resim kaydedilemedi: {}", saved.error().message()));
    }
  }
}

void App::take_dropped_files() {
  // The drop is taken from the window before the check for a board. Files dropped without one are
  // therefore refused with a notice, not kept for a later connection.
  auto paths = collect_dropped_paths(ctx->take_dropped_files());
  if (paths.empty()) return;
  if (!active) {
    set_notice_str("Dosya göndermek için önce bir tahtaya bağlanın.", true);
    return;
  }
  for (const auto& path : paths) dosya::enqueue_file(active->files, path);
}
