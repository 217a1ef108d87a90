// Seams of the key exchange for tests: a fixed exponent and the transcript.
#pragma once

#include <optional>
#include <span>

#include "secure/spake2.h"

namespace secure::internal {

// spake2_start with a given exponent `x` (must be below the group order).
Spake2State spake2_start_with_exponent(std::uint8_t role, std::span<const std::uint8_t> password,
                                       const Secret32& x);

// a mod n, in constant time, for any 256-bit big-endian a.
void reduce_once(std::span<std::uint8_t, 32> a);

// The transcript TT that spake2_finish would hash; nothing where it gives no keys.
std::optional<Bytes> spake2_transcript(const Spake2State& state, std::span<const std::uint8_t> peer_message);

}  // namespace secure::internal
