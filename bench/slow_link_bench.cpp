// Figures of the link on a slow network: loopback of a namespace of the
// bench's own, limited by a token bucket (800 kbit/s unless told), with
// send buffers that start at 4 MiB, as the kernel grows them under a
// loss-based congestion control. While a file goes to the simulated board,
// or a moving screen is mirrored to it, a window message is posted every
// half second; the bench prints how long each took to reach the board, the
// longest silence of the board as the link saw it (the keep-alive cuts the
// link past 15 s) and the link's resumptions.
//
//   ./scripts/in-netns.sh build/bench/slow_link_bench file [MiB] [RATE]
//   ./scripts/in-netns.sh build/bench/slow_link_bench mirror [SECONDS] [RATE] [WIDTHxHEIGHT]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "baglanti/link.h"
#include "dosya.h"
#include "log.h"
#include "random.h"
#include "secure/messages.h"
#include "support/live_board.h"
#include "support/moving_screen.h"
#include "support/netns.h"
#include "support/served_codec.h"
#include "support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// When each numbered window message was posted and when the board had it.
struct Arrivals {
  std::mutex lock;
  std::map<std::uint32_t, Clock::time_point> posted, heard;  // under lock
};

struct Figures {
  std::vector<double> latencies_ms;
  std::size_t unheard = 0;
  double longest_silence_ms = 0;
};

// Posts a numbered window message every half second and watches the board's
// silence until `done` says so.
template <typename Done>
Figures watch(baglanti::BoardLink& link, Arrivals& arrivals, Done done) {
  Figures figures;
  std::uint32_t next = 0;
  auto next_post = Clock::now();
  while (!done()) {
    auto now = Clock::now();
    if (now >= next_post) {
      secure::Bytes payload;
      secure::put_u32(payload, next);
      {
        std::lock_guard guard(arrivals.lock);
        arrivals.posted[next] = now;
      }
      baglanti::post_message(link, secure::MSG_PRESENTATION, payload);
      ++next;
      next_post = now + 500ms;
    }
    {
      std::lock_guard guard(link.last_received_lock);
      figures.longest_silence_ms = std::max(figures.longest_silence_ms, ms(now - link.last_received));
    }
    std::this_thread::sleep_for(5ms);
  }
  std::this_thread::sleep_for(3s);  // the last posts reach the board
  std::lock_guard guard(arrivals.lock);
  for (const auto& [number, at] : arrivals.posted) {
    auto heard = arrivals.heard.find(number);
    if (heard == arrivals.heard.end()) ++figures.unheard;
    else figures.latencies_ms.push_back(ms(heard->second - at));
  }
  return figures;
}

void print(const Figures& figures, const baglanti::BoardLink& link) {
  auto sorted = figures.latencies_ms;
  std::sort(sorted.begin(), sorted.end());
  auto at = [&](double share) {
    return sorted.empty() ? 0.0 : sorted[static_cast<std::size_t>(share * static_cast<double>(sorted.size() - 1))];
  };
  std::printf("window messages: %zu reached the board, %zu did not; to the board p50 %.0f ms, p95 %.0f ms, max %.0f ms\n",
              sorted.size(), figures.unheard, at(0.5), at(0.95), at(1));
  std::printf("longest silence of the board: %.0f ms (the link is cut past 15000 ms)\n", figures.longest_silence_ms);
  std::printf("resumptions of the link: %u\n", link.reconnect_count.load());
}

