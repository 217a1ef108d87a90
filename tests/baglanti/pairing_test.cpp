// Pairing, connecting and resuming against the simulated board over loopback TCP.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <fmt/format.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "baglanti/baglanti.h"
#include "board.h"
#include "random.h"
#include "secure/messages.h"
#include "support/eventually.h"
#include "support/silent_board.h"
#include "support/temp_dir.h"

namespace {

using baglanti::ConnectError;
using baglanti::EstablishedLink;
using secure::Bytes;
using sim::Answer;
using sim::Stage;

// Whatever id the config carries is overwritten with 0xb0, 0xb1, 0xb2 and so on, so two boards
// started in one test share an id, and a board restarted from the same config keeps its own.
std::unique_ptr<sim::Board> start_board(sim::BoardConfig config = {}) {
  for (std::size_t i = 0; i < config.id.size(); ++i) config.id[i] = static_cast<std::uint8_t>(0xb0 + i);
  auto board = sim::Board::start(std::move(config));
  EXPECT_TRUE(board) << board.error();
  return std::move(*board);
}

// Copies the matching messages out, so a test can count and index them without looking at the
// board's record again.
std::vector<secure::Message> received_of_kind(const sim::Board& board, std::uint8_t kind) {
  std::vector<secure::Message> out;
  for (auto& message : board.received())
    if (message.kind == kind) out.push_back(message);
  return out;
}

// The link answers a keep-alive: its keys and counters work both ways.
void expect_live(EstablishedLink& link) {
  // A failed ASSERT here returns from this helper only; the calling test goes on with its next
  // line.
  ASSERT_TRUE(secure::send_secure_frame(link.sender, secure::MSG_PING, {}));
  auto answer = secure::read_secure_frame(link.receiver, *link.reader);
  ASSERT_TRUE(answer) << answer.error().text;
  EXPECT_EQ(answer->kind, secure::MSG_PING);
}

// What the live link does after a drop: a new connection, the Resume
// handshake with the last session number and reconnect key, an unnamed set-up.
std::expected<EstablishedLink, ConnectError> resume(const secure::SocketAddress& address,
                                                    const EstablishedLink& previous) {
  auto connection = baglanti::connect_tcp(address);
  if (!connection) return std::unexpected(baglanti::Unreachable{connection.error()});
  // The handshake only borrows the stream and reader. They are moved into the session once it has
  // succeeded, so on failure the connection is released with this function's locals.
  auto keys = baglanti::run_handshake(*connection->stream, *connection->reader,
                                      baglanti::Resume{previous.session_number, previous.reconnect_key});
  if (!keys) return std::unexpected(keys.error());
  // The empty name is what the board records for a resumed session; the first test expects it as
  // the last entry of teacher_names().
  return baglanti::open_session(std::move(connection->stream), std::move(connection->reader), *keys, "", address);
}

// Asks the kernel for the time-out really set on the socket. Fractions of a second are dropped,
// and 0 comes back when no time-out is set, since tv starts zeroed.
std::chrono::seconds read_timeout_of(const secure::Socket& socket) {
  timeval tv{};
  socklen_t size = sizeof tv;
  getsockopt(socket.fd(), SOL_SOCKET, SO_RCVTIMEO, &tv, &size);
  return std::chrono::seconds(tv.tv_sec);
}

// Makes up a pairing that no board knows yet. A test must hand it to add_pairing() before a
// connection with it can succeed; leaving that out gives the unknown-pairing refusal.
sim::IssuedPairing stored_pairing() {
  sim::IssuedPairing pairing;
  random_bytes(pairing.pairing_id);
  random_bytes(pairing.secret.bytes);
  return pairing;
}

// Follows one pairing through three sessions on the same board: paired by code, connected with the
// credentials that pairing returned, then resumed from the second session's number and key.
TEST(Pairing, WithTheCodeHandsOverCredentialsThenConnectsAndResumes) {
  sim::BoardConfig config;
  config.code = "739204";
  config.name = "Fizik Lab";
  config.network = {{"Okul-Ağı", "gizli-parola"}};
  auto board = start_board(config);

  auto pending = baglanti::request_pairing(board->address(), "ÖĞRETMEN-PC");
  ASSERT_TRUE(pending) << baglanti::connect_error_text(pending.error());
  EXPECT_FALSE(pending->pin_required);
  EXPECT_EQ(pending->validity, 120);
  // The time-out is the code's validity plus 30 seconds: 120 + 30 = 150. The read has to outlast
  // the time in which the code may still be typed.
  EXPECT_EQ(read_timeout_of(pending->reader->socket()), std::chrono::seconds(150));
  auto requests = received_of_kind(*board, secure::MSG_PAIR_REQUEST);
  ASSERT_EQ(requests.size(), 1u);
  // The name travels as UTF-8 after two leading bytes: Ö is c3 96 and Ğ is c4 9e, so the 11
  // characters take 13 bytes and the payload 15.
  EXPECT_EQ(requests[0].payload, (Bytes{0x03, 0x00, 0xc3, 0x96, 0xc4, 0x9e, 'R', 'E', 'T', 'M', 'E', 'N', '-', 'P', 'C'}));

  auto link = baglanti::pair_with_code(*pending, "739204", std::nullopt, "Ayşe Hoca");
  ASSERT_TRUE(link) << baglanti::connect_error_text(link.error());
  EXPECT_EQ(link->board_name, "Fizik Lab");
  EXPECT_EQ(link->board_network, (baglanti::BoardNetwork{"Okul-Ağı", "gizli-parola"}));
  EXPECT_EQ(link->board_address, board->address());
  // The long wait for a typed code ends with the pairing: the same socket now has a 20 second
  // time-out instead of 150.
  EXPECT_EQ(read_timeout_of(link->reader->socket()), std::chrono::seconds(20));
  ASSERT_TRUE(link->credentials);
  auto issued = board->pairings();
  ASSERT_EQ(issued.size(), 1u);
  // The credentials must match what the board itself stored, because the later connection proves
  // itself with this id and secret.
  EXPECT_EQ(link->credentials->board_id, board->config().id);
  EXPECT_EQ(link->credentials->pairing_id, issued[0].pairing_id);
  EXPECT_EQ(link->credentials->secret, issued[0].secret);
  expect_live(*link);

  // The reader has moved on to the link: the pending pairing is spent.
  auto again = baglanti::pair_with_code(*pending, "739204", std::nullopt, "Ayşe Hoca");
  // A successful pairing moves the stream and reader out of the pending object, so a second call
  // fails locally with the closed-connection text, even though the code is right.
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), ConnectError(baglanti::Unreachable{"bağlantı kapandı"}));

  // Connecting again with the stored pairing: no new credentials.
  auto stored = baglanti::connect_with_pairing({board->address()}, link->credentials->pairing_id,
                                               link->credentials->secret, "Ayşe Hoca");
  ASSERT_TRUE(stored) << baglanti::connect_error_text(stored.error());
  EXPECT_FALSE(stored->credentials);
  EXPECT_EQ(stored->board_name, "Fizik Lab");
  expect_live(*stored);

  // Resuming with that connection's session number and reconnect key.
  auto resumed = resume(board->address(), *stored);
  ASSERT_TRUE(resumed) << baglanti::connect_error_text(resumed.error());
  // Each resume yields a new reconnect key, so the key to keep for the next drop is the one from
  // the latest link.
  EXPECT_NE(resumed->reconnect_key, stored->reconnect_key);
  expect_live(*resumed);

  // One entry for each session that was set up, in order; the spent pending pairing between the
  // first two added none.
  EXPECT_EQ(board->teacher_names(), (std::vector<std::string>{"Ayşe Hoca", "Ayşe Hoca", ""}));
}

