// A simulated board: listens on TCP, answers pairing requests, runs the
// board's side of the key exchange and the encrypted set-up, then keeps the
// link (answering keep-alives). It holds one live session at a time: a set-up
// by another teacher is refused with code 2 while one is live, the same
// teacher or a resume takes the session over. Tests steer its faults
// through `Misbehaviour`.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "live_session.h"
#include "secure/frames.h"
#include "secure/io.h"

namespace sim {

// Steps of a connection at which the board can be told to answer otherwise.
enum class Stage {
  pair_request,   // after MSG_PAIR_REQUEST
  hello,          // after MSG_HELLO
  confirm,        // after MSG_CONFIRM
  session_start,  // after MSG_SESSION_START (the answer is encrypted)
};

// What to do instead of the normal answer at a stage.
struct Answer {
  bool close = false;   // close the connection without a word
  bool ignore = false;  // say nothing and wait for the next message
  std::uint8_t kind = 0;
  secure::Bytes payload;

  static Answer message(std::uint8_t kind, secure::Bytes payload = {}) { return {false, false, kind, std::move(payload)}; }
  static Answer closing() { return {true, false, 0, {}}; }
  static Answer silence() { return {false, true, 0, {}}; }
};

struct Misbehaviour {
  std::map<Stage, Answer> answers;
  // Cut (or zero-pad) the board's confirmation to this many bytes.
  std::optional<std::size_t> confirmation_length;
  // Send MSG_BOARD_NAME before any MSG_SESSION_NUMBER.
  bool name_before_session_number = false;
  // Session numbers sent during the set-up, in order; empty: one random.
  std::vector<std::uint64_t> session_numbers;
};

// How much of what it receives the board keeps in memory; the picture, the
// sound and the files themselves go to its state folder.
struct RecordLimits {
  std::size_t messages_per_kind = 1024;       // the newest of each kind
  std::size_t bytes_per_kind = 32u << 20;     // of their payloads; the newest message stays whatever its size
  std::size_t video_packet_bytes = 512;       // kept of each MSG_VIDEO_PACKET: flags, time, the stream's start
};

// Everything of one kind the board has received, kept or not.
struct ReceivedCount {
  std::uint64_t messages = 0;
  std::uint64_t bytes = 0;  // of their payloads
  friend bool operator==(const ReceivedCount&, const ReceivedCount&) = default;
};

struct BoardConfig {
  std::string bind_address = "127.0.0.1";
  std::uint16_t port = 0;  // 0: the system picks
  std::array<std::uint8_t, 16> id{};
  std::string name = "Tahta Simülatörü";
  std::string code = "123456";
  std::optional<std::string> pin;
  std::uint16_t code_validity_seconds = 120;  // a code typed later is refused with code 6
  // After this many wrong codes in a row, new pairings are refused with
  // code 7 for `lockout_seconds`.
  int max_wrong_codes = 5;
  std::uint16_t lockout_seconds = 300;
  std::optional<std::pair<std::string, std::string>> network;  // name, password
  // Where the issued pairings are kept across runs, and where what the PC
  // sends is kept: the picture, the sound and the files (received_media.h);
  // empty: memory only.
  std::filesystem::path state_dir;
  // Told of every message the board receives, in order (under the board's lock).
  std::function<void(const secure::Message&)> on_received;
  RecordLimits record;
};

// One pairing the board issued.
struct IssuedPairing {
  std::array<std::uint8_t, 16> pairing_id{};
  secure::Secret32 secret;
};

class Board {
 public:
  static std::expected<std::unique_ptr<Board>, std::string> start(BoardConfig config);
  // Stops listening, ends every connection and joins their threads.
  ~Board();
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  std::uint16_t port() const;
  secure::SocketAddress address() const;
  BoardConfig config() const;  // a copy: the name changes when the PC renames the board

  void set_misbehaviour(Misbehaviour misbehaviour);
  // Adds a pairing as if it had been issued earlier.
  void add_pairing(const IssuedPairing& pairing);
  std::vector<IssuedPairing> pairings() const;

  // The messages the board keeps of what it received over all connections,
  // in arrival order: the newest of each kind within `RecordLimits`, video
  // packets cut short. File data is not among them (see LiveControl).
  std::vector<secure::Message> received() const;
  // How many messages of `kind` came, and their bytes, since the start.
  ReceivedCount received_count(std::uint8_t kind) const;
  // The teacher names of MSG_SESSION_START, in order.
  std::vector<std::string> teacher_names() const;
  int connections_accepted() const;
  // Ends every open connection at once, as a board that lost the network.
  void drop_connections();
  // The live links: speak for the board, stall, fall silent, refuse resumptions, take files.
  LiveControl& live();

  struct State;

 private:
  explicit Board(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace sim