int run(const std::string& mode, double amount, const std::string& rate, std::uint32_t width, std::uint32_t height) {
  testing_support::NetNamespace net;
  net.ip({"link", "set", "lo", "mtu", "1500"});
  net.tc({"qdisc", "add", "dev", "lo", "root", "tbf", "rate", rate, "burst", "16kb", "latency", "400ms"});
  net.run([] { std::ofstream("/proc/sys/net/ipv4/tcp_wmem") << "4096 4194304 4194304\n"; });

  testing_support::TempDir dir;
  auto arrivals = std::make_shared<Arrivals>();
  sim::BoardConfig config;
  config.state_dir = dir.path() / "tahta";
  std::filesystem::create_directories(config.state_dir);
  config.on_received = [arrivals](const secure::Message& message) {
    if (message.kind != secure::MSG_PRESENTATION || message.payload.size() < 4) return;
    std::lock_guard guard(arrivals->lock);
    arrivals->heard[secure::get_u32(message.payload.data())] = Clock::now();
  };
  std::optional<testing_support::LiveBoard> live;
  std::string failed;
  net.run([&] {
    auto connected = testing_support::connect_live_board(config, {});
    if (connected) live = std::move(*connected);
    else failed = connected.error();
  });
  if (!live) {
    std::printf("no link to the board: %s\n", failed.c_str());
    return 1;
  }
  std::printf("link limited to %s, send buffers of 4 MiB, unsent limit %zu bytes\n", rate.c_str(),
              baglanti::kUnsentLimit);

  if (mode == "file") {
    const auto size = static_cast<std::size_t>(amount * 1024 * 1024);
    std::string bytes(size, '\0');
    random_bytes(std::span(reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size()));
    testing_support::write_file(dir.path() / "dosya.bin", bytes);
    live->board->live().set_file_folder(dir.path() / "tahta");
    auto sender = dosya::start_file_sender(live->link, {});
    auto start = Clock::now();
    dosya::enqueue_file(sender, dir.path() / "dosya.bin");
    std::vector<dosya::FileTransfer> list;
    auto figures = watch(*live->link, *arrivals, [&] {
      list = dosya::transfers_snapshot(sender);
      return list[0].status.kind == dosya::TransferStatus::Done || list[0].status.kind == dosya::TransferStatus::Failed;
    });
    double seconds = std::chrono::duration<double>(Clock::now() - start).count() - 3;
    bool whole = testing_support::read_file(dir.path() / "tahta" / "dosya.bin") == bytes;
    std::printf("file of %.1f MiB: %s%s in %.1f s (%.0f KB/s), %s\n", amount,
                list[0].status.kind == dosya::TransferStatus::Done ? "saved" : "FAILED ", list[0].status.text.c_str(),
                seconds, static_cast<double>(size) / seconds / 1000, whole ? "whole" : "NOT WHOLE");
    print(figures, *live->link);
  } else {
    testing_support::ServedCodec codec;
    auto mirroring = testing_support::mirror_moving_screen(live->link, codec, width, height);
    auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(amount));
    auto figures = watch(*live->link, *arrivals, [&] { return Clock::now() >= end; });
    auto video = live->board->received_count(secure::MSG_VIDEO_PACKET);
    std::printf("mirrored %ux%u for %.0f s: %llu packets, %.0f kbit/s reached the board, status %s\n", width, height,
                amount, static_cast<unsigned long long>(video.messages), static_cast<double>(video.bytes) * 8 / amount / 1000,
                mirroring_status(mirroring).kind == MirroringStatus::Running ? "running" : "ENDED");
    print(figures, *live->link);
  }
  testing_support::close_and_wait(live->link);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  logging::install({logging::Filter::parse("info"), false, 2});
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode != "file" && mode != "mirror") {
    std::printf("usage: slow_link_bench file [MiB] [RATE] | mirror [SECONDS] [RATE] [WIDTHxHEIGHT]\n");
    return 2;
  }
  double amount = argc > 2 ? std::atof(argv[2]) : (mode == "file" ? 4 : 60);
  std::string rate = argc > 3 ? argv[3] : (mode == "file" ? "800kbit" : "2mbit");
  unsigned width = 1280, height = 720;
  if (argc > 4) std::sscanf(argv[4], "%ux%u", &width, &height);
  return run(mode, amount, rate, width, height);
}