TEST(Pairing, WithCodeAndPin) {
  sim::BoardConfig config;
  config.code = "111222";
  config.pin = "4321";
  auto board = start_board(config);
  auto pending = baglanti::request_pairing(board->address(), "PC");
  ASSERT_TRUE(pending);
  EXPECT_TRUE(pending->pin_required);

  // Leaving out a required PIN is refused by the board with code 1, the same as a wrong code, and
  // the pending pairing stays usable for the next call.
  auto without_pin = baglanti::pair_with_code(*pending, "111222", std::nullopt, "T");
  ASSERT_FALSE(without_pin);
  EXPECT_EQ(without_pin.error(), ConnectError(baglanti::Rejected{1, 0}));
  auto link = baglanti::pair_with_code(*pending, "111222", "4321", "T");
  ASSERT_TRUE(link) << baglanti::connect_error_text(link.error());
  EXPECT_TRUE(link->credentials);
}

// Unlike success, a refusal with code 1 leaves the reader in the pending object. The second
// attempt therefore runs a whole new handshake over the connection already open.
TEST(Pairing, AfterAWrongCodeTriesAgainOnTheSameConnection) {
  auto board = start_board();
  auto pending = baglanti::request_pairing(board->address(), "PC");
  ASSERT_TRUE(pending);

  auto wrong = baglanti::pair_with_code(*pending, "654321", std::nullopt, "T");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(baglanti::connect_error_text(wrong.error()), "Kod veya PIN yanlış.");
  ASSERT_TRUE(pending->reader);

  auto right = baglanti::pair_with_code(*pending, "123456", std::nullopt, "T");
  ASSERT_TRUE(right) << baglanti::connect_error_text(right.error());
  // One accepted connection but two hellos: the retry did not reconnect.
  EXPECT_EQ(board->connections_accepted(), 1);
  auto hellos = received_of_kind(*board, secure::MSG_HELLO);
  ASSERT_EQ(hellos.size(), 2u);
  // Three fixed bytes, then 65 bytes, the size of an uncompressed point on a 256-bit curve (one
  // prefix byte and two 32-byte coordinates).
  EXPECT_EQ(hellos[0].payload.size(), 3u + 65);
  EXPECT_EQ(Bytes(hellos[0].payload.begin(), hellos[0].payload.begin() + 3), (Bytes{0x03, 0x00, 0x03}));
  EXPECT_NE(hellos[0].payload, hellos[1].payload);  // a fresh SPAKE2 message
}

