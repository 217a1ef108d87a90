/*
 * Answers discovery queries over UDP from a background thread. `start` binds the sockets, prepares
 * the reply datagrams once and launches the thread, which then sleeps in `poll` on the listening
 * socket and on a pipe. The destructor writes to that pipe to wake the thread and joins it before
 * the sockets close. The state sits on the heap, so the responder can be moved while its thread
 * keeps a valid pointer.
 */
#include "discovery_responder.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <utility>

namespace sim {
namespace {

constexpr std::string_view QUERY = "VELMIRA?";

// Sole owner of a descriptor, closed on destruction; -1 means it holds none.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    // The descriptor held before goes to `other` and is closed when that is destroyed.
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Port 0 lets the system pick one. On a failed bind the new socket is closed by its owner on
// return.
std::expected<Fd, std::string> bound_udp_socket(const std::string& address, std::uint16_t port) {
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(port);
  if (inet_pton(AF_INET, address.c_str(), &local.sin_addr) != 1)
    return std::unexpected("IPv4 adresi değil: " + address);
  Fd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return std::unexpected(std::string("UDP soketi açılamadı: ") + std::strerror(errno));
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0)
    return std::unexpected(address + ":" + std::to_string(port) + " bağlanamadı: " + std::strerror(errno));
  return fd;
}

}  // namespace

std::vector<std::uint8_t> discovery_reply(std::span<const std::uint8_t, 16> board_id, std::uint16_t tcp_port,
                                          std::string_view name) {
  std::vector<std::uint8_t> out(8 + 2 + board_id.size() + name.size());
  std::memcpy(out.data(), "VELMIRA!", 8);
  // Low byte first whatever the machine's order: 47800 is 0xBAB8 and goes out as B8 BA.
  out[8] = static_cast<std::uint8_t>(tcp_port & 0xFF);
  out[9] = static_cast<std::uint8_t>(tcp_port >> 8);
  std::memcpy(out.data() + 10, board_id.data(), board_id.size());
  // An empty view may hold a null pointer, which `memcpy` must not get even for zero bytes. The
  // name starts at 26 = 8 + 2 + 16 and runs to the end of the datagram.
  if (!name.empty()) std::memcpy(out.data() + 26, name.data(), name.size());
  return out;
}

struct DiscoveryResponder::State {
  Fd socket;
  std::vector<Fd> reply_sockets;  // the listening socket first
  Fd stop_read, stop_write;
  // Filled before the thread starts and not changed afterwards, so reading it needs no lock.
  std::vector<std::vector<std::uint8_t>> replies;
  std::uint16_t port = 0;
  std::atomic<std::size_t> queries{0};
  std::thread thread;

  void run() {
    std::array<std::uint8_t, 2048> buffer{};
    for (;;) {
      pollfd waits[2] = {{socket.get(), POLLIN, 0}, {stop_read.get(), POLLIN, 0}};
      if (::poll(waits, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // Looked at before the socket, so a steady flow of queries cannot delay stopping.
      if (waits[1].revents) return;
      sockaddr_in from{};
      socklen_t from_size = sizeof from;
      // Non-blocking because `poll` can report a datagram that is then dropped; a blocking read
      // would sleep here and miss the stop signal.
      ssize_t n = ::recvfrom(socket.get(), buffer.data(), buffer.size(), MSG_DONTWAIT,
                             reinterpret_cast<sockaddr*>(&from), &from_size);
      // The whole datagram must equal the query. The buffer is larger than the query, so a longer
      // datagram shows its extra length here, and a failed read gives -1, which does not match
      // either.
      if (n != static_cast<ssize_t>(QUERY.size()) || std::memcmp(buffer.data(), QUERY.data(), QUERY.size()) != 0)
        continue;
      for (const auto& reply : replies)
        for (const auto& out : reply_sockets)
          ::sendto(out.get(), reply.data(), reply.size(), 0, reinterpret_cast<const sockaddr*>(&from), from_size);
      // Counts queries, not datagrams: two replies over three sockets send six datagrams and add
      // one.
      ++queries;
    }
  }
};

std::expected<DiscoveryResponder, std::string> DiscoveryResponder::start(DiscoveryResponderOptions options) {
  auto state = std::make_unique<State>();
  auto socket = bound_udp_socket(options.bind_address, options.discovery_port);
  if (!socket) return std::unexpected(socket.error());
  state->socket = std::move(*socket);
  sockaddr_in local{};
  socklen_t local_size = sizeof local;
  ::getsockname(state->socket.get(), reinterpret_cast<sockaddr*>(&local), &local_size);
  // Read back from the socket, since the requested port may have been 0.
  state->port = ntohs(local.sin_port);

  // A duplicate, so that this list and `socket` each close a descriptor of their own. Replies
  // through it leave from the port the query was sent to.
  state->reply_sockets.emplace_back(::dup(state->socket.get()));
  for (const auto& address : options.also_reply_from) {
    auto extra = bound_udp_socket(address, 0);
    if (!extra) return std::unexpected(extra.error());
    state->reply_sockets.push_back(std::move(*extra));
  }
  if (options.raw_replies.empty())
    state->replies.push_back(discovery_reply(options.board_id, options.tcp_port, options.name));
  else
    state->replies = std::move(options.raw_replies);

  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::unexpected(std::string("pipe: ") + std::strerror(errno));
  state->stop_read = Fd(pipe_fds[0]);
  state->stop_write = Fd(pipe_fds[1]);
  // Started last, once the sockets, replies and pipe it reads are all in place; the error returns
  // above therefore have no thread to stop.
  state->thread = std::thread([raw = state.get()] { raw->run(); });
  return DiscoveryResponder(std::move(state));
}

DiscoveryResponder::DiscoveryResponder(std::unique_ptr<State> state) : state_(std::move(state)) {}
DiscoveryResponder::DiscoveryResponder(DiscoveryResponder&&) noexcept = default;
DiscoveryResponder& DiscoveryResponder::operator=(DiscoveryResponder&& other) noexcept {
  // The responder held before moves into `other`, and its thread runs on until that object is
  // destroyed.
  std::swap(state_, other.state_);
  return *this;
}

DiscoveryResponder::~DiscoveryResponder() {
  // A moved-from responder has no state and no thread to stop.
  if (!state_) return;
  char stop = 1;
  [[maybe_unused]] auto written = ::write(state_->stop_write.get(), &stop, 1);
  state_->thread.join();
}

// Needs a responder that has not been moved from, as does `queries`.
std::uint16_t DiscoveryResponder::port() const { return state_->port; }
std::size_t DiscoveryResponder::queries() const { return state_->queries; }

}  // namespace sim
