// Readers of board-to-PC payloads with the PC's length rules: missing values
// read as 0, bytes beyond the layout are ignored, texts are decoded leniently.
// Nothing means the payload is shorter than its kind's minimum: drop it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "baglanti.h"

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

struct TouchEvent {
  float x = 0;
  float y = 0;
  std::uint8_t kind = 0;     // 0 down, 1 move, 2 up, 3 cancel
  std::uint8_t contact = 0;  // 0-4
};
std::optional<TouchEvent> read_touch(Payload payload);

struct BoardImage {
  std::string name;
  secure::Bytes data;
};
std::optional<BoardImage> read_image(Payload payload);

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
std::optional<FileReply> read_file_reply(std::uint8_t kind, Payload payload);

// MSG_KEY_COMMAND, MSG_TIMER_NOTICE: the first byte.
std::optional<std::uint8_t> read_first_byte(Payload payload);

}  // namespace baglanti