// Covers both shapes of the pending answer. The first byte is the PIN flag; an optional
// little-endian 16-bit validity in seconds follows.
TEST(Pairing, PendingReadTimeOutFollowsTheValidity) {
  auto board = start_board();
  struct Row {
    Bytes payload;
    bool pin_required;
    std::chrono::seconds timeout;
  };
  // With the flag alone the validity falls back to 120, giving 120 + 30 = 150. The bytes 2c 01 are
  // 0x012c = 300, giving 300 + 30 = 330.
  for (const auto& row : {Row{{0x01}, true, std::chrono::seconds(150)},
                          Row{{0x00, 0x2c, 0x01}, false, std::chrono::seconds(330)}}) {
    sim::Misbehaviour faults;
    faults.answers[Stage::pair_request] = Answer::message(secure::MSG_PAIR_PENDING, row.payload);
    // The faults are replaced on the running board before each request, so each row's connection
    // meets its own answer.
    board->set_misbehaviour(faults);
    auto pending = baglanti::request_pairing(board->address(), "PC");
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->pin_required, row.pin_required);
    EXPECT_EQ(read_timeout_of(pending->reader->socket()), row.timeout);
  }
}

TEST(Connecting, WorksWithAPairingTheBoardIssuedBeforeItRestarted) {
  testing_support::TempDir state;
  sim::BoardConfig config;
  // Both boards get the same state directory, which is how the second one learns of a pairing
  // issued by the first. The directory is declared first and so outlives them.
  config.state_dir = state.path();
  // Declared outside the block because the link that carries the credentials is destroyed together
  // with the first board.
  std::optional<baglanti::PairingCredentials> credentials;
  {
    // The inner scope ends this board before the next one starts, so nothing held in its memory
    // can help the later connection.
    auto board = start_board(config);
    auto pending = baglanti::request_pairing(board->address(), "PC");
    ASSERT_TRUE(pending);
    auto link = baglanti::pair_with_code(*pending, "123456", std::nullopt, "T");
    ASSERT_TRUE(link) << baglanti::connect_error_text(link.error());
    credentials = link->credentials;
  }
  ASSERT_TRUE(credentials);
  auto board = start_board(config);
  // Uses the new board's own address; only the pairing id and secret are carried over from before
  // the restart.
  auto link = baglanti::connect_with_pairing({board->address()}, credentials->pairing_id, credentials->secret, "T");
  EXPECT_TRUE(link) << baglanti::connect_error_text(link.error());
}

TEST(Connecting, LaterSessionNumberWins) {
  auto board = start_board();
  auto pairing = stored_pairing();
  board->add_pairing(pairing);
  sim::Misbehaviour faults;
  // The board announces two session numbers during one set-up, 5 and then 9. The link must hold
  // the second, since that is the number a resume would present.
  faults.session_numbers = {5, 9};
  board->set_misbehaviour(faults);
  auto link = baglanti::connect_with_pairing({board->address()}, pairing.pairing_id, pairing.secret, "T");
  ASSERT_TRUE(link) << baglanti::connect_error_text(link.error());
  EXPECT_EQ(link->session_number, 9u);
}

