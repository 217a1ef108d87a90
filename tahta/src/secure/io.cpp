/*
 * Wraps POSIX sockets in owning handles, reports their failures as IoResult, and builds exact
 * reads and whole-buffer writes on top. Listening and connecting produce the sockets;
 * BufferedReader then reads from one it owns, and SocketStream writes to its own. The writer does
 * not block in send: it waits in poll, under the time-out and unsent limit it reads back from the
 * socket's options. Little-endian integer helpers, used by the frame code, come last.
 */
#include "secure/io.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>

namespace secure {

// The common failures in the user's language; the rest as the system says them.
IoError system_error() {
  // Call this straight after the failing call, since any later library call may overwrite errno.
  int code = errno;
  switch (code) {
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    // Where the two constants are equal, a second label with the same value would not compile.
    case EWOULDBLOCK:
#endif
    case ETIMEDOUT: return {IoErrorKind::timed_out, "zaman aşımı"};
    case ECONNREFUSED: return {IoErrorKind::other, "bağlantı reddedildi"};
    case ECONNRESET:
    case EPIPE: return {IoErrorKind::other, "bağlantı karşı taraftan koparıldı"};
    case ENETUNREACH:
    case EHOSTUNREACH: return {IoErrorKind::other, "ağa ulaşılamıyor"};
    default: return {IoErrorKind::other, std::strerror(code)};
  }
}

SocketAddress SocketAddress::ipv4(std::array<std::uint8_t, 4> address, std::uint16_t port) {
  SocketAddress out;
  std::memcpy(out.bytes.data(), address.data(), 4);
  out.port = port;
  return out;
}

// Accepts numeric addresses only, IPv4 first and then IPv6; a host name ends in the error.
std::expected<SocketAddress, std::string> SocketAddress::parse(const std::string& ip, std::uint16_t port) {
  SocketAddress out;
  out.port = port;
  if (inet_pton(AF_INET, ip.c_str(), out.bytes.data()) == 1) return out;
  out.is_ipv6 = true;
  if (inet_pton(AF_INET6, ip.c_str(), out.bytes.data()) == 1) return out;
  return std::unexpected("geçersiz adres: " + ip);
}

std::string SocketAddress::ip_text() const {
  char text[INET6_ADDRSTRLEN] = {};
  inet_ntop(is_ipv6 ? AF_INET6 : AF_INET, bytes.data(), text, sizeof text);
  return text;
}

std::string SocketAddress::to_string() const {
  return is_ipv6 ? "[" + ip_text() + "]:" + std::to_string(port) : ip_text() + ":" + std::to_string(port);
}

Socket& Socket::operator=(Socket&& other) noexcept {
  // Without this test a self-move would close the descriptor it is meant to keep.
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

Socket::~Socket() { close(); }

void Socket::close() {
  // fd_ becomes -1 as it is closed, so a second close() or the destructor cannot hit a descriptor
  // number the system has since reused.
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

// Both descriptors refer to one connection: socket options and shutdown_both() on either affect
// both, and closing one leaves the other working.
IoResult<Socket> Socket::duplicate() const {
  int copy = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return std::unexpected(system_error());
  return Socket(copy);
}

// Unlike close(), this keeps the descriptor owned while ending the connection for its duplicates
// too, which also wakes a thread blocked in a read on it.
void Socket::shutdown_both() const {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

namespace {

IoResult<> set_timeout(int fd, int option, std::chrono::milliseconds timeout) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  // 1500 ms becomes 1 s and 500000 µs; a time-out of zero tells the kernel to wait without limit.
  tv.tv_usec = static_cast<suseconds_t>(timeout.count() % 1000 * 1000);
  if (setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) != 0) return std::unexpected(system_error());
  return {};
}

}  // namespace

IoResult<> Socket::set_read_timeout(std::chrono::milliseconds timeout) const {
  return set_timeout(fd_, SO_RCVTIMEO, timeout);
}

IoResult<> Socket::set_write_timeout(std::chrono::milliseconds timeout) const {
  return set_timeout(fd_, SO_SNDTIMEO, timeout);
}

IoResult<> Socket::set_no_delay() const {
  // Turns off Nagle's algorithm, so a small frame does not wait for earlier data to be
  // acknowledged.
  int on = 1;
  if (setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) return std::unexpected(system_error());
  return {};
}

// The kernel's low-water mark wakes a writer's poll once half of it is
// left; a send alone may overshoot it by a whole segment-offload buffer,
// so SocketStream holds to it by itself.
IoResult<> Socket::set_unsent_limit(std::size_t bytes) const {
  int limit = static_cast<int>(std::min<std::size_t>(bytes, INT_MAX));
  if (setsockopt(fd_, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &limit, sizeof limit) != 0)
    return std::unexpected(system_error());
  return {};
}

namespace {

socklen_t to_sockaddr(const SocketAddress& address, sockaddr_storage& storage) {
  // Clearing first leaves the fields not set below, such as the IPv6 scope and flow label, at
  // zero.
  storage = {};
  if (address.is_ipv6) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(address.port);
    std::memcpy(&in6->sin6_addr, address.bytes.data(), 16);
    return sizeof *in6;
  }
  auto* in4 = reinterpret_cast<sockaddr_in*>(&storage);
  in4->sin_family = AF_INET;
  in4->sin_port = htons(address.port);
  std::memcpy(&in4->sin_addr, address.bytes.data(), 4);
  return sizeof *in4;
}

}  // namespace

IoResult<Socket> tcp_listen(const SocketAddress& address, int backlog) {
  sockaddr_storage storage;
  socklen_t length = to_sockaddr(address, storage);
  Socket socket(::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket.is_open()) return std::unexpected(system_error());
  int on = 1;
  // Lets a restarted listener bind while old connections on the port are still in TIME_WAIT. The
  // result is ignored because bind reports whether the address is usable.
  setsockopt(socket.fd(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (::bind(socket.fd(), reinterpret_cast<sockaddr*>(&storage), length) != 0 || ::listen(socket.fd(), backlog) != 0)
    return std::unexpected(system_error());
  return socket;
}

// Tells which port the kernel picked when the socket was bound to port 0.
IoResult<std::uint16_t> local_port(const Socket& socket) {
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  if (getsockname(socket.fd(), reinterpret_cast<sockaddr*>(&bound), &length) != 0)
    return std::unexpected(system_error());
  return ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                           : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
}

// The socket is non-blocking so that tcp_connect can bound the wait with poll; tcp_connect makes
// it blocking again once connected.
IoResult<Socket> tcp_socket(const SocketAddress& address) {
  Socket socket(::socket(address.is_ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!socket.is_open()) return std::unexpected(system_error());
  return socket;
}

IoResult<Socket> tcp_connect(const SocketAddress& address, std::chrono::milliseconds timeout) {
  auto socket = tcp_socket(address);
  if (!socket) return std::unexpected(socket.error());
  if (auto connected = tcp_connect(*socket, address, timeout); !connected) return std::unexpected(connected.error());
  return std::move(*socket);
}

// Expects a non-blocking socket, as tcp_socket returns: on a blocking one connect itself would
// wait and `timeout` would not apply. After a failure the socket stays non-blocking.
IoResult<> tcp_connect(const Socket& socket, const SocketAddress& address, std::chrono::milliseconds timeout) {
  sockaddr_storage storage;
  socklen_t length = to_sockaddr(address, storage);
  if (::connect(socket.fd(), reinterpret_cast<sockaddr*>(&storage), length) != 0) {
    // EINPROGRESS is the normal answer of a non-blocking connect; anything else has already
    // failed.
    if (errno != EINPROGRESS) return std::unexpected(system_error());
    pollfd waiting{socket.fd(), POLLOUT, 0};
    int ready;
    do ready = ::poll(&waiting, 1, static_cast<int>(timeout.count()));
    while (ready < 0 && errno == EINTR);
    if (ready < 0) return std::unexpected(system_error());
    if (ready == 0) return std::unexpected(IoError{IoErrorKind::timed_out, "bağlantı zaman aşımına uğradı"});
    // poll reports writable or an error when the attempt ends, not whether it succeeded; SO_ERROR
    // holds the outcome.
    int failure = 0;
    socklen_t size = sizeof failure;
    if (getsockopt(socket.fd(), SOL_SOCKET, SO_ERROR, &failure, &size) != 0) return std::unexpected(system_error());
    if (failure != 0) {
      // system_error() reads errno, so the stored failure is put there to get the same texts.
      errno = failure;
      return std::unexpected(system_error());
    }
  }
  // Back to blocking, because BufferedReader relies on recv waiting for data.
  int flags = ::fcntl(socket.fd(), F_GETFL);
  if (flags < 0 || ::fcntl(socket.fd(), F_SETFL, flags & ~O_NONBLOCK) != 0) return std::unexpected(system_error());
  return {};
}

// The two ends are local sockets, not TCP, so no unsent limit applies to writes on them.
IoResult<std::pair<Socket, Socket>> socket_pair() {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return std::unexpected(system_error());
  return std::pair{Socket(fds[0]), Socket(fds[1])};
}

BufferedReader::BufferedReader(Socket socket)
    : socket_(std::move(socket)), buffer_(new std::uint8_t[kCapacity]) {}

// Returns at least one byte or an error. `size` must not be zero, since recv's 0 is taken to mean
// that the peer closed.
IoResult<std::size_t> BufferedReader::receive(std::uint8_t* into, std::size_t size) {
  for (;;) {
    ssize_t n = ::recv(socket_.fd(), into, size, 0);
    if (n > 0) return static_cast<std::size_t>(n);
    if (n == 0) return std::unexpected(IoError{IoErrorKind::unexpected_eof, "bağlantı karşı taraftan kapandı"});
    // A signal just repeats the call; an expired read time-out arrives as EAGAIN and becomes
    // timed_out.
    if (errno != EINTR) return std::unexpected(system_error());
  }
}

// On failure `out` may be partly filled, and those bytes are gone from the stream.
IoResult<> BufferedReader::read_exact(std::span<std::uint8_t> out) {
  // An empty span may carry a null pointer, which must not reach memcpy.
  if (out.empty()) return {};
  // Buffered bytes go first to keep the stream in order; if they suffice, no system call is made.
  std::size_t done = std::min(out.size(), end_ - start_);
  std::memcpy(out.data(), buffer_.get() + start_, done);
  start_ += done;
  while (done < out.size()) {
    std::size_t left = out.size() - done;
    if (left >= kCapacity) {
      // Large reads skip the buffer: no copy.
      auto got = receive(out.data() + done, left);
      if (!got) return std::unexpected(got.error());
      done += *got;
      continue;
    }
    // The buffer is fully drained whenever this is reached, so it can be refilled from its start.
    // Asking for the full capacity keeps what follows for later reads: with 4 bytes left and 100
    // received, start_ becomes 4 and end_ 100.
    auto got = receive(buffer_.get(), kCapacity);
    if (!got) return std::unexpected(got.error());
    std::size_t take = std::min(left, *got);
    std::memcpy(out.data() + done, buffer_.get(), take);
    done += take;
    start_ = take;
    end_ = *got;
  }
  return {};
}

namespace {

// The socket's write time-out; zero when it has none.
std::chrono::milliseconds write_timeout_of(int fd) {
  timeval tv{};
  socklen_t size = sizeof tv;
  if (getsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, &size) != 0) return std::chrono::milliseconds(0);
  return std::chrono::seconds(tv.tv_sec) + std::chrono::duration_cast<std::chrono::milliseconds>(
                                               std::chrono::microseconds(tv.tv_usec));
}

// The socket's unsent limit; zero when it has none (or is no TCP socket).
std::size_t unsent_limit_of(int fd) {
  int limit = 0;
  socklen_t size = sizeof limit;
  if (getsockopt(fd, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &limit, &size) != 0 || limit <= 0) return 0;
  return static_cast<std::size_t>(limit);
}

// Bytes written to the socket that have not gone out yet.
std::size_t unsent_bytes(int fd) {
  int unsent = 0;
  // If the count is not available it reads as zero, so each send may offer up to the full limit.
  if (::ioctl(fd, SIOCOUTQNSD, &unsent) != 0 || unsent < 0) return 0;
  return static_cast<std::size_t>(unsent);
}

}  // namespace

// The write time-out bounds the whole buffer, not each system call: a board
// that takes a byte now and then must not hold the writer for long.
IoResult<> SocketStream::write_all(std::span<const std::uint8_t> bytes) {
  // Without a cancel flag, write() returns normally only after the last byte, so the count can be
  // dropped.
  if (auto written = write(bytes, nullptr); !written) return std::unexpected(written.error());
  return {};
}

// A count below bytes.size() means `cancel` stopped the write; the bytes before it are already in
// the socket, possibly ending inside a frame.
IoResult<std::size_t> SocketStream::write_unless(std::span<const std::uint8_t> bytes,
                                                 const std::atomic<bool>& cancel) {
  return write(bytes, &cancel);
}

// With an unsent limit, each send tops the socket up to it and no further:
// whatever another writer sends next waits behind no more than that.
IoResult<std::size_t> SocketStream::write(std::span<const std::uint8_t> bytes, const std::atomic<bool>* cancel) {
  const auto start = std::chrono::steady_clock::now();
  // Read from the socket only at the first wait, so a write taken at once costs no extra system
  // call.
  std::optional<std::chrono::milliseconds> timeout;
  const std::size_t limit = unsent_limit_of(socket_.fd());
  bool ended = false;  // the last wait ended in a hang-up or an error
  std::size_t done = 0;
  while (done < bytes.size()) {
    // After such a wait the send is tried whatever is unsent: it tells which.
    std::size_t room = bytes.size() - done;
    if (limit && !std::exchange(ended, false)) {
      std::size_t unsent = unsent_bytes(socket_.fd());
      // With a limit of 16384 and 10000 unsent, at most 6384 bytes are offered; at or above the
      // limit, room is 0 and the loop goes straight to waiting.
      room = unsent < limit ? std::min(room, limit - unsent) : 0;
    }
    if (room > 0) {
      // MSG_NOSIGNAL turns a broken connection into EPIPE instead of a process-ending SIGPIPE.
      // MSG_DONTWAIT makes a full socket return EAGAIN, which leaves the waiting to the poll
      // below, where time-out and cancel are checked.
      ssize_t n = ::send(socket_.fd(), bytes.data() + done, room, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n >= 0) {
        done += static_cast<std::size_t>(n);
        continue;
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return std::unexpected(system_error());
    }
    // Only a wait gives way: what the socket takes at once is written.
    if (cancel && cancel->load()) return done;
    if (!timeout) timeout = write_timeout_of(socket_.fd());
    // poll takes -1 as no time limit, which holds when the socket has no write time-out.
    int wait_ms = -1;
    if (timeout->count() > 0) {
      // Measured from the start of the whole write: of 5000 ms, 4200 ms already spent leave 800 ms
      // for this wait.
      auto left = *timeout - std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - start);
      if (left.count() <= 0) return std::unexpected(IoError{IoErrorKind::timed_out, "zaman aşımı"});
      wait_ms = static_cast<int>(left.count());
    }
    // Waits are cut to kCancelPoll so the flag is looked at regularly; an expired slice is no
    // error, and the loop simply goes round again.
    if (cancel) wait_ms = wait_ms < 0 ? static_cast<int>(kCancelPoll.count())
                                      : std::min(wait_ms, static_cast<int>(kCancelPoll.count()));
    pollfd waiting{socket_.fd(), POLLOUT, 0};
    if (::poll(&waiting, 1, wait_ms) < 0 && errno != EINTR) return std::unexpected(system_error());
    // A hung-up socket makes poll return at once. If unsent data still filled the limit, room
    // would stay 0 and the loop would spin; this flag forces one send, which brings out the real
    // error.
    ended = (waiting.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
  }
  return done;
}

void put_u16(Bytes& out, std::uint16_t value) {
  // Low byte first, whatever the host's byte order: 0x1234 is stored as 34 12.
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void put_u32(Bytes& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void put_u64(Bytes& out, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

std::uint16_t get_u16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

std::uint32_t get_u32(const std::uint8_t* p) {
  // Each byte is widened before its shift: as a plain int, a fourth byte of 0x80 or more would be
  // shifted into the sign bit.
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// The low half comes first, matching put_u64; the caller must supply eight readable bytes.
std::uint64_t get_u64(const std::uint8_t* p) { return std::uint64_t(get_u32(p)) | std::uint64_t(get_u32(p + 4)) << 32; }

}  // namespace secure
