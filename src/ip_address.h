// An IPv4 or IPv6 address without a port, as the program passes them around.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "secure/io.h"

struct IpAddress {
  bool is_ipv6 = false;
  // IPv4 in the first 4 bytes (network order, the rest zero), or the 16 bytes of IPv6.
  std::array<std::uint8_t, 16> bytes{};

  static constexpr IpAddress v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    IpAddress address;
    address.bytes = {a, b, c, d};
    return address;
  }
  auto operator<=>(const IpAddress&) const = default;
};

// Dotted decimal for IPv4, the shortest standard form for IPv6 ("fe80::1").
std::string to_string(const IpAddress& address);

// Reads the two standard text forms; anything else (a port, a zone, spaces,
// leading zeros in IPv4) gives nothing.
std::optional<IpAddress> parse_ip_address(std::string_view text);

// The address with a TCP port, as the socket layer takes it.
secure::SocketAddress socket_address(const IpAddress& ip, std::uint16_t port);
