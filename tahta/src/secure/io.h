// Byte streams under the frame code: socket handles, a buffered reader and a
// write-all, so the same frame code runs over TCP and over socketpairs.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace secure {

using Bytes = std::vector<std::uint8_t>;

enum class IoErrorKind { unexpected_eof, timed_out, invalid_data, other };

// A failed read or write; `text` is what the user may see inside a longer message.
struct IoError {
  IoErrorKind kind = IoErrorKind::other;
  std::string text;
};

template <typename T = void>
using IoResult = std::expected<T, IoError>;

// The error of the last failed system call (from errno).
IoError system_error();

// An IPv4 or IPv6 address with a port.
struct SocketAddress {
  bool is_ipv6 = false;
  std::array<std::uint8_t, 16> bytes{};  // IPv4 in the first 4 bytes, network order
  std::uint16_t port = 0;

  static SocketAddress ipv4(std::array<std::uint8_t, 4> address, std::uint16_t port);
  // "127.0.0.1", "::1"; nothing for any other text.
  static std::expected<SocketAddress, std::string> parse(const std::string& ip, std::uint16_t port);
  std::string ip_text() const;
  std::string to_string() const;  // "127.0.0.1:47800", "[::1]:47800"
  friend bool operator==(const SocketAddress&, const SocketAddress&) = default;
};

// One owned file descriptor of a socket; closed when dropped.
class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) : fd_(fd) {}
  Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Socket& operator=(Socket&& other) noexcept;
  ~Socket();
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  int fd() const { return fd_; }
  bool is_open() const { return fd_ >= 0; }
  void close();

  // A second descriptor of the same socket: options and shutdowns are shared.
  IoResult<Socket> duplicate() const;
  // Ends the connection both ways for every descriptor of it; a read blocked
  // on another thread returns at once. Errors are ignored. Safe to call from
  // another thread while the descriptor stays open.
  void shutdown_both() const;

  IoResult<> set_read_timeout(std::chrono::milliseconds timeout) const;
  IoResult<> set_write_timeout(std::chrono::milliseconds timeout) const;
  IoResult<> set_no_delay() const;
  // At most `bytes` wait unsent in the socket behind a write (a TCP socket);
  // what comes next goes out within the time the link takes to send them.
  IoResult<> set_unsent_limit(std::size_t bytes) const;

 private:
  int fd_ = -1;
};

// A TCP connection to `address`, given up after `timeout`.
IoResult<Socket> tcp_connect(const SocketAddress& address, std::chrono::milliseconds timeout);
// The same in two steps, so that another thread can hold the socket while it
// connects (its shutdown_both ends a connect in progress at once): a
// non-blocking socket for `address`, then the connection, after which the
// socket blocks.
IoResult<Socket> tcp_socket(const SocketAddress& address);
IoResult<> tcp_connect(const Socket& socket, const SocketAddress& address, std::chrono::milliseconds timeout);

// A listening TCP socket on `address` (port 0: the system picks).
IoResult<Socket> tcp_listen(const SocketAddress& address, int backlog = 16);
IoResult<std::uint16_t> local_port(const Socket& socket);

// A connected pair of stream sockets (AF_UNIX), for tests and benches.
IoResult<std::pair<Socket, Socket>> socket_pair();

// Where frames are read from.
class ByteReader {
 public:
  virtual ~ByteReader() = default;
  // Fills `out` completely or fails; an end of stream before that is unexpected_eof.
  virtual IoResult<> read_exact(std::span<std::uint8_t> out) = 0;
};

// How often a write that waits for the peer looks at its cancel flag.
inline constexpr std::chrono::milliseconds kCancelPoll{5};

// Where frames are written to.
class ByteWriter {
 public:
  virtual ~ByteWriter() = default;
  // Writes every byte or fails.
  virtual IoResult<> write_all(std::span<const std::uint8_t> bytes) = 0;
  // As write_all, but a wait for the peer to take more gives way to
  // `cancel`: returns how many bytes went out, all of them unless it gave
  // way. A writer that never waits writes everything.
  virtual IoResult<std::size_t> write_unless(std::span<const std::uint8_t> bytes, const std::atomic<bool>& cancel) {
    (void)cancel;
    if (auto written = write_all(bytes); !written) return std::unexpected(written.error());
    return bytes.size();
  }
  // Ends the connection under the writer both ways, if there is one.
  virtual void shutdown_both() {}
};

// A reader of `kCapacity` bytes over its own socket descriptor.
class BufferedReader final : public ByteReader {
 public:
  static constexpr std::size_t kCapacity = 65536;
  explicit BufferedReader(Socket socket);
  IoResult<> read_exact(std::span<std::uint8_t> out) override;
  const Socket& socket() const { return socket_; }

 private:
  IoResult<std::size_t> receive(std::uint8_t* into, std::size_t size);

  Socket socket_;
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::size_t start_ = 0, end_ = 0;
};

// Writes to its own socket descriptor; each write_all repeats the system
// write until every byte is out (no SIGPIPE on a closed peer), never
// leaving more than the socket's unsent limit waiting in it.
class SocketStream final : public ByteWriter {
 public:
  explicit SocketStream(Socket socket) : socket_(std::move(socket)) {}
  IoResult<> write_all(std::span<const std::uint8_t> bytes) override;
  // While the socket takes nothing more, the flag is looked at every kCancelPoll.
  IoResult<std::size_t> write_unless(std::span<const std::uint8_t> bytes, const std::atomic<bool>& cancel) override;
  void shutdown_both() override { socket_.shutdown_both(); }
  const Socket& socket() const { return socket_; }

 private:
  IoResult<std::size_t> write(std::span<const std::uint8_t> bytes, const std::atomic<bool>* cancel);

  Socket socket_;
};

// Little-endian integers in and out of byte buffers.
void put_u16(Bytes& out, std::uint16_t value);
void put_u32(Bytes& out, std::uint32_t value);
void put_u64(Bytes& out, std::uint64_t value);
std::uint16_t get_u16(const std::uint8_t* p);
std::uint32_t get_u32(const std::uint8_t* p);
std::uint64_t get_u64(const std::uint8_t* p);

}  // namespace secure
