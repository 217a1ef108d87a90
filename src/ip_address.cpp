/*
 * Converts between address text and network-order bytes through inet_ntop and inet_pton, and pairs
 * an address with a port for the socket layer.
 */
#include "ip_address.h"

#include <arpa/inet.h>

std::string to_string(const IpAddress& address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (!inet_ntop(address.is_ipv6 ? AF_INET6 : AF_INET, address.bytes.data(), text, sizeof text)) return {};
  return text;
}

std::optional<IpAddress> parse_ip_address(std::string_view text) {
  // INET6_ADDRSTRLEN is 46 and counts the terminating zero, so 45 characters is the longest text
  // tried.
  if (text.size() >= INET6_ADDRSTRLEN) return std::nullopt;
  std::string terminated(text);
  IpAddress address;
  if (inet_pton(AF_INET, terminated.c_str(), address.bytes.data()) == 1) return address;
  address.is_ipv6 = true;
  if (inet_pton(AF_INET6, terminated.c_str(), address.bytes.data()) == 1) return address;
  return std::nullopt;
}

secure::SocketAddress socket_address(const IpAddress& ip, std::uint16_t port) {
  secure::SocketAddress address;
  address.is_ipv6 = ip.is_ipv6;
  address.bytes = ip.bytes;
  address.port = port;
  return address;
}
