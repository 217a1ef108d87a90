// Readers of board-to-PC payloads with the PC's length rules: missing values
// read as 0, bytes beyond the layout are ignored, texts are decoded leniently.
// Nothing means the payload is shorter than its kind's minimum: drop it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "baglanti/baglanti.h"

namespace baglanti {

using Payload = std::span<const std::uint8_t>;

// MSG_REJECT: no minimum.
Rejected read_reject(Payload payload);

struct PairPending {
  bool pin_required = false;
  std::uint16_t validity = 120;
};
// MSG_PAIR_PENDING: no minimum; validity 120 when under 3 bytes.
PairPending read_pair_pending(Payload payload);

std::optional<std::uint64_t> read_session_number(Payload payload);
std::optional<PairingCredentials> read_pairing_keys(Payload payload);
std::optional<BoardNetwork> read_board_network(Payload payload);
std::string read_board_name(Payload payload);

std::optional<TouchEvent> read_touch(Payload payload);

struct BoardImage {
  std::string name;
  secure::Bytes data;
};
std::optional<BoardImage> read_image(Payload payload);

std::optional<FileReply> read_file_reply(std::uint8_t kind, Payload payload);

// MSG_KEY_COMMAND, MSG_TIMER_NOTICE: the first byte.
std::optional<std::uint8_t> read_first_byte(Payload payload);

}  // namespace baglanti
