// Connecting to boards and pairing with them: the job threads, what the
// application does when a connection is made and when it ends, and the small
// helpers they share.
#include <algorithm>
#include <cstdlib>
#include <thread>

#include "log.h"
#include "main/app.h"
#include "main/app_internal.h"
#include "named_thread.h"
#include "secure/messages.h"
#include "text.h"

using namespace baglanti;

namespace {

constexpr std::string_view kNoPairingNotice = "Bu tahtanın eşleşme bilgisi yok; tahtayı yeniden ekleyin.";

// A job reports its own failures through its slot.
template <typename Result, typename Body>
Result catching(Body body) {
  try {
    // Without this catch an exception would skip the put and the repaint that follow in each job,
    // and the dialog or attempt waiting on the slot would get no answer. Only types derived from
    // std::exception are turned into a result.
    return body();
  } catch (const std::exception& error) {
    return std::unexpected(Unreachable{error.what()});
  }
}

// Body of the thread that start_pairing spawns. It touches no App state: the address and name are
// its own copies, the answer goes back through the slot, and `cancel` is shared with the dialog's
// Connecting step so that cancel_pairing_dialog can signal it while request_pairing runs.
void pairing_request_job(secure::SocketAddress address, std::string device_name,
                         std::shared_ptr<ConnectCancel> cancel, JobSlot<PairingRequestResult> slot,
                         UiContextHandle ctx) {
  PairingRequestOptions options;
  options.cancel = std::move(cancel);
  auto result = catching<PairingRequestResult>([&] { return request_pairing(address, device_name, options); });
  // The result goes in before the repaint is asked for, so the frame this wakes finds it in the
  // slot.
  slot.put(std::move(result));
  ctx->request_repaint();
}

// The pending pairing travels back with the result, because submit_pairing_code moved it out of
// the dialog and this job holds the only one. It is moved on only after pair_with_code has
// finished using it.
void pair_with_code_job(PendingPairing pending, std::string code, std::optional<std::string> pin,
                        std::string teacher_name, JobSlot<PairingTryResult> slot, UiContextHandle ctx) {
  auto result = catching<ConnectResult>([&] { return pair_with_code(pending, code, pin, teacher_name); });
  slot.put(PairingTryResult{std::move(pending), std::move(result)});
  ctx->request_repaint();
}

// Takes everything by value: the thread runs on after connect_saved_board has returned and its
// locals are gone.
void connect_job(std::vector<secure::SocketAddress> candidates, PairingId pairing_id, secure::Secret32 secret,
                 std::string teacher_name, JobSlot<ConnectResult> slot, UiContextHandle ctx) {
  auto result =
      catching<ConnectResult>([&] { return connect_with_pairing(candidates, pairing_id, secret, teacher_name); });
  slot.put(std::move(result));
  ctx->request_repaint();
}

// The value of one base-16 digit in either case, or -1, so the caller need only test the sign: 'c'
// and 'C' both give 12.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Since nobody joins the thread, the body must own or share what it uses; the callers here capture
// copies, slots and shared pointers, not references to their locals.
void spawn_detached(std::function<void()> body) { start_named_thread(nullptr, APP_TARGET, std::move(body)); }

std::uint64_t system_wall_ms() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  // A clock set before 1970 gives a negative count, which would turn into a huge number when cast
  // to unsigned.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::string teacher_display_name(std::string_view name) {
  // Trimming comes before the test for empty, so a name made only of spaces also falls back to the
  // default.
  name = text::trim_white_space(name);
  return name.empty() ? std::string(DEFAULT_TEACHER_NAME) : std::string(name);
}

// "0aFF" gives the bytes 10 and 255. Empty text gives an empty vector rather than none, so a
// caller that needs a certain length must check the size itself, as connect_saved_board does.
std::optional<std::vector<std::uint8_t>> decode_key_hex(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    int high = hex_digit(text[i]), low = hex_digit(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(high * 16 + low));
  }
  return out;
}

