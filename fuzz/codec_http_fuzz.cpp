// The codec download against a loopback server that answers with the input
// as the whole HTTP response: status line, headers and body of any shape.
// The download may fail, never crash, and never keeps what fails the digest.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "codec.h"
#include "fuzz_support.h"

namespace {

struct Server {
  // Listener and port are set before the serving thread starts and stay unchanged afterwards, so
  // only the response needs the lock.
  int listener = -1;
  std::uint16_t port = 0;
  std::mutex lock;
  std::vector<std::uint8_t> response;  // under lock
};

Server& server() {
  // Built once, on the first call, and never freed: the detached thread goes on using it until the
  // process ends.
  static Server* s = [] {
    auto* made = new Server;
    made->listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port was left at zero, so the system picks a free one, and getsockname() below reads
    // back which.
    if (::bind(made->listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(made->listener, 16) != 0)
      fuzzing::fail("no loopback listener");
    socklen_t size = sizeof address;
    ::getsockname(made->listener, reinterpret_cast<sockaddr*>(&address), &size);
    made->port = ntohs(address.sin_port);
    std::thread([made] {
      for (;;) {
        int client = ::accept4(made->listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        char request[4096];
        (void)::recv(client, request, sizeof request, 0);  // one GET; its bytes do not matter
        std::vector<std::uint8_t> answer;
        {
          // Copied under the lock and sent after releasing it, so a slow client cannot hold up the
          // next input.
          std::lock_guard guard(made->lock);
          answer = made->response;
        }
        std::size_t sent = 0;
        while (sent < answer.size()) {
          // A send may take only part of the answer, hence the loop. MSG_NOSIGNAL turns a client
          // that hung up early into an error return instead of a SIGPIPE that would end the
          // process.
          ssize_t n = ::send(client, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
          if (n <= 0) break;
          sent += static_cast<std::size_t>(n);
        }
        ::close(client);
      }
    }).detach();
    return made;
  }();
  return *s;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzing::use_private_home("codec");
  server();
  return 0;
}

// The response is stored before the download starts, so the server answers with this input.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Server& s = server();
  {
    std::lock_guard guard(s.lock);
    s.response.assign(data, data + size);
  }
  CodecSource source;
  source.file_name = "kodlayici.so";
  source.digest = std::string(64, '0');  // nothing matches it
  source.base_address = "http://127.0.0.1:" + std::to_string(s.port) + "/";
  // Keeps an answer that stalls the client from holding up the run for long.
  source.connect_timeout = std::chrono::milliseconds(2000);
  source.overall_timeout = std::chrono::milliseconds(2000);
  // The same folder that use_private_home("codec") created for this process id.
  auto target = std::filesystem::temp_directory_path() / ("vedovizi-fuzz-codec-" + std::to_string(::getpid())) / "kodlayici.so";
  auto done = download_codec(target, source);
  fuzzing::check(!done.has_value(), "an unverified library was accepted");
  fuzzing::check(!std::filesystem::exists(target), "an unverified library was kept");
  return 0;
}
