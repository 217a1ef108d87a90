// The inside of discovery, for tests.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kesif.h"
#include "platform/network.h"

inline constexpr std::size_t DISCOVERY_REPLY_MIN_BYTES = 26;
inline constexpr std::size_t DISCOVERY_RECEIVE_BUFFER = 512;
inline constexpr std::chrono::milliseconds DISCOVERY_GATHER_TIME{900};
inline constexpr std::chrono::milliseconds DISCOVERY_EMPTY_PASS_PAUSE{30};
inline constexpr std::chrono::seconds DISCOVERY_CYCLE_PAUSE{3};
inline constexpr std::chrono::seconds DISCOVERY_DROP_AGE{10};

// What a valid reply carries.
struct DiscoveryReply {
  std::uint16_t port = 0;
  std::string id;
  std::string name;
};

// A reply is "VELMIRA!", the TCP port (u16 LE), the 16-byte id and the name
// (UTF-8, read leniently); anything shorter or otherwise is none.
std::optional<DiscoveryReply> parse_discovery_reply(std::span<const std::uint8_t> datagram);

// Takes one datagram into `found`: a reply of a board already listed or
// saved always, another only while fewer than MAX_DISCOVERED_BOARDS are
// listed. False when it was a reply left out for that reason.
bool take_discovery_reply(FoundBoards& found, const std::vector<std::string>& saved_ids,
                          std::span<const std::uint8_t> datagram, const IpAddress& source,
                          std::chrono::steady_clock::time_point now);

std::vector<DiscoveredBoard> collect_discovered(const FoundBoards& found);
// Drops the boards whose last reply is 10 whole seconds old or older.
void prune_discovered(FoundBoards& found, std::chrono::steady_clock::time_point now);

// The IPv4 addresses outside 127.0.0.0/8 and 169.254.0.0/16, in order.
std::vector<IpAddress> lan_ipv4_addresses(const std::vector<platform::AdapterAddress>& adapters);
// The addresses a cycle binds a socket to: the LAN addresses with
// neighbouring twins merged.
std::vector<IpAddress> discovery_bind_addresses(const std::vector<platform::AdapterAddress>& adapters);

// What the window shows of the list: id, name and address text of each board, in order.
std::vector<std::string> discovery_snapshot(const std::vector<DiscoveredBoard>& boards);

// One pass of queries, 900 ms of gathering replies, then pruning.
void discovery_round(const Discovery& discovery, const DiscoveryOptions& options);
// A round between two snapshots; calls `repaint` when they differ and says so.
bool discovery_cycle(const Discovery& discovery, const DiscoveryOptions& options, const RepaintCallback& repaint);
