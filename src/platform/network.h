// Network adapters of this machine.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace platform {

struct AdapterAddress {
  std::string adapter;  // the adapter's name
  bool is_ipv6 = false;
  // IPv4 in the first 4 bytes (network order), or the 16 bytes of IPv6.
  std::array<std::uint8_t, 16> bytes{};
};

// Every address of every adapter that is up, adapter by adapter, in the
// system's order.
std::expected<std::vector<AdapterAddress>, std::string> adapter_addresses();

}  // namespace platform