// A port on which nothing listens (the socket is bound, so no one else takes it).
struct RefusingPort {
  // The port is left at zero, so the kernel picks a free one. Binding without listen() makes a
  // connect to it fail at once with a refusal instead of waiting.
  RefusingPort() : socket(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(socket.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Reads back the port the kernel chose; it is known only after bind().
    port = *secure::local_port(socket);
  }
  // Must stay open as long as the port is in use by the test, because closing it would let another
  // process take the port.
  secure::Socket socket;
  std::uint16_t port = 0;
};

// Tells two failures apart: an address that refuses TCP is passed over, while a board that accepts
// TCP and then rejects the hello ends the attempt with its own error.
TEST(Connecting, StopsAtTheFirstBoardThatAnswersTcp) {
  RefusingPort refusing;
  auto failing = start_board();
  auto healthy = start_board();
  auto pairing = stored_pairing();
  failing->add_pairing(pairing);
  // The healthy board knows the pairing too, so going on to it would succeed and make the test
  // fail visibly.
  healthy->add_pairing(pairing);
  sim::Misbehaviour faults;
  faults.answers[Stage::hello] = Answer::message(secure::MSG_REJECT, {2});
  failing->set_misbehaviour(faults);

  auto link = baglanti::connect_with_pairing(
      {secure::SocketAddress::ipv4({127, 0, 0, 1}, refusing.port), failing->address(), healthy->address()},
      pairing.pairing_id, pairing.secret, "T");
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error(), ConnectError(baglanti::Rejected{2, 0}));
  // No connection at all reached the third address, not even one that was opened and dropped.
  EXPECT_EQ(healthy->connections_accepted(), 0);

  // When the last address fails as well, the error carries the reason from TCP. The empty list
  // below has no such reason and gets a text of its own.
  auto only_refusing = baglanti::connect_with_pairing({secure::SocketAddress::ipv4({127, 0, 0, 1}, refusing.port)},
                                                      pairing.pairing_id, pairing.secret, "T");
  ASSERT_FALSE(only_refusing);
  EXPECT_EQ(baglanti::connect_error_text(only_refusing.error()), "Tahtaya ulaşılamadı (bağlantı reddedildi).");

  auto none = baglanti::connect_with_pairing({}, pairing.pairing_id, pairing.secret, "T");
  ASSERT_FALSE(none);
  EXPECT_EQ(baglanti::connect_error_text(none.error()), "Tahtaya ulaşılamadı (adres yok).");
}

TEST(Connecting, UnknownPairingIsRefusedByTheBoard) {
  auto board = start_board();
  // Never passed to add_pairing(), so the board has no record of this id and answers with code 5.
  auto pairing = stored_pairing();
  auto link = baglanti::connect_with_pairing({board->address()}, pairing.pairing_id, pairing.secret, "T");
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error(), ConnectError(baglanti::Rejected{5, 0}));
}

TEST(Pairing, CancelUnblocksAWaitingPairWithCode) {
  auto board = start_board();
  auto pending = baglanti::request_pairing(board->address(), "PC");
  ASSERT_TRUE(pending);
  sim::Misbehaviour faults;
  // Set only after request_pairing() has returned, because that call needs a normal answer. From
  // here on the board takes the hello and says nothing.
  faults.answers[Stage::hello] = Answer::silence();
  board->set_misbehaviour(faults);

  std::optional<std::expected<EstablishedLink, ConnectError>> result;
  // The lambda writes through references to this frame, so the result may be read only after
  // join(). Until then the checks must be EXPECT: an ASSERT would return with the thread still
  // joinable, and its destructor would end the process.
  std::thread worker([&] { result = baglanti::pair_with_code(*pending, "123456", std::nullopt, "T"); });
  // Until the board holds the MSG_HELLO it will not answer.
  EXPECT_TRUE(testing_support::eventually([&] { return !received_of_kind(*board, secure::MSG_HELLO).empty(); }));
  // Runs on this thread while the worker is blocked reading from the same pending pairing; without
  // it the worker would sit out the 150 second time-out.
  baglanti::cancel_pairing(*pending);
  worker.join();
  ASSERT_TRUE(result && !*result);
  // Only the kind of error is checked here, not its reason text.
  EXPECT_TRUE(std::holds_alternative<baglanti::Unreachable>(result->error()));
}

