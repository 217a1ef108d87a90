// The PC's side of the key exchange and the encrypted frames against the
// simulated board over a real loopback TCP connection.
#include <gtest/gtest.h>

#include "board.h"
#include "secure/frames.h"
#include "secure/messages.h"
#include "secure/spake2.h"
#include "support/memory_io.h"

namespace {

using secure::Bytes;
using testing_support::as_bytes;

// A connection is split into a stream for writing and a buffered reader. pair() exchanges plain
// frames over both and returns keys only once the board's confirmation checks out. After that the
// stream moves into a SecureSender, while the same reader goes on serving the SecureReceiver. The
// reader must not be replaced between the two phases, because it may already have buffered bytes
// of the first encrypted frames.
struct Connection {
  secure::SocketStream stream;
  secure::BufferedReader reader;
};

Connection connect_to(const sim::Board& board) {
  auto socket = secure::tcp_connect(board.address(), std::chrono::seconds(10));
  EXPECT_TRUE(socket) << socket.error().text;
  (void)socket->set_read_timeout(std::chrono::seconds(60));
  // The socket itself moves into the stream, so the reader needs a handle of its own, taken before
  // that move.
  auto read_handle = socket->duplicate();
  return Connection{secure::SocketStream(std::move(*socket)), secure::BufferedReader(std::move(*read_handle))};
}

secure::Message read_plain(Connection& c) {
  auto got = secure::read_plain_frame(c.reader);
  EXPECT_TRUE(got) << got.error().text;
  // On a failed read the caller gets an empty message, so the test goes on and its later checks
  // fail too instead of reading a missing value.
  return got.value_or(secure::Message{});
}

// Asks for a code, then runs the new-pairing exchange with `password`.
std::optional<secure::HandshakeKeys> pair(Connection& c, const std::string& password, secure::Message& last) {
  Bytes request;
  secure::put_u16(request, secure::PROTOCOL_VERSION);
  EXPECT_TRUE(secure::write_plain_frame(c.stream, secure::MSG_PAIR_REQUEST, request));
  EXPECT_EQ(read_plain(c).kind, secure::MSG_PAIR_PENDING);

  auto state = secure::spake2_start(secure::kRolePc, as_bytes(password));
  Bytes hello{0x03, 0x00, secure::kHelloNewPairing};
  hello.insert(hello.end(), state.message.begin(), state.message.end());
  EXPECT_TRUE(secure::write_plain_frame(c.stream, secure::MSG_HELLO, hello));
  auto board_hello = read_plain(c);
  EXPECT_EQ(board_hello.kind, secure::MSG_BOARD_HELLO);
  // SPAKE2 yields keys even when the passwords differ; they just don't match the other side's.
  // That shows only in the confirmations, so this check holds in the wrong-password test as well.
  auto keys = secure::spake2_finish(state, board_hello.payload);
  EXPECT_TRUE(keys);
  EXPECT_TRUE(secure::write_plain_frame(c.stream, secure::MSG_CONFIRM, keys->own_confirmation.bytes));
  // Stored before the decision below, so the caller can look at a rejection when no keys come
  // back.
  last = read_plain(c);
  if (last.kind != secure::MSG_BOARD_CONFIRM || !secure::check_confirmation(*keys, last.payload)) return std::nullopt;
  return keys;
}

TEST(BoardExchange, PairsAndTradesEncryptedFramesOverTcp) {
  sim::BoardConfig config;
  config.code = "482913";
  config.name = "Tahta 7-B";
  auto board = sim::Board::start(config);
  ASSERT_TRUE(board) << board.error();
  Connection c = connect_to(**board);

  secure::Message last;
  auto keys = pair(c, "482913", last);
  ASSERT_TRUE(keys);

  auto stream = std::make_unique<secure::SocketStream>(std::move(c.stream));
  secure::SecureSender sender(keys->send_key, std::move(stream));
  secure::SecureReceiver receiver(keys->receive_key);
  ASSERT_TRUE(secure::send_secure_frame(sender, secure::MSG_SESSION_START, as_bytes("Ayşe Öğretmen")));
  std::vector<std::uint8_t> kinds;
  // Collects kinds up to the board's name, so an extra or misplaced frame shows up in the
  // comparison below. A frame that never comes ends in a read error and not in an endless loop.
  for (;;) {
    auto got = secure::read_secure_frame(receiver, c.reader);
    ASSERT_TRUE(got) << got.error().text;
    kinds.push_back(got->kind);
    if (got->kind == secure::MSG_BOARD_NAME) {
      EXPECT_EQ(std::string(got->payload.begin(), got->payload.end()), "Tahta 7-B");
      break;
    }
  }
  EXPECT_EQ(kinds, (std::vector<std::uint8_t>{secure::MSG_SESSION_NUMBER, secure::MSG_PAIRING_KEYS,
                                              secure::MSG_BOARD_NAME}));

  // A keep-alive is answered with an empty frame, under the next counters.
  ASSERT_TRUE(secure::send_secure_frame(sender, secure::MSG_PING, {}));
  auto answer = secure::read_secure_frame(receiver, c.reader);
  ASSERT_TRUE(answer) << answer.error().text;
  EXPECT_EQ(answer->kind, secure::MSG_PING);
  EXPECT_TRUE(answer->payload.empty());
  // The session start and the ping each used one counter value.
  EXPECT_EQ(sender.counter(), 2u);
  EXPECT_EQ((*board)->teacher_names(), std::vector<std::string>{"Ayşe Öğretmen"});
}

TEST(BoardExchange, WrongPasswordFinishesButTheBoardRefuses) {
  auto board = sim::Board::start({});
  ASSERT_TRUE(board) << board.error();
  Connection c = connect_to(**board);
  secure::Message last;
  // The default configuration must not use this code, or the pairing would succeed.
  EXPECT_FALSE(pair(c, "000000", last));
  EXPECT_EQ(last.kind, secure::MSG_REJECT);
  EXPECT_EQ(last.payload, Bytes({1, 0, 0}));
}

}  // namespace
