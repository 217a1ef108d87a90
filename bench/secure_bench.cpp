// Figures of the encrypted channel: 64 KiB frames through a socketpair and
// the cost of one key exchange per side.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "secure/frames.h"
#include "secure/frames_internal.h"
#include "secure/spake2.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Swallows what is written.
class NullWriter final : public secure::ByteWriter {
 public:
  // Reports success without touching the bytes, so a sender on top of it is timed for its own work
  // alone.
  secure::IoResult<> write_all(std::span<const std::uint8_t>) override { return {}; }
};

// Hands out the same frames over and over.
class RepeatReader final : public secure::ByteReader {
 public:
  explicit RepeatReader(secure::Bytes frames) : frames_(std::move(frames)) {}
  secure::IoResult<> read_exact(std::span<std::uint8_t> out) override {
    // Copies piece by piece and goes back to the start at the end of the data, so a request may
    // cross the seam. With 100 bytes held and the position at 90, a read of 30 takes 10 and then
    // 20. The data must not be empty, or the loop would make no progress.
    for (std::size_t done = 0; done < out.size();) {
      if (at_ == frames_.size()) at_ = 0;
      std::size_t take = std::min(out.size() - done, frames_.size() - at_);
      std::memcpy(out.data() + done, frames_.data() + at_, take);
      done += take;
      at_ += take;
    }
    return {};
  }

 private:
  secure::Bytes frames_;
  std::size_t at_ = 0;
};

constexpr std::size_t kFrame = 65536;
constexpr int kFrames = 2048;  // 128 MiB a run
constexpr int kRuns = 5;       // the best run counts: the machine may be shared

// AES-256-GCM over 16 KiB blocks in memory, as `openssl speed -evp` measures it.
double gcm_baseline() {
  secure::Secret32 key;
  secure::GcmCipher cipher(key);
  secure::Bytes block(16384, 0x33);
  std::array<std::uint8_t, 16> tag{};
  secure::internal::Nonce nonce{};
  auto start = Clock::now();
  constexpr int kBlocks = 8192;
  for (int i = 0; i < kBlocks; ++i) {
    nonce[11] = static_cast<std::uint8_t>(i);
    // Source and destination are the same block, so it is sealed in place and no second buffer
    // weighs on the memory figure.
    secure::internal::gcm_seal(cipher, nonce, {{block, block.data()}}, tag);
  }
  // 8192 blocks of 16384 bytes are 134217728 bytes, as much as one channel run. MB means 10^6
  // bytes here: 0.1 s would give 1342 MB/s.
  return kBlocks * double(block.size()) / seconds_since(start) / 1e6;
}

double end_to_end() {
  auto pair = secure::socket_pair();
  if (!pair) return 0;
  auto [left, right] = std::move(*pair);
  secure::Secret32 key;
  // Both ends are built from this one key, and anew in each run, so their frame counters start out
  // in step.
  key.bytes.fill(0x5a);
  secure::SecureSender sender(key, std::make_unique<secure::SocketStream>(std::move(left)));
  secure::SecureReceiver receiver(key);
  secure::BufferedReader reader(std::move(right));
  const secure::Bytes payload(kFrame, 0x11);

  auto start = Clock::now();
  // Writing needs a thread of its own: the socket buffers hold far less than 128 MiB, and a single
  // thread would block in a write with no one reading.
  std::thread writer([&] {
    for (int i = 0; i < kFrames; ++i)
      if (!secure::send_secure_frame(sender, 17, payload)) return;
  });
  for (int i = 0; i < kFrames; ++i)
    if (!secure::read_secure_frame(receiver, reader)) break;
  // Joined before the clock is read and before the sender it refers to goes away. The two sides
  // work at the same time, so the slower one largely sets the figure.
  writer.join();
  return kFrames * double(kFrame) / seconds_since(start) / 1e6;
}

