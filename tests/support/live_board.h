// A simulated board on loopback with a live link to it, for tests and benches.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "baglanti/link.h"
#include "board.h"
#include "veri/veri.h"

namespace testing_support {

struct LiveBoard {
  std::unique_ptr<sim::Board> board;
  std::shared_ptr<baglanti::BoardLink> link;
};

// Starts `config` as a board that knows one pairing, connects with it and
// starts the live link.
std::expected<LiveBoard, std::string> connect_live_board(sim::BoardConfig config, baglanti::LinkTiming timing,
                                                         RepaintCallback repaint = {});

// A pairing the board issues as if earlier, and what the program stores of
// it: the board's record (its address and port here) and its key.
struct StoredBoard {
  Board board;
  Key key;
};
StoredBoard issue_stored_pairing(sim::Board& board);

// Closes the link and drops `link`; true once its threads have let go of it.
bool close_and_wait(std::shared_ptr<baglanti::BoardLink>& link);

}  // namespace testing_support
