/*
 * Starts a simulated board, gives it a fresh random pairing and connects to it with that same
 * pairing. The pairing must be added before the connection is tried, and a failure at either step
 * comes back as text.
 */
#include "support/live_board.h"

#include "random.h"
#include "support/eventually.h"

namespace testing_support {

std::expected<LiveBoard, std::string> connect_live_board(sim::BoardConfig config, baglanti::LinkTiming timing,
                                                         RepaintCallback repaint) {
  auto board = sim::Board::start(std::move(config));
  if (!board) return std::unexpected(board.error());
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

// Resetting the caller's pointer leaves only other owners; the weak pointer expires when the last
// of them is gone. A reference kept elsewhere in the test therefore prevents success. A null link
// counts as closed.
bool close_and_wait(std::shared_ptr<baglanti::BoardLink>& link) {
  if (!link) return true;
  baglanti::close_link(*link);
  std::weak_ptr<baglanti::BoardLink> watch = link;
  link.reset();
  return eventually([&] { return watch.expired(); });
}

}  // namespace testing_support
