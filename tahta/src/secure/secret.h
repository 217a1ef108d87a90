// Fixed-size secret bytes that are wiped when dropped.
#pragma once

#include <openssl/crypto.h>

#include <array>
#include <cstdint>
#include <span>

namespace secure {

// Keeps N bytes inside the object and wipes them on destruction; a move falls back to a copy, so
// each object wipes its own storage.
template <std::size_t N>
struct Secret {
  std::array<std::uint8_t, N> bytes{};

  Secret() = default;
  explicit Secret(std::span<const std::uint8_t, N> from) { std::copy(from.begin(), from.end(), bytes.begin()); }
  Secret(const Secret&) = default;
  Secret& operator=(const Secret&) = default;
  // A plain memset here could be optimised away as a dead store.
  ~Secret() { OPENSSL_cleanse(bytes.data(), N); }

  std::span<const std::uint8_t, N> span() const { return bytes; }
  friend bool operator==(const Secret&, const Secret&) = default;
};

using Secret32 = Secret<32>;

}  // namespace secure
