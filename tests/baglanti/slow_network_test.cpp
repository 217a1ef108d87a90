// The live link on a slow classroom network: loopback of a namespace of the
// test's own, limited to 800 kbit/s, with the simulated board on it.
//
// This is a long test (some 85 s: 8 MiB at about 100 KB/s) and it has to be:
// only a transfer that long, under the link's real time-outs, lets data
// queue in the socket for longer than the board's silence limit, which is
// what cut the link. It has an executable of its own so that ctest can start
// it first (tests/CMakeLists.txt).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "baglanti/link.h"
#include "dosya.h"
#include "log.h"
#include "random.h"
#include "support/eventually.h"
#include "support/live_board.h"
#include "support/netns.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using dosya::TransferStatus;
using testing_support::eventually;

constexpr std::size_t kFileSize = 8u << 20;

std::string random_text(std::size_t size) {
  std::string out(size, '\0');
  random_bytes(std::span(reinterpret_cast<std::uint8_t*>(out.data()), out.size()));
  return out;
}

TEST(SlowNetwork, ALargeFileReachesTheBoardWholeAndTheLinkIsNeverCut) {
  testing_support::NetNamespace net;
  // A crowded 2.4 GHz network: 800 kbit/s, shared by both directions on loopback.
  net.ip({"link", "set", "lo", "mtu", "1500"});
  net.tc({"qdisc", "add", "dev", "lo", "root", "tbf", "rate", "800kbit", "burst", "16kb", "latency", "400ms"});
  // Send buffers of the size the kernel grows them to under a loss-based
  // congestion control (the common one), which a namespace may not choose:
  // they start at it here.
  net.run([] { std::ofstream("/proc/sys/net/ipv4/tcp_wmem") << "4096 4194304 4194304\n"; });
  std::string wmem;
  net.run([&] { wmem = testing_support::read_file("/proc/sys/net/ipv4/tcp_wmem"); });
  ASSERT_EQ(wmem, "4096\t4194304\t4194304\n");
  logging::ScopedCapture log(logging::Level::info);

  testing_support::TempDir dir;
  const auto board_folder = dir.path() / "tahta";
  std::filesystem::create_directories(board_folder);
  const std::string bytes = random_text(kFileSize);
  testing_support::write_file(dir.path() / "ders.mp4", bytes);

  // The link's own rhythm and time-outs: 2 s keep-alive, 15 s silence, 5 s writes.
  testing_support::LiveBoard live;
  std::string failed;
  net.run([&] {
    auto connected = testing_support::connect_live_board({}, {});
    if (connected) live = std::move(*connected);
    else failed = connected.error();
  });
  ASSERT_TRUE(live.link) << failed;
  live.board->live().set_file_folder(board_folder);

  {
    auto sender = dosya::start_file_sender(live.link, {});
    dosya::enqueue_file(sender, dir.path() / "ders.mp4");
    std::vector<dosya::FileTransfer> list;
    // Far beyond the transfer's own time at this rate.
    ASSERT_TRUE(eventually(
        [&] {
          list = dosya::transfers_snapshot(sender);
          return list.size() == 1 && (list[0].status.kind == TransferStatus::Done ||
                                      list[0].status.kind == TransferStatus::Failed);
        },
        300s))
        << "sent " << list.at(0).sent << " of " << kFileSize;
    EXPECT_EQ(list[0].status.kind, TransferStatus::Done) << list[0].status.text << "\n" << log.joined();
  }

  const std::string saved = testing_support::read_file(board_folder / "ders.mp4");
  EXPECT_TRUE(saved == bytes) << "the board saved " << saved.size() << " bytes, not the file's " << bytes.size();
  EXPECT_EQ(live.link->reconnect_count.load(), 0u);
  EXPECT_EQ(live.board->live().links_started(), 1) << "the connection was made again";
  EXPECT_FALSE(log.contains("haber yok"));
  EXPECT_FALSE(log.contains("Bağlantı koptu"));
  EXPECT_FALSE(log.contains("Gönderilemedi"));
  EXPECT_TRUE(testing_support::close_and_wait(live.link));
}

}  // namespace
