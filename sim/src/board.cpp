/*
 * Runs a simulated board: one thread accepts connections, and each connection gets its own thread
 * and Session. A Session reads plain frames until a hello succeeds, proves a shared password with
 * SPAKE2, then switches to encrypted frames, sends session number, keys and name, and hands the
 * link to LiveControl. All threads share one State, whose lock guards the pairings, resumable
 * sessions, message record and the one live session. Tests can replace the normal answer at
 * several stages. Connections are ended from outside through a duplicate socket handle, and
 * Board's destructor relies on that to stop every thread.
 */
#include "board.h"
#include "received_media.h"

#include <sys/socket.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <algorithm>
#include <cstring>
#include <deque>
#include <fstream>
#include <list>
#include <mutex>
#include <thread>

#include "random.h"
#include "secure/messages.h"
#include "secure/spake2.h"

namespace sim {

using secure::Bytes;
using secure::get_u16;
using secure::get_u64;
using secure::put_u16;
using secure::put_u64;
using secure::HandshakeKeys;
using secure::SecureReceiver;
using secure::SecureSender;
using secure::kHelloNewPairing;
using secure::kHelloResume;
using secure::kHelloStoredPairing;
using secure::kRoleBoard;
// Qualified: <sys/socket.h> has a flag of the same name.
using secure::MSG_BOARD_CONFIRM;
using secure::MSG_BOARD_HELLO;
using secure::MSG_BOARD_NAME;
using secure::MSG_BOARD_NETWORK;
using secure::MSG_BYE;
using secure::MSG_CONFIRM;
using secure::MSG_HELLO;
using secure::MSG_PAIR_PENDING;
using secure::MSG_PAIR_REQUEST;
using secure::MSG_PAIRING_KEYS;
using secure::MSG_PING;
using secure::MSG_REJECT;
using secure::MSG_RENAME_BOARD;
using secure::MSG_SESSION_NUMBER;
using secure::MSG_SESSION_START;
using secure::PROTOCOL_VERSION;

namespace {

// Two digits a byte, high half first: 0xA7 gives 10 and 7, so "a7".
std::string to_hex(std::span<const std::uint8_t> bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (auto b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

// Asks for the exact length as well, so a text that passes decodes to exactly half as many bytes
// and fits the fixed arrays it is copied into.
bool is_hex(const std::string& text, std::size_t digits) {
  if (text.size() != digits) return false;
  for (char c : text)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// A running connection: its thread and a handle to end it from outside.
struct Connection {
  // The thread keeps a reference to its own Connection, so these live in a std::list, whose
  // elements do not move when others are added or erased.
  std::thread thread;
  secure::Socket stop_handle;
  std::atomic<bool> done{false};
};

}  // namespace

// Held through a unique_ptr and never moved, as the threads keep plain pointers and references to
// it.
struct Board::State {
  BoardConfig config;
  secure::Socket listener;
  std::uint16_t port = 0;
  std::thread acceptor;
  std::atomic<bool> stopping{false};
  LiveControl live_control;
  std::optional<ReceivedMedia> media;  // with a state folder: the picture and sound kept there

  mutable std::mutex lock;  // guards everything below
  Misbehaviour misbehaviour;
  std::vector<IssuedPairing> pairings;
  // Link sessions that a resume may continue, by session number.
  struct LinkSession {
    secure::Secret32 reconnect_key;
    std::string teacher;
  };
  // An entry is removed when its session is resumed and stored again under the new number.
  std::map<std::uint64_t, LinkSession> sessions;
  // The record of received messages, by kind.
  struct KindRecord {
    std::deque<std::pair<std::uint64_t, secure::Message>> kept;  // with their arrival numbers, oldest first
    // Adds up the payloads as stored, so a shortened video packet counts at its cut size here and
    // at its full size in count.
    std::size_t kept_bytes = 0;
    ReceivedCount count;
  };
  std::map<std::uint8_t, KindRecord> received;
  // One counter for all kinds, so received() can put the separate lists back in order of arrival.
  std::uint64_t arrivals = 0;
  std::vector<std::string> teachers;
  int accepted = 0;
  std::list<Connection> connections;
  int wrong_codes = 0;
  std::optional<std::chrono::steady_clock::time_point> locked_until;
  // The one live session: its teacher and a handle to end its connection.
  struct Live {
    std::string teacher;
    // Points at the stop handle inside the Connection and also serves as its identity; serve
    // clears it before that Connection can be erased.
    const secure::Socket* connection = nullptr;
  };
  std::optional<Live> live;

  // The callback runs under the lock and so sees messages one at a time, in the order they are
  // kept. The media are written after the lock is released, so they do not hold up other
  // connections.
  void record(const secure::Message& message) {
    {
      std::lock_guard guard(lock);
      keep(message);
      if (config.on_received) config.on_received(message);
    }
    if (media) media->take(message);
  }
  void keep(const secure::Message& message);  // under `lock`
  // Returns a copy, so a Session can go through it without the lock while a test sets other
  // faults.
  Misbehaviour faults() const {
    std::lock_guard guard(lock);
    return misbehaviour;
  }
  std::filesystem::path pairings_file() const { return config.state_dir / "eslesmeler.txt"; }
  void load_pairings();
  void save_pairings() const;  // under `lock`
  void accept_loop();
  void serve(secure::Socket socket, const secure::Socket& stop_handle);
};

void Board::State::keep(const secure::Message& message) {
  const RecordLimits& limits = config.record;
  KindRecord& kind = received[message.kind];
  ++kind.count.messages;
  kind.count.bytes += message.payload.size();
  // With a limit of 0 messages are counted but none is kept.
  if (limits.messages_per_kind == 0) return;
  std::size_t size = message.payload.size();
  if (message.kind == secure::MSG_VIDEO_PACKET) size = std::min(size, limits.video_packet_bytes);
  kind.kept.emplace_back(arrivals++,
                         secure::Message{message.kind, Bytes(message.payload.begin(), message.payload.begin() +
                                                                                          static_cast<std::ptrdiff_t>(size))});
  kind.kept_bytes += size;
  // Drops the oldest until both limits hold, but the byte limit never removes the last one. With
  // 100 bytes allowed, 60 and 30 kept and 50 arriving make 140; dropping the 60 leaves 80. A
  // single message of 500 stays.
  while (kind.kept.size() > limits.messages_per_kind ||
         (kind.kept.size() > 1 && kind.kept_bytes > limits.bytes_per_kind)) {
    kind.kept_bytes -= kind.kept.front().second.payload.size();
    kind.kept.pop_front();
  }
}

// Takes no lock because start calls it before any other thread exists. A missing file gives no
// pairings.
void Board::State::load_pairings() {
  if (config.state_dir.empty()) return;
  std::ifstream in(pairings_file());
  std::string id, secret;
  while (in >> id >> secret) {
    // 32 digits are the 16 bytes of an id and 64 the 32 of a secret; a damaged pair is skipped and
    // the rest still load.
    if (!is_hex(id, 32) || !is_hex(secret, 64)) continue;
    IssuedPairing pairing;
    Bytes id_bytes = secure::hex_decode(id), secret_bytes = secure::hex_decode(secret);
    std::copy(id_bytes.begin(), id_bytes.end(), pairing.pairing_id.begin());
    std::copy(secret_bytes.begin(), secret_bytes.end(), pairing.secret.bytes.begin());
    pairings.push_back(pairing);
  }
}

// The secrets are the board's own; the file is readable by its owner only
// from the moment it exists.
void Board::State::save_pairings() const {
  if (config.state_dir.empty()) return;
  std::error_code ignored;
  std::filesystem::create_directories(config.state_dir, ignored);
  auto path = pairings_file();
  // Written beside the real file and renamed over it, so a reader finds either the old list or the
  // whole new one. Being in the same folder keeps the rename within one file system.
  auto temporary = path;
  temporary.replace_extension("yaziliyor");
  std::string text;
  for (const auto& pairing : pairings) text += to_hex(pairing.pairing_id) + ' ' + to_hex(pairing.secret.bytes) + '\n';
  secure::Socket file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  // A short write counts as a failure, and the earlier file then stays in place.
  bool written = file.is_open() && ::write(file.fd(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
  // The text holds every secret in hex; this wipe is one the compiler may not leave out.
  OPENSSL_cleanse(text.data(), text.size());
  file.close();
  if (written) std::filesystem::rename(temporary, path, ignored);
}

void Board::State::accept_loop() {
  while (!stopping) {
    int fd = ::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;  // the listener was shut down
    }
    secure::Socket socket(fd);
    // Made before the thread starts, since the socket itself moves into the thread and could not
    // be reached from outside afterwards. Without it the connection is dropped.
    auto stop_handle = socket.duplicate();
    if (!stop_handle) continue;
    std::lock_guard guard(lock);
    if (stopping) return;
    ++accepted;
    // Reap finished connections so a long run holds no stale descriptors.
    for (auto it = connections.begin(); it != connections.end();) {
      if (it->done) {
        it->thread.join();
        it = connections.erase(it);
      } else {
        ++it;
      }
    }
    Connection& connection = connections.emplace_back();
    // Must be in place before the thread starts, because the thread reads it at once.
    connection.stop_handle = std::move(*stop_handle);
    connection.thread = std::thread([this, &connection, socket = std::move(socket)]() mutable {
      serve(std::move(socket), connection.stop_handle);
      // The stop handle would keep the socket open: end the connection now.
      connection.stop_handle.shutdown_both();
      connection.done = true;
    });
  }
}

namespace {

// One connection from the board's side.
class Session {
 public:
  // Reading and writing use separate descriptors of one socket, so the writing side can later move
  // into the SecureSender while reader_ goes on with whatever it has buffered.
  Session(Board::State& board, secure::Socket socket, const secure::Socket& stop_handle)
      : board_(board), stop_handle_(stop_handle) {
    auto read_handle = socket.duplicate();
    if (read_handle) reader_ = std::make_unique<secure::BufferedReader>(std::move(*read_handle));
    stream_ = std::make_unique<secure::SocketStream>(std::move(socket));
  }

  // The plain phase. Kinds other than the two requests are recorded and passed over, and a refusal
  // keeps the loop going as long as it could be sent, so the peer may try again.
  void run() {
    if (!reader_) return;
    while (auto message = secure::read_plain_frame(*reader_)) {
      board_.record(*message);
      bool go_on = true;
      if (message->kind == MSG_PAIR_REQUEST)
        go_on = on_pair_request(message->payload);
      else if (message->kind == MSG_HELLO)
        go_on = on_hello(message->payload);
      if (!go_on) return;
    }
  }

 private:
  bool send_plain(std::uint8_t kind, std::span<const std::uint8_t> payload) {
    return secure::write_plain_frame(*stream_, kind, payload).has_value();
  }
  // The payload is the code and two bytes of seconds; only the lockout answer gives a time other
  // than 0.
  bool reject(std::uint8_t code, std::uint16_t seconds = 0) {
    Bytes payload{code};
    put_u16(payload, seconds);
    return send_plain(MSG_REJECT, payload);
  }
  // An answer the tests asked for instead of the normal one; false: the
  // connection ends.
  bool overridden(Stage stage, bool& handled) {
    // Three outcomes: no answer set leaves handled false and the normal path goes on; ignore sets
    // handled and sends nothing; close returns false. Otherwise the given frame is sent in place
    // of the normal one.
    auto faults = board_.faults();
    auto it = faults.answers.find(stage);
    handled = it != faults.answers.end();
    if (!handled || it->second.ignore) return true;
    if (it->second.close) return false;
    return send_plain(it->second.kind, it->second.payload);
  }

  // Seconds left of a lockout after too many wrong codes, rounded up.
  std::optional<std::uint16_t> locked_seconds(std::chrono::steady_clock::time_point now) {
    std::lock_guard guard(board_.lock);
    if (!board_.locked_until || now >= *board_.locked_until) return std::nullopt;
    // Rounding up means 1.2 s is reported as 2 and a lock still in force is never reported as 0.
    auto left = std::chrono::ceil<std::chrono::seconds>(*board_.locked_until - now);
    return static_cast<std::uint16_t>(left.count());
  }
  // With a maximum of 3, two wrong codes only count; the third starts the lockout and sets the
  // count back to 0, so a full set of tries is available afterwards.
  void count_wrong_code() {
    std::lock_guard guard(board_.lock);
    if (++board_.wrong_codes < board_.config.max_wrong_codes) return;
    board_.wrong_codes = 0;
    board_.locked_until = std::chrono::steady_clock::now() + std::chrono::seconds(board_.config.lockout_seconds);
  }

  bool on_pair_request(const Bytes& payload) {
    bool handled = false;
    if (!overridden(Stage::pair_request, handled)) return false;
    if (handled) return true;
    // The size is tested first because get_u16 reads two bytes. Only a lower version is refused; a
    // higher one goes on.
    if (payload.size() < 2 || get_u16(payload.data()) < PROTOCOL_VERSION) return reject(3);
    // Both values belong to this connection: a code asked for on one cannot be used on another.
    pair_requested_ = true;
    code_shown_ = std::chrono::steady_clock::now();
    Bytes answer{static_cast<std::uint8_t>(board_.config.pin ? 1 : 0)};
    put_u16(answer, board_.config.code_validity_seconds);
    return send_plain(MSG_PAIR_PENDING, answer);
  }

  // The hello holds two bytes of version, one of mode, the mode's own data and then the peer's
  // SPAKE2 message. Each mode only decides which password both sides must know; the handshake
  // after that is the same.
  bool on_hello(const Bytes& payload) {
    bool handled = false;
    if (!overridden(Stage::hello, handled)) return false;
    if (handled) return true;
    if (payload.size() < 3 || get_u16(payload.data()) < PROTOCOL_VERSION) return reject(3);
    std::uint8_t mode = payload[2];
    // A stored pairing brings a 16-byte id and a resume an 8-byte number, so the peer's message
    // starts at byte 19 or 11, and at 3 for a new pairing. Unknown modes get 0 here and are
    // refused below.
    std::size_t data = mode == kHelloStoredPairing ? 16 : mode == kHelloResume ? 8 : 0;
    if (payload.size() < 3 + data) return reject(0);
    std::span<const std::uint8_t> peer(payload.data() + 3 + data, payload.size() - 3 - data);

    Bytes password;
    std::optional<std::pair<std::uint64_t, std::string>> resumed;  // number, teacher
    if (mode == kHelloNewPairing) {
      auto now = std::chrono::steady_clock::now();
      if (!pair_requested_ || now - code_shown_ > std::chrono::seconds(board_.config.code_validity_seconds))
        return reject(6);
      if (auto seconds = locked_seconds(now)) return reject(7, *seconds);
      // Code and PIN are joined without a separator: 482913 and 12 give 48291312.
      password = bytes_of(board_.config.code + board_.config.pin.value_or(""));
    } else if (mode == kHelloStoredPairing) {
      std::lock_guard guard(board_.lock);
      for (const auto& pairing : board_.pairings)
        if (std::equal(pairing.pairing_id.begin(), pairing.pairing_id.end(), payload.begin() + 3))
          password.assign(pairing.secret.bytes.begin(), pairing.secret.bytes.end());
      if (password.empty()) return reject(5);
    } else if (mode == kHelloResume) {
      if (auto refusal = board_.live_control.take_resume_refusal()) return reject(*refusal);
      // Waits before taking the lock; waiting with it held would stop every other connection. The
      // session is looked up afterwards, so it is judged as it stands when the wait ends.
      board_.live_control.wait_while_resumes_held();
      std::lock_guard guard(board_.lock);
      auto it = board_.sessions.find(get_u64(payload.data() + 3));
      if (it == board_.sessions.end()) return reject(4);
      // The session stays in the map for now. set_up removes it once the peer has proved the key,
      // so a failed try does not use it up.
      password.assign(it->second.reconnect_key.bytes.begin(), it->second.reconnect_key.bytes.end());
      resumed = {it->first, it->second.teacher};
    } else {
      return reject(3);
    }

    auto state = secure::spake2_start(kRoleBoard, password);
    OPENSSL_cleanse(password.data(), password.size());
    // Done before the board's own message goes out, so a peer message that cannot be used is
    // answered with a refusal.
    auto keys = secure::spake2_finish(state, peer);
    if (!keys) return reject(1);
    if (!send_plain(MSG_BOARD_HELLO, state.message)) return false;

    // Read here, past the loop in run, so it has to be recorded here too.
    auto confirm = secure::read_plain_frame(*reader_);
    if (!confirm) return false;
    board_.record(*confirm);
    if (!overridden(Stage::confirm, handled)) return false;
    if (handled) return true;
    if (confirm->kind != MSG_CONFIRM) return false;
    // SPAKE2 gives keys even when the passwords differ; this comparison is where a wrong one
    // shows. Only a new pairing counts towards the lockout, as only it uses the code.
    if (!secure::check_confirmation(*keys, confirm->payload)) {
      if (mode == kHelloNewPairing) count_wrong_code();
      return reject(1);  // the PC may try again on this connection
    }
    if (mode == kHelloNewPairing) {
      std::lock_guard guard(board_.lock);
      board_.wrong_codes = 0;
    }

    Bytes own(keys->own_confirmation.bytes.begin(), keys->own_confirmation.bytes.end());
    if (auto length = board_.faults().confirmation_length) own.resize(*length, 0);
    if (!send_plain(MSG_BOARD_CONFIRM, own)) return false;
    set_up(*keys, mode, resumed);
    return false;  // the encrypted phase has ended the connection
  }

  // Moves stream_ into the sender, so no plain frame can be sent on this connection afterwards and
  // on_hello must end it when this returns.
  void set_up(const HandshakeKeys& keys, std::uint8_t mode,
              const std::optional<std::pair<std::uint64_t, std::string>>& resumed) {
    SecureSender sender(keys.send_key, std::move(stream_));
    SecureReceiver receiver(keys.receive_key);
    auto start = secure::read_secure_frame(receiver, *reader_);
    if (!start || start->kind != MSG_SESSION_START) return;
    board_.record(*start);
    std::string sent_name(start->payload.begin(), start->payload.end());
    // A resume sends no name: the session keeps its teacher.
    std::string teacher = resumed ? resumed->second : sent_name;
    bool in_use = false;
    {
      std::lock_guard guard(board_.lock);
      board_.teachers.push_back(sent_name);
      auto& live = board_.live;
      // Only a different teacher with a new session is turned away. The same teacher, or any
      // resume, takes over, and the older connection is shut down.
      if (live && !resumed && live->teacher != teacher) {
        in_use = true;
      } else {
        if (live) live->connection->shutdown_both();  // taken over
        // Stores the address of the Connection's own handle. When the older connection ends, its
        // address no longer matches, so serve leaves the new entry alone.
        live = Board::State::Live{teacher, &stop_handle_};
      }
    }
    if (in_use) {
      (void)secure::send_secure_frame(sender, MSG_REJECT, Bytes{2, 0, 0});
      return;
    }
    auto faults = board_.faults();
    if (auto it = faults.answers.find(Stage::session_start); it != faults.answers.end()) {
      if (it->second.ignore) {
        // The link runs without any of the session messages below having been sent.
        live(sender, receiver);
      } else if (!it->second.close) {
        (void)secure::send_secure_frame(sender, it->second.kind, it->second.payload);
      }
      return;
    }

    auto send = [&](std::uint8_t kind, std::span<const std::uint8_t> payload) {
      return secure::send_secure_frame(sender, kind, payload).has_value();
    };
    std::string name;
    {
      std::lock_guard guard(board_.lock);
      name = board_.config.name;
    }
    if (faults.name_before_session_number && !send(MSG_BOARD_NAME, bytes_of(name))) return;
    std::vector<std::uint64_t> numbers = faults.session_numbers;
    if (numbers.empty()) {
      std::uint64_t number = 0;
      random_bytes(std::span(reinterpret_cast<std::uint8_t*>(&number), sizeof number));
      numbers.push_back(number);
    }
    for (auto number : numbers) {
      Bytes payload;
      put_u64(payload, number);
      if (!send(MSG_SESSION_NUMBER, payload)) return;
    }
    {
      std::lock_guard guard(board_.lock);
      // Erased before the new entry is stored: if a test hands out the same number again, the
      // other order would delete the new session. Of several numbers sent, only the last can be
      // resumed.
      if (resumed) board_.sessions.erase(resumed->first);
      board_.sessions[numbers.back()] = Board::State::LinkSession{keys.reconnect_key, teacher};
    }
    if (mode == kHelloNewPairing) {
      IssuedPairing pairing;
      random_bytes(pairing.pairing_id);
      random_bytes(pairing.secret.bytes);
      {
        std::lock_guard guard(board_.lock);
        // Put in the list and saved before it is sent, so a PC that has received the pairing finds
        // it known to the board.
        board_.pairings.push_back(pairing);
        board_.save_pairings();
      }
      Bytes payload(board_.config.id.begin(), board_.config.id.end());
      payload.insert(payload.end(), pairing.pairing_id.begin(), pairing.pairing_id.end());
      payload.insert(payload.end(), pairing.secret.bytes.begin(), pairing.secret.bytes.end());
      // The result is kept so that the secret is wiped from the payload whether or not the sending
      // worked.
      bool sent = send(MSG_PAIRING_KEYS, payload);
      OPENSSL_cleanse(payload.data(), payload.size());
      if (!sent) return;
    }
    if (const auto& network = board_.config.network) {
      // One length byte, then the name, then the password up to the end. A name of 4 bytes puts
      // the password at byte 5; a name of 300 is cut to 255, the most the byte can hold.
      Bytes payload{static_cast<std::uint8_t>(std::min<std::size_t>(network->first.size(), 255))};
      payload.insert(payload.end(), network->first.begin(), network->first.begin() + payload[0]);
      payload.insert(payload.end(), network->second.begin(), network->second.end());
      if (!send(MSG_BOARD_NETWORK, payload)) return;
    }
    if (!faults.name_before_session_number && !send(MSG_BOARD_NAME, bytes_of(name))) return;
    live(sender, receiver);
  }

  // The live link (keep-alives, test commands) runs in LiveControl; renames are the board's own.
  void live(SecureSender& sender, SecureReceiver& receiver) {
    // Returning true keeps the link going. A new name is stored in the config, so later sessions
    // are told it as well, and is sent back as confirmation; an empty one is ignored.
    auto on_rename = [this](const secure::Message& message, const LiveControl::Reply& reply) {
      if (message.kind != MSG_RENAME_BOARD || message.payload.empty()) return true;
      {
        std::lock_guard guard(board_.lock);
        board_.config.name.assign(message.payload.begin(), message.payload.end());
      }
      return reply(MSG_BOARD_NAME, message.payload);
    };
    auto record = [this](const secure::Message& message) { board_.record(message); };
    board_.live_control.serve(sender, receiver, *reader_, record, on_rename);
  }

  Board::State& board_;
  const secure::Socket& stop_handle_;
  std::chrono::steady_clock::time_point code_shown_;
  std::unique_ptr<secure::BufferedReader> reader_;
  std::unique_ptr<secure::SocketStream> stream_;
  bool pair_requested_ = false;
};

}  // namespace

void Board::State::serve(secure::Socket socket, const secure::Socket& stop_handle) {
  Session(*this, std::move(socket), stop_handle).run();
  std::lock_guard guard(lock);
  // Clears the entry only if it still belongs to this connection; after a takeover it belongs to
  // the newer one.
  if (live && live->connection == &stop_handle) live.reset();
}

// Everything that can fail, and all the state the threads use, comes before the accept thread
// starts, so an error return leaves no thread behind.
std::expected<std::unique_ptr<Board>, std::string> Board::start(BoardConfig config) {
  auto address = secure::SocketAddress::parse(config.bind_address, config.port);
  if (!address) return std::unexpected(address.error());
  auto state = std::make_unique<State>();
  state->config = std::move(config);
  state->load_pairings();
  if (const auto& folder = state->config.state_dir; !folder.empty()) {
    state->media.emplace(folder);
    std::error_code ignored;
    std::filesystem::create_directories(folder / FILES_FOLDER_NAME, ignored);
    state->live_control.set_file_folder(folder / FILES_FOLDER_NAME);
  }

  auto listener = secure::tcp_listen(*address);
  if (!listener) return std::unexpected(address->to_string() + ": " + listener.error().text);
  // Asked of the socket itself, because a configured port of 0 lets the system choose.
  auto port = secure::local_port(*listener);
  if (!port) return std::unexpected(port.error().text);
  state->listener = std::move(*listener);
  state->port = *port;
  State* raw = state.get();
  state->acceptor = std::thread([raw] { raw->accept_loop(); });
  return std::unique_ptr<Board>(new Board(std::move(state)));
}

Board::Board(std::unique_ptr<State> state) : state_(std::move(state)) {}

// The order matters. Held resumes are released so their threads can finish, then the listener is
// shut down to wake the accept thread, and only after that thread is joined can no new connection
// be added.
Board::~Board() {
  state_->stopping = true;
  state_->live_control.hold_resumes(false);
  state_->listener.shutdown_both();
  state_->acceptor.join();
  std::list<Connection> connections;
  {
    std::lock_guard guard(state_->lock);
    // Taken out of the State so the joins run without the lock, which each ending thread needs in
    // serve. Swapping a list keeps its elements where they are, so the threads' references still
    // hold.
    connections.swap(state_->connections);
  }
  for (auto& connection : connections) connection.stop_handle.shutdown_both();
  for (auto& connection : connections) connection.thread.join();
}

std::uint16_t Board::port() const { return state_->port; }

secure::SocketAddress Board::address() const {
  // start has already parsed this address; only the port, now the real one, can differ.
  auto address = secure::SocketAddress::parse(state_->config.bind_address, state_->port);
  return *address;
}

BoardConfig Board::config() const {
  std::lock_guard guard(state_->lock);
  return state_->config;
}

void Board::set_misbehaviour(Misbehaviour misbehaviour) {
  std::lock_guard guard(state_->lock);
  state_->misbehaviour = std::move(misbehaviour);
}

void Board::add_pairing(const IssuedPairing& pairing) {
  std::lock_guard guard(state_->lock);
  state_->pairings.push_back(pairing);
  state_->save_pairings();
}

std::vector<IssuedPairing> Board::pairings() const {
  std::lock_guard guard(state_->lock);
  return state_->pairings;
}

// Collects pointers from the lists by kind and sorts them by arrival number. The lock is held
// until the copies are made, as a new message could drop an entry pointed to. Messages already
// dropped are absent.
std::vector<secure::Message> Board::received() const {
  std::vector<const std::pair<std::uint64_t, secure::Message>*> order;
  std::lock_guard guard(state_->lock);
  for (const auto& [kind, record] : state_->received)
    for (const auto& entry : record.kept) order.push_back(&entry);
  std::sort(order.begin(), order.end(), [](auto* a, auto* b) { return a->first < b->first; });
  std::vector<secure::Message> out;
  out.reserve(order.size());
  for (const auto* entry : order) out.push_back(entry->second);
  return out;
}

// Also counts messages that are no longer kept, and gives zeros for a kind that never came.
ReceivedCount Board::received_count(std::uint8_t kind) const {
  std::lock_guard guard(state_->lock);
  auto it = state_->received.find(kind);
  return it == state_->received.end() ? ReceivedCount{} : it->second.count;
}

std::vector<std::string> Board::teacher_names() const {
  std::lock_guard guard(state_->lock);
  return state_->teachers;
}

// Only shuts the sockets down; the threads end by themselves and are joined at the next accept or
// in the destructor.
void Board::drop_connections() {
  std::lock_guard guard(state_->lock);
  for (auto& connection : state_->connections) connection.stop_handle.shutdown_both();
}

LiveControl& Board::live() { return state_->live_control; }

int Board::connections_accepted() const {
  std::lock_guard guard(state_->lock);
  return state_->accepted;
}

}  // namespace sim