// Removes every key of the board, so that adding a new one straight after leaves exactly one for
// that id.
void remove_board_keys(std::vector<Key>& keys, const std::string& board_id) {
  std::erase_if(keys, [&](const Key& key) { return key.tahta == board_id; });
}

// Compares the text exactly: two spellings of the same IP address count as different entries.
void remove_address(std::vector<std::string>& addresses, std::string_view address) {
  std::erase_if(addresses, [&](const std::string& entry) { return entry == address; });
}

std::optional<IpAddress> next_probe_address(const std::vector<std::string>& addresses, std::size_t& position) {
  while (position < addresses.size()) {
    // The position moves on before the entry is parsed, so an unreadable one is skipped and the
    // loop still ends. With two entries of which only the second is readable, a start at 0 returns
    // the second and leaves 2; the next call returns none.
    if (auto ip = parse_ip_address(addresses[position++])) return ip;
  }
  return std::nullopt;
}

// Repeats are kept: an address stored for two boards appears twice.
std::vector<IpAddress> collect_probe_addresses(const std::vector<Board>& boards) {
  std::vector<IpAddress> out;
  for (const Board& board : boards) {
    std::size_t position = 0;
    while (auto ip = next_probe_address(board.adresler, position)) out.push_back(*ip);
  }
  return out;
}

// Both lists are built afresh from all the boards, so this has to be called again whenever the
// boards change, as on_connected does after upsert_board.
void tell_discovery_saved_boards(const Discovery& discovery, const std::vector<Board>& boards) {
  set_probe_addresses(discovery, collect_probe_addresses(boards));
  std::vector<std::string> ids;
  for (const Board& board : boards) ids.push_back(board.id);
  set_saved_board_ids(discovery, std::move(ids));
}

namespace {

// The first occurrence keeps its place, so an address found by a better source is not pushed back
// by a later one.
void add_candidate(std::vector<secure::SocketAddress>& out, const secure::SocketAddress& address) {
  if (std::find(out.begin(), out.end(), address) == out.end()) out.push_back(address);
}

}  // namespace

// If discovery saw the board at A and the stored addresses are A and B with the same port, the
// result is A, B, hotspot. The hotspot address is added without condition, so the list is never
// empty.
std::vector<secure::SocketAddress> candidate_addresses(const Board& board, const std::optional<DiscoveredBoard>& seen,
                                                       const IpAddress& hotspot) {
  std::vector<secure::SocketAddress> out;
  if (seen) add_candidate(out, socket_address(seen->ip, seen->port));
  std::size_t position = 0;
  while (auto ip = next_probe_address(board.adresler, position)) add_candidate(out, socket_address(*ip, board.port));
  add_candidate(out, socket_address(hotspot, board.port));
  return out;
}

void note_board_address(Board& board, const std::string& ip) {
  // Removing before inserting moves a known address to the front instead of doubling it: A, B, C
  // after a connection from C becomes C, A, B. The cut at the end then drops the address unused
  // for longest.
  remove_address(board.adresler, ip);
  board.adresler.insert(board.adresler.begin(), ip);
  if (board.adresler.size() > MAX_BOARD_ADDRESSES) board.adresler.resize(MAX_BOARD_ADDRESSES);
}

// ---- operations of the application ----

void App::start_pairing(std::string label, const secure::SocketAddress& address) {
  // Made before the thread starts, because the thread and the dialog need the same cancel object
  // and the same slot: the lambda copies them, then the step moves into the dialog.
  pairing_step::Connecting connecting;
  spawn_detached([address, device = data.cihaz.ad, cancel = connecting.cancel, slot = connecting.slot, ctx = ctx] {
    pairing_request_job(address, device, cancel, slot, ctx);
  });
  // A dialog still open gives way as if cancelled.
  cancel_pairing_dialog();
  // The old dialog has to be cancelled before this assignment; overwriting it would leave its job
  // or pending pairing without a signal.
  pairing = PairingDialog{std::move(label), {}, {}, std::nullopt, std::move(connecting)};
}