// A board that takes the request and says nothing within the time-out is
// not answering: no program of its own is there to speak.
TEST(PairingRequest, ABoardThatSaysNothingIsNotAnswering) {
  auto board = start_board();
  sim::Misbehaviour faults;
  faults.answers[Stage::pair_request] = Answer::silence();
  board->set_misbehaviour(faults);
  baglanti::PairingRequestOptions options;
  // Shortens the wait so that the test ends quickly.
  options.answer_timeout = std::chrono::milliseconds(300);
  auto pending = baglanti::request_pairing(board->address(), "PC", options);
  ASSERT_FALSE(pending);
  // Silence is kept apart from a board that closes the connection on this request: that case is
  // reported as BoardTooOld in the table of failures below.
  EXPECT_EQ(pending.error(), ConnectError(baglanti::NoAnswer{}));
  EXPECT_EQ(baglanti::connect_error_text(pending.error()),
            "Tahta yanıt vermedi; tahtada programın açık olduğundan emin olun.");
}

// A listener whose queue of connections is full: the next connect to it
// waits for an answer that never comes (its opening packet is dropped).
struct FullListener {
  FullListener() {
    // Port 0 lets the kernel choose, and with a backlog of 0 Linux still queues one completed
    // connection. Nothing here ever accepts it, so the queue stays full.
    auto made = secure::tcp_listen(secure::SocketAddress::ipv4({127, 0, 0, 1}, 0), 0);
    EXPECT_TRUE(made);
    listener = std::move(*made);
    address = secure::SocketAddress::ipv4({127, 0, 0, 1}, *secure::local_port(listener));
    auto first = secure::tcp_connect(address, std::chrono::seconds(3));
    EXPECT_TRUE(first) << "the one connection the queue holds";
    // Kept as a member so that the connection filling the queue stays open for as long as the
    // listener does.
    if (first) queued = std::move(*first);
  }
  // Whether a connect to it is under way (the kernel's table of this
  // namespace's connections, state 02 = SYN_SENT).
  bool connect_waiting() const {
    // Opened anew on each call, so a caller that polls sees the present state of the table.
    std::ifstream table("/proc/net/tcp");
    std::string line;
    auto remote = fmt::format("0100007F:{:04X} 02 ", address.port);
    while (std::getline(table, line))
      if (line.find(remote) != std::string::npos) return true;
    return false;
  }
  secure::Socket listener;
  secure::SocketAddress address;
  secure::Socket queued;
};

// Where the request stands when the cancel arrives: before it starts, inside the TCP connect, or
// connected and waiting for the board's reply.
enum class BlockedIn { nothing_yet, connect, answer };

struct CancelCase {
  const char* name;
  BlockedIn blocked;
};

class PairingRequestCancel : public testing::TestWithParam<CancelCase> {};

// Cancelled from another thread, the request ends where it stands, well
// before any of its time-outs, and leaves its connection shut.
TEST_P(PairingRequestCancel, EndsAtOnceAndShutsItsConnection) {
  testing_support::SilentBoard silent;
  FullListener full;
  // Shared between the options and this test, so both the request and the cancelling thread hold
  // the same object.
  auto cancel = std::make_shared<baglanti::ConnectCancel>();
  baglanti::PairingRequestOptions options;
  options.cancel = cancel;
  auto blocked = GetParam().blocked;
  // Here the cancel comes before the request exists, so it must be remembered and found by the
  // request when it starts.
  if (blocked == BlockedIn::nothing_yet) cancel->cancel();
  // The full listener leaves the connect hanging; the silent board accepts and never replies. The
  // case cancelled beforehand also gets the silent board, which would show any connection made by
  // mistake.
  auto address = blocked == BlockedIn::connect ? full.address : silent.address();

  std::optional<std::expected<baglanti::PendingPairing, ConnectError>> result;
  std::thread worker([&] { result = baglanti::request_pairing(address, "PC", options); });
  // Cancelling before the worker has reached the intended point would test a different case, so
  // the test first waits for proof from outside. These waits use EXPECT because the worker is not
  // joined yet.
  if (blocked == BlockedIn::connect) {
    EXPECT_TRUE(testing_support::eventually([&] { return full.connect_waiting(); }));
  }
  if (blocked == BlockedIn::answer) {
    EXPECT_TRUE(testing_support::eventually([&] { return silent.taken() == 1; }));
  }
  cancel->cancel();
  worker.join();

  ASSERT_TRUE(result && !*result);
  EXPECT_EQ(result->error(), ConnectError(baglanti::Unreachable{"vazgeçildi"}))
      << baglanti::connect_error_text(result->error());
  // Polled, because the far end sees the shutdown only some time after the request has returned.
  EXPECT_TRUE(testing_support::eventually([&] { return silent.all_ended(); }));
  // Only the request cancelled while waiting for its answer reached the silent board. In the other
  // two cases it must have seen no connection.
  EXPECT_EQ(silent.taken(), blocked == BlockedIn::answer ? 1 : 0);
}