void one_side_only() {
  secure::Secret32 key;
  secure::SecureSender sender(key, std::make_unique<NullWriter>());
  const secure::Bytes payload(kFrame, 0x22);
  auto start = Clock::now();
  for (int i = 0; i < kFrames; ++i) (void)secure::send_secure_frame(sender, 17, payload);
  std::printf("64 KiB frames, encrypt only (into nothing):                   %.0f MB/s\n",
              kFrames * double(kFrame) / seconds_since(start) / 1e6);

  // One real frame, read again and again with a fresh receiver each time
  // (its counter must stay at 0 to verify).
  class OneFrame final : public secure::ByteWriter {
   public:
    secure::Bytes bytes;
    secure::IoResult<> write_all(std::span<const std::uint8_t> b) override {
      // Replaces what was held before, so this relies on the frame arriving in a single write.
      bytes.assign(b.begin(), b.end());
      return {};
    }
  };
  auto capture = std::make_unique<OneFrame>();
  // Taken before the writer is moved into the sender, which owns it from then on. The pointer
  // stays good as long as `one` lives.
  OneFrame* frame = capture.get();
  secure::SecureSender one(key, std::move(capture));
  (void)secure::send_secure_frame(one, 17, payload);
  RepeatReader reader(frame->bytes);
  int failures = 0;
  start = Clock::now();
  // A quarter of the frames, 512 or 32 MiB. Setting up a new receiver is part of each round's
  // time.
  for (int i = 0; i < kFrames / 4; ++i) {
    secure::SecureReceiver receiver(key);
    // Failures are counted and shown beside the figure, since a frame that is rejected would make
    // the speed meaningless.
    if (!secure::read_secure_frame(receiver, reader)) ++failures;
  }
  std::printf("64 KiB frames, read+decrypt only (from memory):               %.0f MB/s%s\n",
              kFrames / 4 * double(kFrame) / seconds_since(start) / 1e6, failures ? " (FAILURES)" : "");
}

void key_exchange() {
  const std::uint8_t password[] = {'1', '2', '3', '4', '5', '6'};
  constexpr int kRounds = 500;
  double pc_seconds = 0, board_seconds = 0;
  // Both sides run in turn on this thread, and the time stamps split the work: t0 to t1 and t2 to
  // t3 belong to the PC, t1 to t2 and t3 to t4 to the board.
  for (int i = 0; i < kRounds; ++i) {
    auto t0 = Clock::now();
    auto pc = secure::spake2_start(secure::kRolePc, password);
    auto t1 = Clock::now();
    auto board = secure::spake2_start(secure::kRoleBoard, password);
    auto t2 = Clock::now();
    // Finishing takes the other side's message, so both starts must come first.
    auto pc_keys = secure::spake2_finish(pc, board.message);
    auto t3 = Clock::now();
    auto board_keys = secure::spake2_finish(board, pc.message);
    auto t4 = Clock::now();
    // Checked after the last time stamp, so it costs neither side. It proves that the two sides
    // agree on the keys and the rounds did real work.
    bool ok = pc_keys && board_keys && secure::check_confirmation(*pc_keys, board_keys->own_confirmation.bytes);
    if (!ok) std::printf("exchange failed\n");
    pc_seconds += std::chrono::duration<double>((t1 - t0) + (t3 - t2)).count();
    board_seconds += std::chrono::duration<double>((t2 - t1) + (t4 - t3)).count();
  }
  std::printf("key exchange, start+finish: PC side %.0f us, board side %.0f us\n", pc_seconds / kRounds * 1e6,
              board_seconds / kRounds * 1e6);
}

}  // namespace

int main() {
  double baseline = 0, channel = 0;
  for (int run = 0; run < kRuns; ++run) {
    // The two measurements alternate within a run, so a busy spell on the machine tends to hit
    // both and the ratio printed below suffers less.
    baseline = std::max(baseline, gcm_baseline());
    channel = std::max(channel, end_to_end());
  }
  std::printf("AES-256-GCM, 16 KiB blocks in memory (as openssl speed):      %.0f MB/s\n", baseline);
  std::printf("64 KiB frames, encrypt+write -> read+decrypt over a socketpair: %.0f MB/s (%.2f of the above)\n",
              channel, channel / baseline);
  one_side_only();
  key_exchange();
}
