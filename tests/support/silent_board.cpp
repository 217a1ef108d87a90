#include "support/silent_board.h"

#include <poll.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

namespace testing_support {

SilentBoard::SilentBoard() {
  auto listener = secure::tcp_listen(secure::SocketAddress::ipv4({127, 0, 0, 1}, 0));
  EXPECT_TRUE(listener) << listener.error().text;
  if (!listener) return;
  listener_ = std::move(*listener);
  auto port = secure::local_port(listener_);
  address_ = secure::SocketAddress::ipv4({127, 0, 0, 1}, port ? *port : 0);
}

void SilentBoard::take_waiting() {
  for (;;) {
    pollfd waiting{listener_.fd(), POLLIN, 0};
    if (::poll(&waiting, 1, 0) <= 0) return;
    int fd = ::accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;
    connections_.push_back({secure::Socket(fd), false});
  }
}

int SilentBoard::taken() {
  take_waiting();
  return static_cast<int>(connections_.size());
}

bool SilentBoard::all_ended() {
  take_waiting();
  for (Connection& connection : connections_) {
    char drop[4096];
    ssize_t n;
    while ((n = ::recv(connection.socket.fd(), drop, sizeof drop, 0)) > 0) {
    }
    // The end of the stream, or a reset; "nothing yet" is EAGAIN.
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) connection.ended = true;
    if (!connection.ended) return false;
  }
  return true;
}

}  // namespace testing_support