// The last argument turns each row's name into the test's suffix, so names must be unique and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Where, PairingRequestCancel,
                         testing::Values(CancelCase{"before_it_starts", BlockedIn::nothing_yet},
                                         CancelCase{"while_connecting", BlockedIn::connect},
                                         CancelCase{"while_waiting_for_the_answer", BlockedIn::answer}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BoardRefuses, TooManyWrongCodesWithTheMinutesToWait) {
  sim::BoardConfig config;
  // Both wrong tries are still answered with code 1. The lockout shows on the third try, which is
  // refused with code 7 although its code is right.
  config.max_wrong_codes = 2;
  config.lockout_seconds = 600;
  auto board = start_board(config);
  auto pending = baglanti::request_pairing(board->address(), "PC");
  ASSERT_TRUE(pending);
  for (int i = 0; i < 2; ++i) {
    auto wrong = baglanti::pair_with_code(*pending, "999999", std::nullopt, "T");
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error(), ConnectError(baglanti::Rejected{1, 0}));
  }
  auto locked = baglanti::pair_with_code(*pending, "123456", std::nullopt, "T");
  ASSERT_FALSE(locked);
  ASSERT_TRUE(std::holds_alternative<baglanti::Rejected>(locked.error()));
  auto refusal = std::get<baglanti::Rejected>(locked.error());
  EXPECT_EQ(refusal.code, 7);
  // The board sends the time left, which shrinks as the test runs. Minutes are rounded up, so 541
  // to 600 seconds all read as 10 minutes, which the text compared below relies on.
  EXPECT_GT(refusal.seconds, 540);
  EXPECT_LE(refusal.seconds, 600);
  EXPECT_EQ(baglanti::connect_error_text(locked.error()), "Çok fazla yanlış deneme. 10 dakika sonra yeniden deneyin.");
}

TEST(BoardRefuses, ACodeTypedAfterItsValidity) {
  sim::BoardConfig config;
  // With a validity of 0 the code has expired as soon as it is issued, and the read time-out is 0
  // + 30 = 30 seconds. The right code is then refused with code 6, not code 1.
  config.code_validity_seconds = 0;
  auto board = start_board(config);
  auto pending = baglanti::request_pairing(board->address(), "PC");
  ASSERT_TRUE(pending);
  EXPECT_EQ(read_timeout_of(pending->reader->socket()), std::chrono::seconds(30));
  auto late = baglanti::pair_with_code(*pending, "123456", std::nullopt, "T");
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), ConnectError(baglanti::Rejected{6, 0}));
}

TEST(BoardRefuses, AnotherTeacherWhileASessionIsLive) {
  auto board = start_board();
  auto pairing = stored_pairing();
  board->add_pairing(pairing);
  // The link stays in scope to keep the session live; the refusal of the next teacher depends on
  // that.
  auto first = baglanti::connect_with_pairing({board->address()}, pairing.pairing_id, pairing.secret, "Ayşe");
  ASSERT_TRUE(first) << baglanti::connect_error_text(first.error());

  // Same pairing, different name: the board tells teachers apart by the name they give, not by the
  // pairing they use.
  auto other = baglanti::connect_with_pairing({board->address()}, pairing.pairing_id, pairing.secret, "Mehmet");
  ASSERT_FALSE(other);
  EXPECT_EQ(baglanti::connect_error_text(other.error()), "Tahtayı şu an başka bir öğretmen kullanıyor.");

  // The same teacher takes the session over; the old connection ends.
  auto again = baglanti::connect_with_pairing({board->address()}, pairing.pairing_id, pairing.secret, "Ayşe");
  ASSERT_TRUE(again) << baglanti::connect_error_text(again.error());
  // Reading from the replaced link shows how the takeover looks from the old side: its connection
  // simply ends.
  auto old = secure::read_secure_frame(first->receiver, *first->reader);
  ASSERT_FALSE(old);
  EXPECT_EQ(old.error().kind, secure::IoErrorKind::unexpected_eof);

  // A dropped connection is resumed with its session number and reconnect key.
  board->drop_connections();
  // Must use the link from the takeover, whose session is the current one, and not the first link.
  auto resumed = resume(board->address(), *again);
  ASSERT_TRUE(resumed) << baglanti::connect_error_text(resumed.error());
  expect_live(*resumed);

  // The resumed session is still Ayşe's.
  auto mehmet = baglanti::connect_with_pairing({board->address()}, pairing.pairing_id, pairing.secret, "Mehmet");
  ASSERT_FALSE(mehmet);
  // The resume sent an empty name, yet Mehmet is still refused, so the board kept the session's
  // teacher from before the drop.
  EXPECT_EQ(mehmet.error(), ConnectError(baglanti::Rejected{2, 0}));
}

