/*
 * Pairs a simulated board with random credentials, either to connect to it at once or to hand back
 * the records a program would have stored from an earlier pairing. Failures to start or connect
 * come back as text. Closing a link includes waiting until its last owner has let go.
 */
#include "support/live_board.h"

#include "kesif.h"
#include "random.h"
#include "support/eventually.h"

namespace testing_support {

std::expected<LiveBoard, std::string> connect_live_board(sim::BoardConfig config, baglanti::LinkTiming timing,
                                                         RepaintCallback repaint) {
  auto board = sim::Board::start(std::move(config));
  if (!board) return std::unexpected(board.error());
  // The board must know this pairing before the connection below presents it.
  sim::IssuedPairing pairing;
  random_bytes(pairing.pairing_id);
  random_bytes(pairing.secret.bytes);
  (*board)->add_pairing(pairing);
  auto established =
      baglanti::connect_with_pairing({(*board)->address()}, pairing.pairing_id, pairing.secret, "Öğretmen");
  if (!established) return std::unexpected(baglanti::connect_error_text(established.error()));
  auto link = baglanti::start_board_link(std::move(*established), std::move(repaint), std::move(timing));
  return LiveBoard{std::move(*board), std::move(link)};
}

StoredBoard issue_stored_pairing(sim::Board& board) {
  sim::IssuedPairing pairing;
  random_bytes(pairing.pairing_id);
  random_bytes(pairing.secret.bytes);
  board.add_pairing(pairing);
  StoredBoard stored;
  stored.board.id = hex_encode(board.config().id);
  stored.board.ad = board.config().name;
  stored.board.adresler = {"127.0.0.1"};
  stored.board.port = board.port();
  // The key carries the same hex id as the board record, which ties the two together.
  stored.key = Key{stored.board.id, hex_encode(pairing.pairing_id), hex_encode(pairing.secret.span())};
  return stored;
}

bool close_and_wait(std::shared_ptr<baglanti::BoardLink>& link) {
  if (!link) return true;
  baglanti::close_link(*link);
  // The weak pointer sees the link without keeping it alive. It expires only when every other
  // owner is gone, so a copy still held by the caller makes the wait fail.
  std::weak_ptr<baglanti::BoardLink> watch = link;
  link.reset();
  return eventually([&] { return watch.expired(); });
}

}  // namespace testing_support
