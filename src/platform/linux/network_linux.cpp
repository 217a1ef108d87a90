// Adapter addresses from getifaddrs.
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstring>

#include "platform/network.h"

namespace platform {

std::expected<std::vector<AdapterAddress>, std::string> adapter_addresses() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return std::unexpected(std::string(std::strerror(errno)));
  std::vector<AdapterAddress> out;
  for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    // An adapter has one entry per address, so its name can repeat in the result. An entry may
    // have no address at all, which must be ruled out before sa_family is read.
    if (!entry->ifa_addr || !(entry->ifa_flags & IFF_UP)) continue;
    AdapterAddress address;
    address.adapter = entry->ifa_name ? entry->ifa_name : "";
    if (entry->ifa_addr->sa_family == AF_INET) {
      const auto* v4 = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
      // The bytes stay in network order. IPv4 fills only the first four, so is_ipv6 decides how
      // many count.
      std::memcpy(address.bytes.data(), &v4->sin_addr, 4);
    } else if (entry->ifa_addr->sa_family == AF_INET6) {
      const auto* v6 = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
      address.is_ipv6 = true;
      std::memcpy(address.bytes.data(), &v6->sin6_addr, 16);
    } else {
      continue;
    }
    out.push_back(std::move(address));
  }
  // The loop has no early return, so this one call frees the list on each path that obtained it.
  freeifaddrs(list);
  return out;
}

}  // namespace platform
