// The password-authenticated key exchange (SPAKE2 on P-256) and the hash
// primitives around it. Role 0 is party A (the PC), role 1 party B (the board).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "secure/io.h"
#include "secure/secret.h"

struct ec_point_st;

namespace secure {

inline constexpr std::uint8_t kRolePc = 0;
inline constexpr std::uint8_t kRoleBoard = 1;

// Secrets of one exchange in progress; wiped when dropped, never logged.
struct Spake2State {
  Secret32 x;  // the random exponent, big-endian
  Secret32 w;  // the password scalar, big-endian
  std::array<std::uint8_t, 65> message{};  // own message T, SEC 1 uncompressed
  std::uint8_t role = kRolePc;
};

// The five values of one exchange.
struct HandshakeKeys {
  Secret32 own_confirmation;
  Secret32 expected_peer_confirmation;
  Secret32 send_key;
  Secret32 receive_key;
  Secret32 reconnect_key;
};

Spake2State spake2_start(std::uint8_t role, std::span<const std::uint8_t> password);
// Nothing when the peer's message is no usable point or the shared point is
// the identity.
std::optional<HandshakeKeys> spake2_finish(const Spake2State& state, std::span<const std::uint8_t> peer_message);
// True only for exactly 32 bytes equal to the expected value; no early exit.
bool check_confirmation(const HandshakeKeys& keys, std::span<const std::uint8_t> received);

std::array<std::uint8_t, 32> hmac_sha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message);
std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> bytes);
// RFC 5869 with SHA-256; an empty salt means 32 zero bytes.
std::array<std::uint8_t, 32> hkdf_extract(std::span<const std::uint8_t> salt, std::span<const std::uint8_t> ikm);
Bytes hkdf_expand(std::span<const std::uint8_t> prk, std::string_view info, std::size_t length);

// Digit pairs to bytes, either case. Only for fixed texts: a stray digit
// stops the program.
Bytes hex_decode(std::string_view text);

struct PointFree {
  void operator()(ec_point_st* point) const;
};
using Point = std::unique_ptr<ec_point_st, PointFree>;

// The fixed points M and N, decoded from their compressed texts.
Point point_m();
Point point_n();

}  // namespace secure
