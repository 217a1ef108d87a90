// The AES-256-GCM steps under the frames, with explicit nonces, for tests.
#pragma once

#include <array>
#include <initializer_list>
#include <span>

#include "secure/frames.h"

namespace secure::internal {

using Nonce = std::array<std::uint8_t, 12>;

// One stretch of plaintext and where its ciphertext goes (may be the same place).
struct SealPiece {
  std::span<const std::uint8_t> in;
  std::uint8_t* out;
};

// Encrypts the pieces as one message in order (no associated data) and
// writes the 16-byte tag.
void gcm_seal(const GcmCipher& cipher, const Nonce& nonce, std::initializer_list<SealPiece> pieces,
              std::span<std::uint8_t, 16> tag);
// Decrypts the pieces in place, as one message in order; false when the tag fails.
bool gcm_open(const GcmCipher& cipher, const Nonce& nonce, std::initializer_list<std::span<std::uint8_t>> pieces,
              std::span<const std::uint8_t, 16> tag);

}  // namespace secure::internal