// ---- failures, one row each ----

enum class Entry { request_pairing, pair_with_code, connect };

// One row of the table: the call to make, the fault the board is given and the error expected from
// that call.
struct Failure {
  const char* name;
  Entry entry;
  sim::Misbehaviour faults;
  ConnectError want;
  const char* text;  // nullptr: not compared
};

class FailsWith : public testing::TestWithParam<Failure> {};

TEST_P(FailsWith, TheRightErrorAndText) {
  const auto& row = GetParam();
  auto board = start_board();
  auto pairing = stored_pairing();
  board->add_pairing(pairing);
  // Set before any connection is made, so it also covers request_pairing(). A row for
  // pair_with_code must therefore put its fault at a later stage, or the check that the request
  // succeeded fails first.
  board->set_misbehaviour(row.faults);

  std::optional<ConnectError> error;
  if (row.entry == Entry::connect) {
    auto link = baglanti::connect_with_pairing({board->address()}, pairing.pairing_id, pairing.secret, "T");
    ASSERT_FALSE(link);
    error = link.error();
  } else {
    auto pending = baglanti::request_pairing(board->address(), "PC");
    if (row.entry == Entry::request_pairing) {
      ASSERT_FALSE(pending);
      error = pending.error();
    } else {
      ASSERT_TRUE(pending) << baglanti::connect_error_text(pending.error());
      auto link = baglanti::pair_with_code(*pending, "123456", std::nullopt, "T");
      ASSERT_FALSE(link);
      error = link.error();
    }
  }
  // Without a text to compare, an Unreachable row checks the kind alone, whatever reason the row
  // gives. Other kinds are compared in full, including a refusal's code and seconds.
  if (std::holds_alternative<baglanti::Unreachable>(row.want) && !row.text) {
    EXPECT_TRUE(std::holds_alternative<baglanti::Unreachable>(*error)) << baglanti::connect_error_text(*error);
  } else {
    EXPECT_EQ(*error, row.want) << baglanti::connect_error_text(*error);
  }
  if (row.text) {
    EXPECT_EQ(baglanti::connect_error_text(*error), row.text);
  }
}

// Makes the board send this message at the given stage in place of its usual answer. With no
// payload given, the message has an empty body.
sim::Misbehaviour answer_at(Stage stage, std::uint8_t kind, Bytes payload = {}) {
  sim::Misbehaviour faults;
  faults.answers[stage] = Answer::message(kind, std::move(payload));
  return faults;
}

sim::Misbehaviour close_at(Stage stage) {
  sim::Misbehaviour faults;
  faults.answers[stage] = Answer::closing();
  return faults;
}

// The rows below ask for 31 and 33 bytes, one either side of 32, so both a short and a long
// confirmation must be turned down.
sim::Misbehaviour confirmation_of(std::size_t length) {
  sim::Misbehaviour faults;
  faults.confirmation_length = length;
  return faults;
}

sim::Misbehaviour name_first() {
  sim::Misbehaviour faults;
  faults.name_before_session_number = true;
  return faults;
}

// Has the length and the 0x04 prefix of an uncompressed point, so a check of the format alone
// would let it through and the coordinates themselves must be examined.
Bytes off_curve_point() {
  Bytes point(65, 0x11);
  point[0] = 0x04;
  return point;
}

// The payload is the code, then optionally the seconds to wait as a little-endian 16-bit number:
// {7, 61, 0} gives {7, 61} and {3} gives {3, 0}. An empty payload counts as {0, 0}.
Failure refusal(const char* name, Bytes payload, baglanti::Rejected want, const char* text) {
  return Failure{name, Entry::connect, answer_at(Stage::hello, secure::MSG_REJECT, std::move(payload)), want, text};
}

// Expected both when the board answers a pair request with a hello and when it closes the
// connection on it.
const char* const kTooOld = "Tahtadaki program eski; bilgisayarla eşleştirme için tahtayı güncelleyin.";
const char* const kNotVerified = "Tahta doğrulanamadı; ağda araya giren biri olabilir.";

