// A small HTTP/1.1 server on loopback that answers each path as the test says:
// a status with a body, a body broken off half way, or no answer at all.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

class HttpServer {
 public:
  enum class Kind {
    answer,    // the status and the whole body
    cut_body,  // a full Content-Length, half the body, then the connection closes
    silent,    // reads the request and never answers
  };
  struct Reply {
    Kind kind = Kind::answer;
    int status = 200;
    std::string body;
    std::chrono::milliseconds delay{0};  // a slow server: the answer starts this long after the request
  };

  // Listens on 127.0.0.1 at a free port; unknown paths get 404.
  HttpServer();
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  void serve(const std::string& path, Reply reply);
  // "http://127.0.0.1:PORT/"
  std::string base_address() const;
  // The head of every request received, as sent.
  std::vector<std::string> requests() const;

 private:
  void run();
  void answer(int fd);

  int listener_ = -1;
  int wake_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  std::map<std::string, Reply> replies_;
  std::vector<std::string> requests_;
  std::vector<int> held_;  // silent connections, closed at the end
  std::thread thread_;
};

// A loopback address on which nothing accepts: connecting is refused.
class RefusingPort {
 public:
  RefusingPort();
  ~RefusingPort();
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  std::string base_address() const;

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace testing_support