void App::submit_pairing_code() {
  // Only a dialog waiting for a code can submit, so a second press while a try is running does
  // nothing.
  if (!pairing || !std::holds_alternative<pairing_step::CodeEntry>(pairing->step)) return;
  std::string teacher = teacher_display_name(data.vedovizi.ad);
  // Takes the entry out and leaves Idle in its place until Trying is set at the end, so the
  // pending pairing has one owner throughout.
  auto entry = std::get<pairing_step::CodeEntry>(std::exchange(pairing->step, pairing_step::Idle{}));
  bool pin_required = entry.pending.pin_required;
  std::optional<std::string> pin;
  // The PIN goes along only when the board asks for one; text left in the field is otherwise
  // ignored.
  if (pin_required) pin = pairing->pin;
  pairing->error.reset();
  JobSlot<PairingTryResult> slot;
  // The stream itself moves into the job, so the dialog keeps a duplicate handle with which
  // cancel_pairing_dialog can shut the connection down from the window's thread.
  secure::Socket cancel_handle;
  if (entry.pending.stream) {
    // Without it a cancel just waits for the job; the pairing still works.
    if (auto handle = entry.pending.stream->socket().duplicate()) cancel_handle = std::move(*handle);
  }
  // The job needs the pending pairing moved into it; a shared holder lets
  // the copyable thread body hand it over once.
  auto pending = std::make_shared<PendingPairing>(std::move(entry.pending));
  spawn_detached([pending, code = pairing->code, pin, teacher, slot, ctx = ctx]() mutable {
    pair_with_code_job(std::move(*pending), std::move(code), std::move(pin), std::move(teacher), slot, ctx);
  });
  // The deadline is carried over from the code entry, so a try does not restart the time. Only
  // `entry.pending` was moved from above; the deadline is still valid.
  pairing->step = pairing_step::Trying{entry.deadline, slot, pin_required, std::move(cancel_handle)};
}

void App::cancel_pairing_dialog() {
  if (!pairing) return;
  // A running job's result is released unread, with any connection in it.
  if (auto* connecting = std::get_if<pairing_step::Connecting>(&pairing->step)) connecting->cancel->cancel();
  else if (auto* entry = std::get_if<pairing_step::CodeEntry>(&pairing->step)) cancel_pairing(entry->pending);
  else if (auto* trying = std::get_if<pairing_step::Trying>(&pairing->step)) trying->cancel_handle.shutdown_both();
  // Comes last, since the step signalled above lives inside the dialog. An Idle step has nothing
  // to signal.
  pairing.reset();
}

void App::connect_saved_board(const std::string& board_id) {
  auto board = std::find_if(data.tahtalar.begin(), data.tahtalar.end(), [&](const Board& b) { return b.id == board_id; });
  if (board == data.tahtalar.end()) return;
  auto key = std::find_if(keys.begin(), keys.end(), [&](const Key& k) { return k.tahta == board_id; });
  if (key == keys.end()) {
    set_notice_str(kNoPairingNotice, true);
    return;
  }
  auto pairing_id = decode_key_hex(key->telefon);
  auto secret = decode_key_hex(key->gizli);
  // The sizes are checked here because the copy and the fixed-size span below rely on them: the id
  // must be 32 hex digits (16 bytes) and the secret 64 (32 bytes).
  if (!pairing_id || pairing_id->size() != 16 || !secret || secret->size() != 32) {
    // A key that cannot be used is as good as none: the teacher must add the board again.
    set_notice_str(kNoPairingNotice, true);
    return;
  }
  PairingId id{};
  std::copy(pairing_id->begin(), pairing_id->end(), id.begin());
  secure::Secret32 stored_secret(std::span<const std::uint8_t, 32>(secret->data(), 32));
  // Overwrites the decoded bytes, which must wait until Secret32 has been built from them.
  std::fill(secret->begin(), secret->end(), 0);

  auto candidates = candidate_addresses(*board, find_discovered(discovery, board_id), hotspot_address_);
  std::string teacher = teacher_display_name(data.vedovizi.ad);
  JobSlot<ConnectResult> slot;
  spawn_detached([candidates = std::move(candidates), id, stored_secret, teacher, slot, ctx = ctx] {
    connect_job(candidates, id, stored_secret, teacher, slot, ctx);
  });
  // The id lets the home screen show which board is being connected; the slot is the one the job
  // fills.
  connect_attempt = ConnectAttempt{board_id, slot};
}

