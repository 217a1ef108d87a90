/*
 * Accepts loopback connections on one background thread and answers them in turn, each with the
 * reply stored for its path. The test's thread stores replies and reads the recorded requests
 * under a mutex; the sockets belong to the server thread until the destructor has joined it. A
 * pipe wakes that thread for shutdown. A second class only holds a port, without listening on it.
 */
#include "support/http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace testing_support {
namespace {

// A TCP socket bound to 127.0.0.1 at a port the system picks.
int bound_loopback_socket(std::uint16_t& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  // The zeroed address asks for port 0, so getsockname has to follow the bind to learn which port
  // the system gave.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    ::close(fd);
    throw std::runtime_error("bind failed");
  }
  port = ntohs(address.sin_port);
  return fd;
}

std::string loopback_base(std::uint16_t port) { return "http://127.0.0.1:" + std::to_string(port) + "/"; }

void send_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a client that has hung up into an error return; otherwise
    // SIGPIPE would end the test program. The rest of the bytes is then dropped without a report.
    ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

std::string reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

}  // namespace

HttpServer::HttpServer() {
  listener_ = bound_loopback_socket(port_);
  if (::listen(listener_, 16) != 0 || ::pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("listen failed");
  // Started last, since run() uses the listener and the pipe at once.
  thread_ = std::thread([this] { run(); });
}

HttpServer::~HttpServer() {
  // This byte is never read, so the pipe stays readable: it ends a reply's delay in answer() and
  // then the next poll in run() as well.
  char byte = 0;
  (void)!::write(wake_[1], &byte, 1);
  thread_.join();
  for (int fd : held_) ::close(fd);
  ::close(listener_);
  ::close(wake_[0]);
  ::close(wake_[1]);
}

void HttpServer::serve(const std::string& path, Reply reply) {
  std::lock_guard lock(mutex_);
  replies_[path] = std::move(reply);
}

std::string HttpServer::base_address() const { return loopback_base(port_); }

std::vector<std::string> HttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void HttpServer::run() {
  for (;;) {
    pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Looked at before the listener, so shutdown goes ahead even when clients are waiting.
    if (fds[1].revents) return;
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) answer(fd);
  }
}

void HttpServer::answer(int fd) {
  // Reads the request head; a client that sends nothing for long is dropped.
  std::string head;
  while (head.find("\r\n\r\n") == std::string::npos) {
    pollfd in{fd, POLLIN, 0};
    if (::poll(&in, 1, 30'000) <= 0) break;
    char buffer[4096];
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    head.append(buffer, static_cast<std::size_t>(n));
  }
  std::string path;
  if (auto first_space = head.find(' '); first_space != std::string::npos) {
    auto second_space = head.find(' ', first_space + 1);
    // In "GET /a HTTP/1.1" the spaces stand at 3 and 6, which gives substr(4, 2), "/a". Paths
    // given to serve() therefore need their leading slash.
    path = head.substr(first_space + 1, second_space - first_space - 1);
  }
  Reply reply{Kind::answer, 404, "yok"};
  {
    // The reply is copied under the lock, so serve() may replace it during the delay or the send.
    std::lock_guard lock(mutex_);
    requests_.push_back(head);
    if (auto found = replies_.find(path); found != replies_.end()) reply = found->second;
    if (reply.kind == Kind::silent) {
      // Closing the socket here would end the client's wait; kept open, it leaves the client
      // without an answer.
      held_.push_back(fd);
      return;
    }
  }
  if (reply.delay.count() > 0) {
    // Cut short when the server is shut down.
    pollfd wake{wake_[0], POLLIN, 0};
    (void)::poll(&wake, 1, static_cast<int>(reply.delay.count()));
  }
  // Content-Length counts the whole body even for cut_body: "abcde" announces 5 bytes and sends 5
  // / 2 = 2.
  std::string response = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) +
                         "\r\nContent-Length: " + std::to_string(reply.body.size()) +
                         "\r\nConnection: close\r\n\r\n";
  response += reply.kind == Kind::cut_body ? reply.body.substr(0, reply.body.size() / 2) : reply.body;
  send_all(fd, response);
  ::shutdown(fd, SHUT_WR);
  ::close(fd);
}

RefusingPort::RefusingPort() { fd_ = bound_loopback_socket(port_); }  // bound, never listening

RefusingPort::~RefusingPort() { ::close(fd_); }

std::string RefusingPort::base_address() const { return loopback_base(port_); }

}  // namespace testing_support
