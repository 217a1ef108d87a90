/*
 * Sends a UDP query from the machine's LAN IPv4 addresses, gathers the replies and keeps a map of
 * boards by id, over and over on a background thread. A cycle takes a snapshot of the list,
 * queries and gathers, drops old boards, takes a second snapshot and repaints on a difference. The
 * map, the unicast probe addresses and the saved ids each have their own mutex, and no function
 * here holds two of them at once. Callers on other threads get copies or replace whole values, so
 * they can do so in the middle of a cycle.
 */
#include "kesif.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <unicode/ucasemap.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>
#include <thread>
#include <utility>

#include "kesif_internal.h"
#include "log.h"
#include "named_thread.h"
#include "text.h"

namespace {

constexpr std::string_view QUERY = "VELMIRA?";
constexpr std::string_view REPLY_MAGIC = "VELMIRA!";
constexpr const char* LOG_TARGET = "zerlavo_vedovizi::kesif";

// The address bytes are already in network order and are copied as they stand; only the port needs
// htons. The caller must pass an IPv4 address, since just the first 4 bytes are read.
sockaddr_in ipv4_socket_address(const IpAddress& address, std::uint16_t port) {
  sockaddr_in out{};
  out.sin_family = AF_INET;
  out.sin_port = htons(port);
  std::memcpy(&out.sin_addr, address.bytes.data(), 4);
  return out;
}

// One IPv4 UDP socket of a cycle.
class UdpSocket {
 public:
  static std::optional<UdpSocket> bind_to(const IpAddress& address) {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    // The object owns the descriptor before bind is tried, so the early return below closes it.
    UdpSocket socket(fd);
    sockaddr_in local = ipv4_socket_address(address, 0);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) return std::nullopt;
    return socket;
  }
  // Leaves -1 behind, so the moved-from socket's destructor does not close the descriptor now held
  // here.
  UdpSocket(UdpSocket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UdpSocket& operator=(UdpSocket&&) = delete;
  ~UdpSocket() {
    if (fd_ >= 0) ::close(fd_);
  }

  // Must come before the broadcast query: without SO_BROADCAST the system refuses a send to a
  // broadcast address.
  void allow_broadcast() const {
    int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  }
  void make_non_blocking() const {
    int flags = ::fcntl(fd_, F_GETFL);
    if (flags >= 0) ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
  }
  // The query to an IPv6 address cannot go out of an IPv4 socket; like any
  // failed send it is left alone.
  void send_query(const IpAddress& to, std::uint16_t port) const {
    if (to.is_ipv6) return;
    sockaddr_in remote = ipv4_socket_address(to, port);
    ::sendto(fd_, QUERY.data(), QUERY.size(), 0, reinterpret_cast<const sockaddr*>(&remote), sizeof remote);
  }
  // The next waiting datagram and its source; none on any error, a datagram
  // too large for `buffer` included (it is consumed and not used).
  std::optional<std::pair<std::size_t, IpAddress>> receive(std::span<std::uint8_t> buffer) const {
    sockaddr_in remote{};
    socklen_t remote_size = sizeof remote;
    // MSG_TRUNC returns the datagram's real length even when it exceeds the buffer: 600 bytes into
    // a 512-byte buffer give n = 600, which the next check rejects. An empty datagram gives 0,
    // counts as received and fails later in parsing.
    ssize_t n = ::recvfrom(fd_, buffer.data(), buffer.size(), MSG_TRUNC | MSG_DONTWAIT,
                           reinterpret_cast<sockaddr*>(&remote), &remote_size);
    if (n < 0 || static_cast<std::size_t>(n) > buffer.size()) return std::nullopt;
    IpAddress source;
    std::memcpy(source.bytes.data(), &remote.sin_addr, 4);
    return std::pair{static_cast<std::size_t>(n), source};
  }

 private:
  explicit UdpSocket(int fd) : fd_(fd) {}
  int fd_;
};

// Falls back to the unchanged text when ICU fails, so sorting still has a key for invalid cases.
std::string lower_case(const std::string& text) {
  UErrorCode status = U_ZERO_ERROR;
  UCaseMap* map = ucasemap_open("", 0, &status);
  if (U_FAILURE(status)) return text;
  // Lower case can take more bytes: "Ⱥ" grows from 2 to 3. Twenty of them are 40 bytes, so the
  // buffer has 56 while 60 are needed; ICU then reports 60 and the second attempt fits.
  std::string out(text.size() + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    // ICU calls do nothing when handed a failed status, so the overflow of the first attempt has
    // to be cleared.
    status = U_ZERO_ERROR;
    int32_t length = ucasemap_utf8ToLower(map, out.data(), static_cast<int32_t>(out.size()), text.data(),
                                          static_cast<int32_t>(text.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.resize(static_cast<std::size_t>(length));
      continue;
    }
    ucasemap_close(map);
    if (U_FAILURE(status)) return text;
    out.resize(static_cast<std::size_t>(length));
    return out;
  }
  ucasemap_close(map);
  return text;
}

// As compare_names orders them, each name lower-cased once rather than at every comparison.
void sort_by_name(std::vector<DiscoveredBoard>& boards) {
  std::vector<std::pair<std::string, DiscoveredBoard>> keyed;
  keyed.reserve(boards.size());
  for (auto& board : boards) keyed.emplace_back(lower_case(board.name), std::move(board));
  // Stable, so boards whose lower-cased names are equal keep their incoming order, which is id
  // order when they come from the map.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (std::size_t i = 0; i < boards.size(); ++i) boards[i] = std::move(keyed[i].second);
}

// Holds its own copy of the handle, which keeps the shared state alive. With 900 ms of gathering
// and a 3 s pause, a query goes out about every 3.9 s, so a board that falls silent survives two
// missed rounds and is dropped in the third.
[[noreturn]] void discovery_loop(Discovery discovery, DiscoveryOptions options, RepaintCallback repaint) {
  for (;;) {
    discovery_cycle(discovery, options, repaint);
    std::this_thread::sleep_for(DISCOVERY_CYCLE_PAUSE);
  }
}

}  // namespace

std::optional<DiscoveryReply> parse_discovery_reply(std::span<const std::uint8_t> datagram) {
  // This minimum covers the magic, port and id, so the fixed offsets below stay in range. Exactly
  // 26 bytes is a valid reply with an empty name.
  if (datagram.size() < DISCOVERY_REPLY_MIN_BYTES) return std::nullopt;
  if (!std::equal(REPLY_MAGIC.begin(), REPLY_MAGIC.end(), datagram.begin())) return std::nullopt;
  DiscoveryReply reply;
  // Low byte first: 0x39 0x30 reads as 0x3039, port 12345.
  reply.port = static_cast<std::uint16_t>(datagram[8] | (datagram[9] << 8));
  reply.id = hex_encode(datagram.subspan(10, 16));
  reply.name = text::decode_utf8_lenient(datagram.subspan(26));
  return reply;
}

bool take_discovery_reply(FoundBoards& found, const std::vector<std::string>& saved_ids,
                          std::span<const std::uint8_t> datagram, const IpAddress& source,
                          std::chrono::steady_clock::time_point now) {
  auto reply = parse_discovery_reply(datagram);
  // Foreign datagrams return true so that the caller's count holds only replies refused by a full
  // list.
  if (!reply) return true;
  // Saved ids pass the limit, so the map can grow beyond MAX_DISCOVERED_BOARDS.
  if (found.size() >= MAX_DISCOVERED_BOARDS && !found.contains(reply->id) &&
      std::find(saved_ids.begin(), saved_ids.end(), reply->id) == saved_ids.end())
    return false;
  // The id is copied rather than moved because the next line still needs it as the key.
  DiscoveredBoard board{reply->id, std::move(reply->name), now, reply->port, source};
  found.insert_or_assign(reply->id, std::move(board));
  return true;
}

std::vector<DiscoveredBoard> collect_discovered(const FoundBoards& found) {
  std::vector<DiscoveredBoard> out;
  out.reserve(found.size());
  for (const auto& [id, board] : found) out.push_back(board);
  return out;
}

void prune_discovered(FoundBoards& found, std::chrono::steady_clock::time_point now) {
  std::erase_if(found, [now](const auto& entry) {
    // The cast drops the fraction: an age of 9.9 s counts as 9 and stays, 10.0 s goes.
    return std::chrono::duration_cast<std::chrono::seconds>(now - entry.second.last_seen) >= DISCOVERY_DROP_AGE;
  });
}

std::vector<IpAddress> lan_ipv4_addresses(const std::vector<platform::AdapterAddress>& adapters) {
  std::vector<IpAddress> out;
  for (const auto& adapter : adapters) {
    if (adapter.is_ipv6) continue;
    const auto& b = adapter.bytes;
    if (b[0] == 127 || (b[0] == 169 && b[1] == 254)) continue;
    out.push_back(IpAddress::v4(b[0], b[1], b[2], b[3]));
  }
  return out;
}

std::vector<IpAddress> discovery_bind_addresses(const std::vector<platform::AdapterAddress>& adapters) {
  auto addresses = lan_ipv4_addresses(adapters);
  // std::unique merges only adjacent equals: A, A, B becomes A, B, while A, B, A stays as it is.
  addresses.erase(std::unique(addresses.begin(), addresses.end()), addresses.end());
  return addresses;
}

// Port and last_seen are left out, so a board that merely answers again causes no repaint.
std::vector<std::string> discovery_snapshot(const std::vector<DiscoveredBoard>& boards) {
  // Three texts a board rather than one joined text: "Tahta" at 10.0.0.2 and
  // "Tahta1" at 0.0.0.2 must not look the same.
  std::vector<std::string> out;
  out.reserve(boards.size() * 3);
  for (const auto& board : boards) {
    out.push_back(board.id);
    out.push_back(board.name);
    out.push_back(to_string(board.ip));
  }
  return out;
}

void discovery_round(const Discovery& discovery, const DiscoveryOptions& options) {
  auto adapters = platform::adapter_addresses();
  std::vector<UdpSocket> sockets;
  // When the adapters cannot be listed, the loop has nothing to bind and the round relies on the
  // wildcard socket below.
  for (const auto& address : discovery_bind_addresses(adapters ? *adapters : std::vector<platform::AdapterAddress>{})) {
    auto socket = UdpSocket::bind_to(address);
    if (!socket) continue;
    socket->allow_broadcast();
    socket->send_query(options.broadcast_address, options.port);
    sockets.push_back(std::move(*socket));
  }
  // Bound to no particular address, this socket leaves the choice of interface to routing, which
  // suits the unicast targets.
  if (auto wildcard = UdpSocket::bind_to(IpAddress::v4(0, 0, 0, 0))) {
    wildcard->allow_broadcast();
    wildcard->send_query(options.broadcast_address, options.port);
    std::vector<IpAddress> targets;
    {
      std::lock_guard lock(discovery.probes->mutex);
      targets = discovery.probes->value;
    }
    targets.push_back(options.hotspot_address);
    for (const auto& target : targets) wildcard->send_query(target, options.port);
    sockets.push_back(std::move(*wildcard));
  }
  for (const auto& socket : sockets) socket.make_non_blocking();

  std::vector<std::string> saved_ids;
  {
    // Copied once per round; ids set while replies are being gathered count from the next round.
    std::lock_guard lock(discovery.saved->mutex);
    saved_ids = discovery.saved->value;
  }
  std::array<std::uint8_t, DISCOVERY_RECEIVE_BUFFER> buffer{};
  std::size_t left_out = 0;
  const auto deadline = options.now() + DISCOVERY_GATHER_TIME;
  while (options.now() < deadline) {
    bool any = false;
    for (const auto& socket : sockets) {
      while (auto datagram = socket.receive(buffer)) {
        any = true;
        auto now = options.now();
        // Locked per datagram, not for the whole gathering, so readers of the list never wait out
        // the 900 ms.
        std::lock_guard lock(discovery.found->mutex);
        if (!take_discovery_reply(discovery.found->value, saved_ids, std::span(buffer).first(datagram->first),
                                  datagram->second, now))
          ++left_out;
      }
    }
    // Sleeps only after a pass that found nothing, so bursts are drained without delay and a quiet
    // network does not spin the processor.
    if (!any) std::this_thread::sleep_for(DISCOVERY_EMPTY_PASS_PAUSE);
  }
  if (left_out > 0)
    logging::warn(LOG_TARGET, "Yakındaki tahta listesi dolu ({} tahta); {} yanıt alınmadı", MAX_DISCOVERED_BOARDS,
                  left_out);

  // Pruning follows gathering, so boards that answered in this round have a fresh last_seen.
  std::lock_guard lock(discovery.found->mutex);
  prune_discovered(discovery.found->value, options.now());
}

bool discovery_cycle(const Discovery& discovery, const DiscoveryOptions& options, const RepaintCallback& repaint) {
  auto before = discovery_snapshot(list_discovered(discovery));
  discovery_round(discovery, options);
  auto after = discovery_snapshot(list_discovered(discovery));
  if (before == after) return false;
  if (repaint) repaint();
  return true;
}

Discovery start_discovery(RepaintCallback repaint, DiscoveryOptions options) {
  Discovery discovery;
  // The thread's copy of the handle shares its pointers with the one returned, so both see the
  // same list.
  start_named_thread("tahta-bulma", LOG_TARGET,
                     [discovery, options = std::move(options), repaint = std::move(repaint)]() mutable {
                       discovery_loop(std::move(discovery), std::move(options), std::move(repaint));
                     });
  return discovery;
}

std::vector<DiscoveredBoard> list_discovered(const Discovery& discovery) {
  std::vector<DiscoveredBoard> boards;
  {
    std::lock_guard lock(discovery.found->mutex);
    boards = collect_discovered(discovery.found->value);
  }
  // Sorted after the lock is released, so the lower-casing does not hold up the discovery thread.
  sort_by_name(boards);
  return boards;
}

// Returns a copy, which stays valid after the board is pruned or updated.
std::optional<DiscoveredBoard> find_discovered(const Discovery& discovery, const std::string& id) {
  std::lock_guard lock(discovery.found->mutex);
  auto it = discovery.found->value.find(id);
  if (it == discovery.found->value.end()) return std::nullopt;
  return it->second;
}

void set_probe_addresses(const Discovery& discovery, std::vector<IpAddress> addresses) {
  std::lock_guard lock(discovery.probes->mutex);
  discovery.probes->value = std::move(addresses);
}

void set_saved_board_ids(const Discovery& discovery, std::vector<std::string> ids) {
  std::lock_guard lock(discovery.saved->mutex);
  discovery.saved->value = std::move(ids);
}

// Lower-cases both names on each call; sort_by_name gives the same order with one conversion per
// board.
bool compare_names(const std::string& a, const std::string& b) {
  return lower_case(a) < lower_case(b);
}

std::string hex_encode(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    // High half first: 0xA7 becomes "a7".
    out += digits[b >> 4];
    out += digits[b & 0x0F];
  }
  return out;
}
