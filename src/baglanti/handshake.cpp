#include "baglanti/baglanti.h"

#include <openssl/crypto.h>

#include <cstring>

#include <fmt/format.h>

#include "baglanti/baglanti_internal.h"
#include "secure/messages.h"
#include "text.h"

namespace baglanti {


namespace {

std::span<const std::uint8_t> as_bytes(std::string_view text) {
  // The span borrows the text's memory, so the text must outlive it.
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

Unreachable unreachable(const secure::IoError& error) { return Unreachable{error.text}; }

// What an attempt ended by ConnectCancel gives; nobody is shown it.
constexpr const char* kCancelledText = "vazgeçildi";

// Copies without a bounds check: the caller must already know that at + N fits in the payload, as
// read_pairing_keys does through its 64-byte test.
template <std::size_t N>
std::array<std::uint8_t, N> take_array(Payload payload, std::size_t at) {
  std::array<std::uint8_t, N> out{};
  std::memcpy(out.data(), payload.data() + at, N);
  return out;
}

// The SPAKE2 password of a mode, and the data that follows the mode byte.
struct ModeWire {
  std::uint8_t byte = 0;
  secure::Bytes data;
  // A view into the HandshakeMode given to wire_of, not a copy, so that mode must stay alive until
  // spake2_start has read it.
  std::span<const std::uint8_t> password;
};

ModeWire wire_of(const HandshakeMode& mode) {
  ModeWire wire;
  if (const auto* pairing = std::get_if<NewPairing>(&mode)) {
    wire.byte = secure::kHelloNewPairing;
    wire.password = as_bytes(pairing->password);
  } else if (const auto* stored = std::get_if<StoredPairing>(&mode)) {
    wire.byte = secure::kHelloStoredPairing;
    // The id goes out readable in the plain hello; the secret goes into the SPAKE2 password and is
    // never put in `data`.
    wire.data.assign(stored->pairing_id.begin(), stored->pairing_id.end());
    wire.password = stored->secret.bytes;
  } else {
    // std::get throws if the mode holds another alternative, so a new mode needs its own branch
    // above.
    const auto& resume = std::get<Resume>(mode);
    wire.byte = secure::kHelloResume;
    secure::put_u64(wire.data, resume.session_number);
    wire.password = resume.reconnect_key.bytes;
  }
  return wire;
}

}  // namespace

// A plain memset right before the memory is freed may be dropped as a dead store; OPENSSL_cleanse
// is not.
NewPairing::~NewPairing() { OPENSSL_cleanse(password.data(), password.size()); }

std::string connect_error_text(const ConnectError& error) {
  if (const auto* rejected = std::get_if<Rejected>(&error)) {
    switch (rejected->code) {
      case 1: return "Kod veya PIN yanlış.";
      case 2: return "Tahtayı şu an başka bir öğretmen kullanıyor.";
      case 3: return "Tahtadaki program bu sürümle uyumsuz; iki programı da güncelleyin.";
      case 4: return "Bağlantı koptu ve tahtadaki oturum bitti.";
      case 5: return "Tahta bu bilgisayarı artık tanımıyor (eşleşmeler silinmiş). Tahtayı yeniden ekleyin.";
      case 6: return "Kodun süresi doldu veya tahtada reddedildi. Yeniden deneyin.";
      case 7: {
        unsigned minutes = std::max(1u, (rejected->seconds + 59u) / 60u);
        return fmt::format("Çok fazla yanlış deneme. {} dakika sonra yeniden deneyin.", minutes);
      }
      default: return fmt::format("Tahta bağlantıyı reddetti ({}).", rejected->code);
    }
  }
  if (std::holds_alternative<BoardTooOld>(error))
    return "Tahtadaki program eski; bilgisayarla eşleştirme için tahtayı güncelleyin.";
  if (std::holds_alternative<NoAnswer>(error)) return "Tahta yanıt vermedi; tahtada programın açık olduğundan emin olun.";
  if (const auto* unreachable = std::get_if<Unreachable>(&error))
    return fmt::format("Tahtaya ulaşılamadı ({}).", unreachable->text);
  return "Tahta doğrulanamadı; ağda araya giren biri olabilir.";
}

// ---- payload readers ----

Rejected read_reject(Payload payload) {
  // Never fails: an empty payload keeps the default code, and one of 1 or 2 bytes gives a code but
  // leaves the default seconds, since those take bytes 1 and 2.
  Rejected out;
  if (!payload.empty()) out.code = payload[0];
  if (payload.size() >= 3) out.seconds = secure::get_u16(payload.data() + 1);
  return out;
}

PairPending read_pair_pending(Payload payload) {
  PairPending out;
  // Just the value 1 asks for a PIN; an empty payload or another value means none is needed.
  out.pin_required = !payload.empty() && payload[0] == 1;
  if (payload.size() >= 3) out.validity = secure::get_u16(payload.data() + 1);
  return out;
}

std::optional<std::uint64_t> read_session_number(Payload payload) {
  if (payload.size() < 8) return std::nullopt;
  return secure::get_u64(payload.data());
}

std::optional<PairingCredentials> read_pairing_keys(Payload payload) {
  // Bytes 0-15 are the board id, 16-31 the pairing id and 32-63 the secret. A shorter payload
  // yields nothing rather than partial credentials, and bytes past 64 are ignored.
  if (payload.size() < 64) return std::nullopt;
  PairingCredentials out;
  out.board_id = take_array<16>(payload, 0);
  out.pairing_id = take_array<16>(payload, 16);
  // Copied straight into its field, so no temporary array holds the secret as take_array's result
  // would.
  std::memcpy(out.secret.bytes.data(), payload.data() + 32, 32);
  return out;
}

std::optional<BoardNetwork> read_board_network(Payload payload) {
  if (payload.empty()) return std::nullopt;
  // A stated length beyond the payload is cut to what is there: with payload[0] = 200 and 11 bytes
  // in all, the first text gets 10 bytes and the second is empty. This keeps both subspan calls in
  // range.
  std::size_t name_length = std::min<std::size_t>(payload[0], payload.size() - 1);
  return BoardNetwork{text::decode_utf8_lenient(payload.subspan(1, name_length)),
                      text::decode_utf8_lenient(payload.subspan(1 + name_length))};
}

std::string read_board_name(Payload payload) { return text::decode_utf8_lenient(payload); }

std::optional<TouchEvent> read_touch(Payload payload) {
  if (payload.size() < 10) return std::nullopt;
  TouchEvent out;
  out.kind = payload[0];
  out.contact = payload[1];
  // One byte of kind, one of contact and two 4-byte coordinates make the 10 bytes required above.
  // The coordinates' bits are copied as they are, with no numeric conversion.
  std::uint32_t x = secure::get_u32(payload.data() + 2), y = secure::get_u32(payload.data() + 6);
  std::memcpy(&out.x, &x, 4);
  std::memcpy(&out.y, &y, 4);
  return out;
}

std::optional<BoardImage> read_image(Payload payload) {
  if (payload.size() < 4) return std::nullopt;
  // Byte 0 is not used here; bytes 1-2 hold the name's length and the name starts at byte 3. A
  // length of 5 needs at least 8 bytes, and exactly 8 gives an image with empty data.
  std::size_t name_length = secure::get_u16(payload.data() + 1);
  if (payload.size() < 3 + name_length) return std::nullopt;
  auto data = payload.subspan(3 + name_length);
  return BoardImage{text::decode_utf8_lenient(payload.subspan(3, name_length)), secure::Bytes(data.begin(), data.end())};
}

std::uint64_t FileReply::packed() const {
  // Bits 0-31 hold the id, 32-39 the kind and 40-47 the reason: id 7, kind 2, reason 3 become
  // 0x30200000007. The widening must come before the shifts, because shifting an int by 32 or more
  // is undefined.
  return std::uint64_t(transfer_id) | std::uint64_t(kind) << 32 | std::uint64_t(reason) << 40;
}

FileReply FileReply::unpack(std::uint64_t word) {
  // The narrowing casts drop the higher bits, so no masks are needed; the shifts must match those
  // in packed().
  return FileReply{static_cast<std::uint32_t>(word), static_cast<std::uint8_t>(word >> 32),
                   static_cast<std::uint8_t>(word >> 40)};
}

std::optional<FileReply> read_file_reply(std::uint8_t kind, Payload payload) {
  if (payload.size() < 4) return std::nullopt;
  // The kind comes from the frame, not the payload, and a reply without a fifth byte gets reason
  // 0.
  return FileReply{secure::get_u32(payload.data()), kind, payload.size() >= 5 ? payload[4] : std::uint8_t{0}};
}

std::optional<std::uint8_t> read_first_byte(Payload payload) {
  if (payload.empty()) return std::nullopt;
  return payload[0];
}

// ---- connecting ----

void ConnectCancel::cancel() {
  std::lock_guard guard(lock_);
  cancelled_ = true;
  watched_.shutdown_both();
  watched_.close();
}

bool ConnectCancel::cancelled() const {
  std::lock_guard guard(lock_);
  return cancelled_;
}

bool ConnectCancel::watch(const secure::Socket& socket) {
  auto handle = socket.duplicate();
  std::lock_guard guard(lock_);
  if (cancelled_) return false;
  // Without a second handle a cancel cannot cut the attempt short; it still
  // stops it before its next step.
  if (handle) watched_ = std::move(*handle);
  return true;
}

void ConnectCancel::forget() {
  std::lock_guard guard(lock_);
  watched_.close();
}

std::expected<TcpConnection, std::string> connect_tcp(const secure::SocketAddress& address, ConnectCancel* cancel) {
  auto socket = secure::tcp_socket(address);
  if (!socket) return std::unexpected(socket.error().text);
  if (cancel && !cancel->watch(*socket)) return std::unexpected(kCancelledText);
  auto connected = secure::tcp_connect(*socket, address, kConnectTimeout);
  // A cancel that came just before the connect began does not wait for it.
  if (cancel && cancel->cancelled()) return std::unexpected(kCancelledText);
  if (!connected) return std::unexpected(connected.error().text);
  for (auto step : {socket->set_no_delay(), socket->set_read_timeout(kReadTimeout),
                    socket->set_write_timeout(kWriteTimeout), socket->set_unsent_limit(kUnsentLimit)})
    if (!step) return std::unexpected(step.error().text);
  // The second handle is made after the options, so it carries them.
  auto read_handle = socket->duplicate();
  if (!read_handle) return std::unexpected(read_handle.error().text);
  return TcpConnection{std::make_unique<secure::SocketStream>(std::move(*socket)),
                       std::make_unique<secure::BufferedReader>(std::move(*read_handle))};
}

std::expected<secure::HandshakeKeys, ConnectError> run_handshake(secure::ByteWriter& stream,
                                                                 secure::ByteReader& reader,
                                                                 const HandshakeMode& mode) {
  ModeWire wire = wire_of(mode);
  // SPAKE2 proves that both sides know the password without sending it. A wrong password normally
  // shows up in the confirmations below, not in this exchange.
  auto state = secure::spake2_start(secure::kRolePc, wire.password);
  secure::Bytes hello;
  // The hello is version, mode byte, mode data, then the SPAKE2 message, with no length in
  // between. The mode settles the size of the data: none for a new pairing, 16 bytes for a stored
  // one, 8 for a resumption.
  secure::put_u16(hello, secure::PROTOCOL_VERSION);
  hello.push_back(wire.byte);
  hello.insert(hello.end(), wire.data.begin(), wire.data.end());
  hello.insert(hello.end(), state.message.begin(), state.message.end());
  if (auto sent = secure::write_plain_frame(stream, secure::MSG_HELLO, hello); !sent)
    return std::unexpected(unreachable(sent.error()));

  auto answer = secure::read_plain_frame(reader);
  if (!answer) return std::unexpected(unreachable(answer.error()));
  // A rejection is looked for before the expected kind, so the user gets the board's reason
  // instead of an unexpected-answer text.
  if (answer->kind == secure::MSG_REJECT) return std::unexpected(read_reject(answer->payload));
  if (answer->kind != secure::MSG_BOARD_HELLO) return std::unexpected(Unreachable{"beklenmeyen yanıt"});
  auto keys = secure::spake2_finish(state, answer->payload);
  if (!keys) return std::unexpected(NotVerified{});

  // Our confirmation goes out first, so the board can still answer with a rejection of its own,
  // such as a wrong code.
  if (auto sent = secure::write_plain_frame(stream, secure::MSG_CONFIRM, keys->own_confirmation.bytes); !sent)
    return std::unexpected(unreachable(sent.error()));
  auto confirm = secure::read_plain_frame(reader);
  if (!confirm) return std::unexpected(unreachable(confirm.error()));
  if (confirm->kind == secure::MSG_REJECT) return std::unexpected(read_reject(confirm->payload));
  if (confirm->kind != secure::MSG_BOARD_CONFIRM) return std::unexpected(Unreachable{"beklenmeyen yanıt"});
  // Until this check passes nothing shows that the peer knew the password, so the keys must not be
  // handed out earlier.
  if (!secure::check_confirmation(*keys, confirm->payload)) return std::unexpected(NotVerified{});
  return std::move(*keys);
}

std::expected<EstablishedLink, ConnectError> open_session(std::unique_ptr<secure::ByteWriter> stream,
                                                          std::unique_ptr<secure::BufferedReader> reader,
                                                          const secure::HandshakeKeys& keys,
                                                          std::string_view teacher_name,
                                                          const secure::SocketAddress& address) {
  secure::SecureSender sender(keys.send_key, std::move(stream));
  secure::SecureReceiver receiver(keys.receive_key);
  if (auto sent = secure::send_secure_frame(sender, secure::MSG_SESSION_START, as_bytes(teacher_name)); !sent)
    return std::unexpected(unreachable(sent.error()));

  std::optional<std::uint64_t> session_number;
  std::optional<PairingCredentials> credentials;
  std::optional<BoardNetwork> network;
  // Messages before the name may come in any order, and unknown kinds are skipped. The loop ends
  // with the name, a rejection or a failed read.
  for (;;) {
    auto message = secure::read_secure_frame(receiver, *reader);
    if (!message) return std::unexpected(unreachable(message.error()));
    const auto& payload = message->payload;
    switch (message->kind) {
      case secure::MSG_REJECT:
        return std::unexpected(read_reject(payload));
      case secure::MSG_SESSION_NUMBER:
        // A payload that is too short leaves the value unset or as it was; the check at the
        // board's name catches a number that never came.
        if (auto number = read_session_number(payload)) session_number = number;
        break;
      case secure::MSG_PAIRING_KEYS:
        if (auto keys_sent = read_pairing_keys(payload)) credentials = keys_sent;
        // The decrypted payload still holds the pairing secret after the copy, so it is wiped
        // before its memory is freed.
        OPENSSL_cleanse(message->payload.data(), message->payload.size());
        break;
      case secure::MSG_BOARD_NETWORK:
        if (auto sent = read_board_network(payload)) network = std::move(sent);
        break;
      case secure::MSG_BOARD_NAME:
        // The name closes the set-up, and a link without a session number could not be resumed.
        // Network and credentials may be missing.
        if (!session_number) return std::unexpected(Unreachable{"oturum numarası gelmedi"});
        return EstablishedLink{std::move(sender),  address,       std::move(receiver),
                               std::move(reader),  std::move(network), *session_number,
                               keys.reconnect_key, read_board_name(payload), std::move(credentials)};
      default:
        break;
    }
  }
}

namespace {

std::expected<PendingPairing, ConnectError> ask_for_code(const secure::SocketAddress& address,
                                                         std::string_view device_name,
                                                         const PairingRequestOptions& options) {
  auto connection = connect_tcp(address, options.cancel.get());
  if (!connection) return std::unexpected(Unreachable{connection.error()});
  if (options.answer_timeout != kReadTimeout) {
    if (auto set = connection->reader->socket().set_read_timeout(options.answer_timeout); !set)
      return std::unexpected(unreachable(set.error()));
  }
  secure::Bytes request;
  secure::put_u16(request, secure::PROTOCOL_VERSION);
  request.insert(request.end(), device_name.begin(), device_name.end());
  if (auto sent = secure::write_plain_frame(*connection->stream, secure::MSG_PAIR_REQUEST, request); !sent)
    return std::unexpected(unreachable(sent.error()));

  // A board that cannot pair this way answers otherwise or closes; one whose
  // program is not there to answer says nothing.
  auto answer = secure::read_plain_frame(*connection->reader);
  if (!answer) {
    if (answer.error().kind == secure::IoErrorKind::timed_out) return std::unexpected(NoAnswer{});
    return std::unexpected(BoardTooOld{});
  }
  if (answer->kind == secure::MSG_REJECT) return std::unexpected(read_reject(answer->payload));
  if (answer->kind != secure::MSG_PAIR_PENDING) return std::unexpected(BoardTooOld{});
  PairPending pending = read_pair_pending(answer->payload);
  if (auto set = connection->reader->socket().set_read_timeout(std::chrono::seconds(pending.validity) + kPendingGrace);
      !set)
    return std::unexpected(unreachable(set.error()));
  return PendingPairing{pending.validity, address, std::move(connection->reader), std::move(connection->stream),
                        pending.pin_required};
}

}  // namespace

std::expected<PendingPairing, ConnectError> request_pairing(const secure::SocketAddress& address,
                                                            std::string_view device_name,
                                                            const PairingRequestOptions& options) {
  auto outcome = ask_for_code(address, device_name, options);
  if (!options.cancel) return outcome;
  // From here the outcome closes (or hands over) the connection.
  options.cancel->forget();
  // Whatever a cancelled request broke off with, the cancel is the reason.
  if (!outcome && options.cancel->cancelled()) return std::unexpected(Unreachable{kCancelledText});
  return outcome;
}

std::expected<EstablishedLink, ConnectError> pair_with_code(PendingPairing& pending, std::string_view code,
                                                            const std::optional<std::string>& pin,
                                                            std::string_view teacher_name) {
  // Both handles are needed; the reader is gone once an earlier call got past the handshake.
  if (!pending.reader || !pending.stream) return std::unexpected(Unreachable{"bağlantı kapandı"});
  NewPairing mode;
  mode.password.assign(code);
  // The PIN is appended with no separator: code 4711 and PIN 08 give the password 471108.
  if (pin) mode.password += *pin;
  auto keys = run_handshake(*pending.stream, *pending.reader, HandshakeMode(std::move(mode)));
  // This return comes before the reader is moved, so after a failed handshake `pending` still
  // holds both handles.
  if (!keys) return std::unexpected(keys.error());

  // From here the pending pairing has no reader: a later call finds it gone.
  std::unique_ptr<secure::BufferedReader> reader = std::move(pending.reader);
  // Undoes the long pairing timeout; without this the session would take far longer to notice a
  // dead connection.
  if (auto set = reader->socket().set_read_timeout(kReadTimeout); !set)
    return std::unexpected(unreachable(set.error()));
  // The session gets its own write handle, so `pending` keeps one through which cancel_pairing can
  // still end the connection while open_session waits.
  auto write_handle = pending.stream->socket().duplicate();
  if (!write_handle) return std::unexpected(unreachable(write_handle.error()));
  return open_session(std::make_unique<secure::SocketStream>(std::move(*write_handle)), std::move(reader), *keys,
                      teacher_name, pending.board_address);
}

std::expected<EstablishedLink, ConnectError> connect_with_pairing(const std::vector<secure::SocketAddress>& addresses,
                                                                  const PairingId& pairing_id,
                                                                  const secure::Secret32& secret,
                                                                  std::string_view teacher_name) {
  // Stands when the address list is empty; otherwise each failed connect overwrites it, so the
  // last address's error is reported.
  std::string last_error = "adres yok";
  for (const auto& address : addresses) {
    auto connection = connect_tcp(address);
    if (!connection) {
      last_error = connection.error();
      continue;
    }
    // The first board that answers TCP decides: a failed handshake is final.
    auto keys = run_handshake(*connection->stream, *connection->reader, StoredPairing{pairing_id, secret});
    if (!keys) return std::unexpected(keys.error());
    return open_session(std::move(connection->stream), std::move(connection->reader), *keys, teacher_name, address);
  }
  return std::unexpected(Unreachable{last_error});
}

void cancel_pairing(const PendingPairing& pending) {
  // Shuts the connection down without releasing the handle, which makes a read blocked in
  // pair_with_code fail and return.
  if (pending.stream) pending.stream->shutdown_both();
}

}  // namespace baglanti