bool App::on_connected(EstablishedLink link, std::string board_id) {
  // A connect attempt and a pairing can both succeed: the older board is
  // ended properly (goodbye, usage record) rather than left running unheld.
  if (active) disconnect_board();

  bool keys_saved = true;
  if (link.credentials) {
    // A board paired again replaces its old key. A link without credentials leaves the keys alone,
    // and `keys_saved` stays true because there was nothing to save.
    remove_board_keys(keys, board_id);
    keys.push_back(Key{board_id, hex_encode(link.credentials->pairing_id), hex_encode(link.credentials->secret.span())});
    keys_saved = save_keys(keys);
  }

  std::string ip = link.board_address.ip_text();
  // A known board starts from its stored record, so its other addresses survive; an unknown id
  // starts from an empty one. The name and port are then taken from this connection, and the
  // network only if the link brought one.
  Board board;
  board.id = board_id;
  for (const Board& stored : data.tahtalar) {
    if (stored.id == board_id) {
      board = clone_board(stored);
      break;
    }
  }
  board.ad = link.board_name;
  board.port = link.board_address.port;
  note_board_address(board, ip);
  if (link.board_network) {
    set_board_network(board, link.board_network->name, link.board_network->password);
  }
  board.son = wall_now_();
  upsert_board(data, std::move(board));
  save_data(data);
  tell_discovery_saved_boards(discovery, data.tahtalar);

  // Copied now because the next line moves the link away.
  std::string board_name = link.board_name;
  auto live = start_board_link(std::move(link), repaint_callback(ctx), link_timing_);
  auto files = dosya::start_file_sender(live, repaint_callback(ctx), file_timing_);
  logging::info(APP_TARGET, "Bağlandı: {}", board_name);

  ActiveBoard board_state;
  board_state.link = live;
  board_state.files = std::move(files);
  board_state.board_id = std::move(board_id);
  board_state.board_name = std::move(board_name);
  board_state.timer.total = std::chrono::seconds(data.ayarlar.sayac_sn);
  // Two clocks on purpose: the wall time dates the usage record, the other is used by
  // disconnect_board to measure its length.
  board_state.connected_at_ms = wall_now_();
  board_state.connected_at = now_();
  std::uint8_t control = data.ayarlar.kontrol ? 1 : 0;
  post_message(*live, secure::MSG_TOUCH_CONTROL, std::span(&control, 1));
  active = std::move(board_state);

  refresh_monitors();
  // False means only that the new key could not be saved; the connection stands either way.
  return keys_saved;
}

void App::disconnect_board(std::optional<std::string> error) {
  if (!active) return;
  stop_mirroring_and_sound();
  // Taken out of `active` first, so the application already counts as disconnected while the rest
  // works on the local copy.
  ActiveBoard board = std::move(*active);
  active.reset();

  set_touch_sender(*board.link, std::nullopt);
  auto status = link_status(*board.link);
  // Only a link that is up or trying to come back is closed; one in another state is left as it
  // is.
  if (status.kind == LinkStatus::Connected || status.kind == LinkStatus::Reconnecting) close_link(*board.link);

  // The length comes from the monotonic clock, so a change of the wall
  // clock cannot make a lesson look longer or shorter.
  auto lasted = std::chrono::duration_cast<std::chrono::milliseconds>(now_() - board.connected_at).count();
  add_session(data, board.board_id, board.board_name, board.connected_at_ms,
              lasted < 0 ? 0 : static_cast<std::uint64_t>(lasted));
  save_data(data);
  leave_compact_view();
  // Without an error text the connection ends with no notice from here.
  if (error) set_notice(std::move(*error));
}

