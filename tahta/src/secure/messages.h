// Message kinds of the board protocol. Below 128 the PC sends; from 128 up the board.
#pragma once

#include <cstdint>

namespace secure {

// Gives the tag numbers that tell one protocol message from another, plus the version number and
// the modes a hello can carry. Both ends must agree on the values, so renumbering a constant on
// one side only makes the other read a different kind. A tag fits one byte, so its top bit alone
// tells the direction: 54 is 0x36 and 129 is 0x81.
inline constexpr std::uint16_t PROTOCOL_VERSION = 3;

// PC to board.
inline constexpr std::uint8_t MSG_HELLO = 1;  // plain
inline constexpr std::uint8_t MSG_BYE = 2;
inline constexpr std::uint8_t MSG_PING = 3;
inline constexpr std::uint8_t MSG_CONFIRM = 5;  // plain
inline constexpr std::uint8_t MSG_SESSION_START = 6;
inline constexpr std::uint8_t MSG_PAIR_REQUEST = 7;  // plain
inline constexpr std::uint8_t MSG_VIDEO_FORMAT = 16;
inline constexpr std::uint8_t MSG_VIDEO_PACKET = 17;
inline constexpr std::uint8_t MSG_VIDEO_STOP = 18;
inline constexpr std::uint8_t MSG_AUDIO = 32;
inline constexpr std::uint8_t MSG_PRESENTATION = 48;
inline constexpr std::uint8_t MSG_TOUCH_CONTROL = 49;
inline constexpr std::uint8_t MSG_VIDEO_STATE = 51;
inline constexpr std::uint8_t MSG_RENAME_BOARD = 52;
inline constexpr std::uint8_t MSG_SHUTDOWN_BOARD = 54;
inline constexpr std::uint8_t MSG_TIMER_STATUS = 55;
inline constexpr std::uint8_t MSG_FILE_BEGIN = 64;
inline constexpr std::uint8_t MSG_FILE_DATA = 65;
inline constexpr std::uint8_t MSG_FILE_END = 66;

// Board to PC.
inline constexpr std::uint8_t MSG_BOARD_CONFIRM = 129;  // plain
// The payload is a reason byte and then a little-endian 16-bit number: 0x07, 0x58, 0x02 reads as
// reason 7 with 600.
inline constexpr std::uint8_t MSG_REJECT = 130;  // plain before the keys, encrypted in the set-up
inline constexpr std::uint8_t MSG_BOARD_HELLO = 131;  // plain
inline constexpr std::uint8_t MSG_PAIR_PENDING = 132;  // plain
inline constexpr std::uint8_t MSG_TOUCH = 144;
inline constexpr std::uint8_t MSG_KEY_COMMAND = 145;
inline constexpr std::uint8_t MSG_KEYFRAME_REQUEST = 146;
inline constexpr std::uint8_t MSG_MIRROR_CLOSED = 147;
inline constexpr std::uint8_t MSG_IMAGE = 148;
inline constexpr std::uint8_t MSG_FILE_ACCEPTED = 149;
inline constexpr std::uint8_t MSG_FILE_REJECTED = 150;
inline constexpr std::uint8_t MSG_FILE_SAVED = 151;
inline constexpr std::uint8_t MSG_BOARD_NAME = 152;
inline constexpr std::uint8_t MSG_SESSION_NUMBER = 153;
inline constexpr std::uint8_t MSG_PAIRING_KEYS = 155;
inline constexpr std::uint8_t MSG_BOARD_NETWORK = 156;
inline constexpr std::uint8_t MSG_TIMER_NOTICE = 157;

// Modes of MSG_HELLO.
inline constexpr std::uint8_t kHelloResume = 1;
// Modes are numbered apart from the message kinds: 2 here is a hello mode, while 2 as a kind is
// MSG_BYE.
inline constexpr std::uint8_t kHelloStoredPairing = 2;
inline constexpr std::uint8_t kHelloNewPairing = 3;

}  // namespace secure
