// Finding boards on the local network: a background thread asks the LAN by
// UDP every few seconds and keeps the boards that answered lately.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "clock.h"
#include "ip_address.h"
#include "repaint.h"

inline constexpr std::uint16_t DISCOVERY_PORT = 47801;
// The Windows mobile hotspot's host address, always asked by unicast.
inline constexpr IpAddress HOTSPOT_ADDRESS = IpAddress::v4(192, 168, 137, 1);

// One board that answered.
struct DiscoveredBoard {
  std::string id;  // 32 lowercase hex digits of the board's 16-byte id
  std::string name;
  std::chrono::steady_clock::time_point last_seen;
  std::uint16_t port = 0;  // the TCP service port from the reply, not the UDP source port
  IpAddress ip;            // source of the latest reply
};

template <typename T>
struct Guarded {
  std::mutex mutex;
  T value;
};

using FoundBoards = std::map<std::string, DiscoveredBoard>;

// The handle the application keeps. Both parts are shared with the discovery
// thread, which holds its references until the process ends.
struct Discovery {
  std::shared_ptr<Guarded<FoundBoards>> found = std::make_shared<Guarded<FoundBoards>>();
  std::shared_ptr<Guarded<std::vector<IpAddress>>> probes = std::make_shared<Guarded<std::vector<IpAddress>>>();
  // Ids of the saved boards: always taken, even when the list is full.
  std::shared_ptr<Guarded<std::vector<std::string>>> saved = std::make_shared<Guarded<std::vector<std::string>>>();
};

// At most this many boards are listed; far beyond any school, it keeps a
// machine that answers with made-up boards from growing the list.
inline constexpr std::size_t MAX_DISCOVERED_BOARDS = 300;

// Where and when discovery asks. The program uses the defaults; tests hand in
// their own addresses, port and clock.
struct DiscoveryOptions {
  IpAddress broadcast_address = IpAddress::v4(255, 255, 255, 255);
  std::uint16_t port = DISCOVERY_PORT;
  IpAddress hotspot_address = HOTSPOT_ADDRESS;
  MonotonicClock now = [] { return std::chrono::steady_clock::now(); };
};

// Starts the thread "tahta-bulma", which runs until the process ends and
// calls `repaint` whenever the listed boards change. The program stops if the
// thread cannot be started.
Discovery start_discovery(RepaintCallback repaint, DiscoveryOptions options = {});

// Copies of every board, sorted by `compare_names`.
std::vector<DiscoveredBoard> list_discovered(const Discovery& discovery);
std::optional<DiscoveredBoard> find_discovered(const Discovery& discovery, const std::string& id);
// Replaces the addresses asked by unicast in every later cycle.
void set_probe_addresses(const Discovery& discovery, std::vector<IpAddress> addresses);
// Replaces the ids of the saved boards, which a full list still takes.
void set_saved_board_ids(const Discovery& discovery, std::vector<std::string> ids);

// Whether `a` sorts before `b`: both lower-cased with the full Unicode
// mapping, then compared byte by byte.
bool compare_names(const std::string& a, const std::string& b);

// Bytes as lowercase hexadecimal text, two digits a byte.
std::string hex_encode(std::span<const std::uint8_t> bytes);
