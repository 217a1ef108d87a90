// The board link: pairing with a board and connecting to it, up to a ready
// encrypted connection (`EstablishedLink`).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "secure/frames.h"
#include "secure/io.h"
#include "secure/spake2.h"

namespace baglanti {

using PairingId = std::array<std::uint8_t, 16>;
using BoardId = std::array<std::uint8_t, 16>;

// How the PC proves itself in MSG_HELLO.
struct NewPairing {
  std::string password;  // the typed code, then the PIN when the board asked for one
  ~NewPairing();         // wipes the password
};
struct StoredPairing {
  PairingId pairing_id{};
  secure::Secret32 secret;
};
struct Resume {
  std::uint64_t session_number = 0;
  secure::Secret32 reconnect_key;
};
using HandshakeMode = std::variant<NewPairing, StoredPairing, Resume>;

// Why pairing or connecting failed.
struct Rejected {
  std::uint8_t code = 0;
  std::uint16_t seconds = 0;
  friend bool operator==(const Rejected&, const Rejected&) = default;
};
struct BoardTooOld {
  friend bool operator==(const BoardTooOld&, const BoardTooOld&) = default;
};
struct Unreachable {
  std::string text;
  friend bool operator==(const Unreachable&, const Unreachable&) = default;
};
struct NotVerified {
  friend bool operator==(const NotVerified&, const NotVerified&) = default;
};
// The board took the connection and said nothing within the time-out.
struct NoAnswer {
  friend bool operator==(const NoAnswer&, const NoAnswer&) = default;
};
using ConnectError = std::variant<Rejected, BoardTooOld, Unreachable, NotVerified, NoAnswer>;

// The user's words for a failure.
std::string connect_error_text(const ConnectError& error);

// One board connection: the first handle writes, a second one under the
// buffered reader reads. Both carry the connection's time-outs.
struct TcpConnection {
  std::unique_ptr<secure::SocketStream> stream;
  std::unique_ptr<secure::BufferedReader> reader;
};

// A connection on which the board shows its code.
struct PendingPairing {
  std::uint16_t validity = 0;  // seconds the shown code is valid
  secure::SocketAddress board_address;
  std::unique_ptr<secure::BufferedReader> reader;  // null once pair_with_code has taken it
  std::unique_ptr<secure::SocketStream> stream;
  bool pin_required = false;
};

struct BoardNetwork {
  std::string name;
  std::string password;
  friend bool operator==(const BoardNetwork&, const BoardNetwork&) = default;
};

// What the board hands over after a new pairing.
struct PairingCredentials {
  BoardId board_id{};
  PairingId pairing_id{};
  secure::Secret32 secret;
};

// A connection right after its encrypted set-up.
struct EstablishedLink {
  secure::SecureSender sender;  // owns the write handle
  secure::SocketAddress board_address;
  secure::SecureReceiver receiver;
  std::unique_ptr<secure::BufferedReader> reader;
  std::optional<BoardNetwork> board_network;
  std::uint64_t session_number = 0;
  secure::Secret32 reconnect_key;
  std::string board_name;
  std::optional<PairingCredentials> credentials;  // only after a new pairing
};

// Time-outs of a board connection.
inline constexpr std::chrono::seconds kConnectTimeout{3};
inline constexpr std::chrono::seconds kReadTimeout{20};
inline constexpr std::chrono::seconds kWriteTimeout{5};
inline constexpr std::chrono::seconds kPendingGrace{30};  // added to the code's validity
// What may wait unsent in a board connection's socket. A keep-alive or a
// window message waits behind it and the rest of the frame in hand (a file
// chunk of 64 KiB): under a second at 800 kbit/s. A fast network still
// has the sender's whole window in flight.
inline constexpr std::size_t kUnsentLimit = 16 * 1024;

// Ends a connection attempt from another thread: cancel() shuts the
// attempt's socket down (a connect still in progress included), so the step
// it is blocked in fails at once instead of at its time-out, and no later
// step starts. Shared by the attempt and whoever may cancel it.
class ConnectCancel {
 public:
  void cancel();
  bool cancelled() const;
  // For the attempt: the socket to shut down on a cancel (a second handle of
  // it is kept until forget). False when already cancelled.
  bool watch(const secure::Socket& socket);
  void forget();

 private:
  mutable std::mutex lock_;
  bool cancelled_ = false;  // under lock_
  secure::Socket watched_;  // under lock_
};

// The error is the text of the failed step. `cancel` (may be null) can end
// it from another thread, and goes on watching the connection it returns.
std::expected<TcpConnection, std::string> connect_tcp(const secure::SocketAddress& address,
                                                      ConnectCancel* cancel = nullptr);

// The plain key exchange. Never closes the connection itself.
std::expected<secure::HandshakeKeys, ConnectError> run_handshake(secure::ByteWriter& stream,
                                                                 secure::ByteReader& reader,
                                                                 const HandshakeMode& mode);

// The encrypted set-up after a handshake; takes both handles (closed on failure).
std::expected<EstablishedLink, ConnectError> open_session(std::unique_ptr<secure::ByteWriter> stream,
                                                          std::unique_ptr<secure::BufferedReader> reader,
                                                          const secure::HandshakeKeys& keys,
                                                          std::string_view teacher_name,
                                                          const secure::SocketAddress& address);

// What a pairing request may be given besides its address.
struct PairingRequestOptions {
  // Ends the request from another thread; none: it runs to its end.
  std::shared_ptr<ConnectCancel> cancel;
  // How long the board may take to show its code.
  std::chrono::milliseconds answer_timeout = kReadTimeout;
};

// Asks the board to show a pairing code. A board that says nothing within
// the answer time-out gives NoAnswer; one that closes or answers otherwise,
// BoardTooOld; a cancelled request, Unreachable("vazgeçildi").
std::expected<PendingPairing, ConnectError> request_pairing(const secure::SocketAddress& address,
                                                            std::string_view device_name,
                                                            const PairingRequestOptions& options = {});

// Pairs with the typed code (and PIN). A failed handshake leaves `pending`
// open for another try.
std::expected<EstablishedLink, ConnectError> pair_with_code(PendingPairing& pending, std::string_view code,
                                                            const std::optional<std::string>& pin,
                                                            std::string_view teacher_name);

// Connects with a stored pairing to the first address that accepts TCP.
std::expected<EstablishedLink, ConnectError> connect_with_pairing(const std::vector<secure::SocketAddress>& addresses,
                                                                  const PairingId& pairing_id,
                                                                  const secure::Secret32& secret,
                                                                  std::string_view teacher_name);

// Shuts the pending connection down both ways. May run on another thread
// while pair_with_code works on the same `pending`: its blocked read fails at once.
void cancel_pairing(const PendingPairing& pending);

// One board touch, copied from MSG_TOUCH without checks.
struct TouchEvent {
  float x = 0;
  float y = 0;
  std::uint8_t kind = 0;     // 0 down, 1 move, 2 up, 3 cancel
  std::uint8_t contact = 0;  // 0-4
};

// MSG_FILE_ACCEPTED, MSG_FILE_REJECTED, MSG_FILE_SAVED: the transfer id and
// the reason byte (0 when absent), with the kind they came in.
struct FileReply {
  std::uint32_t transfer_id = 0;
  std::uint8_t kind = 0;
  std::uint8_t reason = 0;
  // Transfer id in bits 0-31, kind in 32-39, reason in 40-47.
  std::uint64_t packed() const;
  static FileReply unpack(std::uint64_t word);
  friend bool operator==(const FileReply&, const FileReply&) = default;
};

}  // namespace baglanti