// The code 7 rows pin down the rounding to minutes: 60 seconds reads as 1, 61 as 2, 120 as 2, and
// 0 still reads as 1. Rows that close the connection leave the text out, so only the kind of error
// is checked there.
INSTANTIATE_TEST_SUITE_P(
    Cases, FailsWith,
    testing::Values(
        Failure{"board_hello_to_pair_request", Entry::request_pairing,
                answer_at(Stage::pair_request, secure::MSG_BOARD_HELLO, Bytes(65, 4)), baglanti::BoardTooOld{},
                kTooOld},
        Failure{"close_on_pair_request", Entry::request_pairing, close_at(Stage::pair_request),
                baglanti::BoardTooOld{}, kTooOld},
        Failure{"reject_pair_request", Entry::request_pairing,
                answer_at(Stage::pair_request, secure::MSG_REJECT, {6}), baglanti::Rejected{6, 0},
                "Kodun süresi doldu veya tahtada reddedildi. Yeniden deneyin."},
        refusal("code_1", {1}, {1, 0}, "Kod veya PIN yanlış."),
        refusal("code_2", {2, 0, 0}, {2, 0}, "Tahtayı şu an başka bir öğretmen kullanıyor."),
        refusal("code_3", {3}, {3, 0}, "Tahtadaki program bu sürümle uyumsuz; iki programı da güncelleyin."),
        refusal("code_4", {4}, {4, 0}, "Bağlantı koptu ve tahtadaki oturum bitti."),
        refusal("code_5", {5}, {5, 0},
                "Tahta bu bilgisayarı artık tanımıyor (eşleşmeler silinmiş). Tahtayı yeniden ekleyin."),
        refusal("code_6", {6}, {6, 0}, "Kodun süresi doldu veya tahtada reddedildi. Yeniden deneyin."),
        refusal("code_7_0s", {7, 0, 0}, {7, 0}, "Çok fazla yanlış deneme. 1 dakika sonra yeniden deneyin."),
        refusal("code_7_60s", {7, 60, 0}, {7, 60}, "Çok fazla yanlış deneme. 1 dakika sonra yeniden deneyin."),
        refusal("code_7_61s", {7, 61, 0}, {7, 61}, "Çok fazla yanlış deneme. 2 dakika sonra yeniden deneyin."),
        refusal("code_7_120s", {7, 120, 0}, {7, 120}, "Çok fazla yanlış deneme. 2 dakika sonra yeniden deneyin."),
        refusal("unknown_code", {42, 1, 0}, {42, 1}, "Tahta bağlantıyı reddetti (42)."),
        refusal("empty_reject", {}, {0, 0}, "Tahta bağlantıyı reddetti (0)."),
        Failure{"reject_after_confirm", Entry::connect, answer_at(Stage::confirm, secure::MSG_REJECT, {2}),
                baglanti::Rejected{2, 0}, nullptr},
        Failure{"reject_in_set_up", Entry::pair_with_code, answer_at(Stage::session_start, secure::MSG_REJECT, {2}),
                baglanti::Rejected{2, 0}, nullptr},
        Failure{"pair_pending_to_hello", Entry::pair_with_code,
                answer_at(Stage::hello, secure::MSG_PAIR_PENDING, {0}), baglanti::Unreachable{"beklenmeyen yanıt"},
                "Tahtaya ulaşılamadı (beklenmeyen yanıt)."},
        Failure{"wrong_kind_to_confirm", Entry::connect, answer_at(Stage::confirm, secure::MSG_BOARD_HELLO),
                baglanti::Unreachable{"beklenmeyen yanıt"}, nullptr},
        Failure{"name_before_session_number", Entry::connect, name_first(),
                baglanti::Unreachable{"oturum numarası gelmedi"}, "Tahtaya ulaşılamadı (oturum numarası gelmedi)."},
        Failure{"close_after_hello", Entry::connect, close_at(Stage::hello), baglanti::Unreachable{}, nullptr},
        Failure{"close_in_set_up", Entry::connect, close_at(Stage::session_start), baglanti::Unreachable{}, nullptr},
        Failure{"off_curve_point", Entry::pair_with_code,
                answer_at(Stage::hello, secure::MSG_BOARD_HELLO, off_curve_point()), baglanti::NotVerified{},
                kNotVerified},
        Failure{"empty_board_hello", Entry::connect, answer_at(Stage::hello, secure::MSG_BOARD_HELLO),
                baglanti::NotVerified{}, kNotVerified},
        Failure{"confirmation_31_bytes", Entry::connect, confirmation_of(31), baglanti::NotVerified{}, nullptr},
        Failure{"confirmation_33_bytes", Entry::pair_with_code, confirmation_of(33), baglanti::NotVerified{},
                nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
