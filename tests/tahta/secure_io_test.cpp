/*
 * Drives the socket layer over connected socket pairs, so that a test holds both ends. One end is
 * moved into a BufferedReader or SocketStream while the other stays silent, sends, shuts down or
 * closes, and the test checks the error or the exact bytes that come out. Calls that may block run
 * on a second thread, which is joined before the test judges their result. Address parsing is
 * tested at the end and needs no socket.
 */
#include "secure/io.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/thread.h"
#include "support/eventually.h"
#include "support/threads.h"

namespace {

using secure::IoErrorKind;

struct Pair {
  secure::Socket left, right;
};

// ASSERT_ macros return without a value, so a helper that returns a Pair has to use EXPECT_.
Pair pair() {
  auto made = secure::socket_pair();
  EXPECT_TRUE(made);
  return {std::move(made->first), std::move(made->second)};
}

TEST(SocketIo, ReadTimeOutIsReportedAsSuch) {
  // left stays open and silent: if it were closed, the read would meet the end of the stream, not
  // the timeout.
  auto [left, right] = pair();
  ASSERT_TRUE(right.set_read_timeout(std::chrono::milliseconds(20)));
  secure::BufferedReader reader(std::move(right));
  std::uint8_t byte;
  auto got = reader.read_exact(std::span(&byte, 1));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, IoErrorKind::timed_out);
  EXPECT_EQ(got.error().text, "zaman aşımı");
}

TEST(SocketIo, ShutdownFromAnotherThreadEndsABlockedRead) {
  auto [left, right] = pair();
  auto reading = right.duplicate();
  ASSERT_TRUE(reading);
  secure::BufferedReader reader(std::move(*reading));
  secure::IoResult<> got;
  std::thread blocked([&] {
    std::uint8_t byte;
    got = reader.read_exact(std::span(&byte, 1));
  });
  // No need to wait until the thread is blocked: a read that starts after the shutdown meets the
  // end of the stream too.
  right.shutdown_both();  // through the other handle of the same socket
  blocked.join();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, IoErrorKind::unexpected_eof);
}

TEST(SocketIo, WritingToAClosedPeerFailsWithoutASignal) {
  auto [left, right] = pair();
  right.close();
  secure::SocketStream stream(std::move(left));
  // An unhandled SIGPIPE would end the whole test process, so getting past this call is part of
  // the check.
  auto got = stream.write_all(secure::Bytes(100000, 1));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text, "bağlantı karşı taraftan koparıldı");
}

// A write with a cancel flag gives way only where it would wait for the
// peer: what the socket takes at once goes out, and the count says where the
// rest begins.
TEST(SocketIo, AWriteThatWouldWaitGivesWayToItsFlag) {
  using namespace std::chrono_literals;
  auto [left, right] = pair();
  ASSERT_TRUE(left.set_write_timeout(30s));  // a plain write_all would wait that long
  secure::SocketStream stream(std::move(left));
  secure::Bytes sent(8 << 20);
  // i * 13 alone repeats every 256 bytes; i / 4096 adds one per 4096-byte block, so byte 0 is 0
  // and byte 4096 is 1, and a lost or doubled block shows.
  for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<std::uint8_t>(i * 13 + i / 4096);

  std::atomic<bool> cancel{true};
  auto small = stream.write_unless(std::span(sent).first(1000), cancel);
  ASSERT_TRUE(small);
  EXPECT_EQ(*small, 1000u) << "nothing to wait for: all of it";
  auto first = stream.write_unless(std::span(sent).subspan(1000), cancel);
  ASSERT_TRUE(first);
  EXPECT_GT(*first, 0u) << "what the socket took at once";
  EXPECT_LT(*first, sent.size() - 1000) << "no wait for the rest";
  std::size_t done = 1000 + *first;

  // A write that waits, then the flag.
  cancel = false;
  secure::IoResult<std::size_t> second;
  std::thread waiting([&] {
    platform::set_current_thread_name("bekleyen-yazan");
    second = stream.write_unless(std::span(sent).subspan(done), cancel);
  });
  // The flag may only be set once the thread, found by its name, is seen waiting; set earlier, it
  // would repeat the case above.
  ASSERT_TRUE(testing_support::eventually([] { return testing_support::thread_waits_to_write("bekleyen-yazan"); }));
  cancel = true;
  waiting.join();
  ASSERT_TRUE(second);
  EXPECT_LT(*second, sent.size() - done);
  done += *second;

  // Exactly those bytes, in order: nothing lost, nothing twice.
  secure::BufferedReader reader(std::move(right));
  secure::Bytes got(done);
  ASSERT_TRUE(reader.read_exact(got));
  EXPECT_TRUE(std::equal(got.begin(), got.end(), sent.begin()));
}

TEST(SocketIo, BufferedReaderHandsOutBytesInOrderAcrossItsBuffer) {
  auto [left, right] = pair();
  secure::Bytes sent(300000);
  for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<std::uint8_t>(i * 7);
  // Writing and reading run side by side, because the socket may not hold all 300,000 bytes at
  // once.
  std::thread writer([&, stream = secure::SocketStream(std::move(left))]() mutable {
    EXPECT_TRUE(stream.write_all(sent));
  });
  secure::BufferedReader reader(std::move(right));
  secure::Bytes got;
  // Reads of odd sizes, some below and some above the buffer's 65,536 bytes.
  for (std::size_t size : {1u, 4u, 70000u, 3u, 65536u, 100u, 164356u}) {
    // The seven sizes add up to exactly 300,000, so the last read ends at the last byte sent.
    secure::Bytes chunk(size);
    ASSERT_TRUE(reader.read_exact(chunk));
    got.insert(got.end(), chunk.begin(), chunk.end());
  }
  writer.join();
  EXPECT_EQ(got, sent);
}

TEST(SocketAddress, ParsesAndPrintsBothFamilies) {
  auto v4 = secure::SocketAddress::parse("192.168.137.1", 47800);
  ASSERT_TRUE(v4);
  EXPECT_EQ(v4->to_string(), "192.168.137.1:47800");
  EXPECT_EQ(*v4, secure::SocketAddress::ipv4({192, 168, 137, 1}, 47800));
  auto v6 = secure::SocketAddress::parse("::1", 5);
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->to_string(), "[::1]:5");
  // The port is an argument of its own, so an address with ":80" in its text is refused like the
  // malformed ones.
  for (const char* bad : {"", "tahta", "1.2.3", "256.1.1.1", "1.2.3.4:80"})
    EXPECT_FALSE(secure::SocketAddress::parse(bad, 1)) << bad;
}

}  // namespace
