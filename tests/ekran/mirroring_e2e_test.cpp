// A changing screen of an Xvfb display mirrored through the real capture,
// OpenH264 (fetched through the provisioning seam) and the encrypted link to
// the simulated board, which keeps the stream; an outside decoder (ffmpeg)
// then reads what the board kept.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>

#include "ekran/capture.h"
#include "ekran/mirroring.h"
#include "ekran/scale.h"
#include "log.h"
#include "received_media.h"
#include "secure/messages.h"
#include "support/eventually.h"
#include "support/live_board.h"
#include "support/run_program.h"
#include "support/served_codec.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using testing_support::eventually;

// The desktop is larger than the board's 1920 x 1080, so the picture is scaled.
constexpr int desktop_width = 1920, desktop_height = 1200;
constexpr std::uint32_t out_width = 1728, out_height = 1080;
constexpr int changes = 12;

// Smooth colour ramps with a few hard edges: what a slide looks like.
Bytes test_pattern() {
  Bytes out(std::size_t{desktop_width} * desktop_height * 4);
  for (int y = 0; y < desktop_height; ++y)
    for (int x = 0; x < desktop_width; ++x) {
      std::uint8_t* p = &out[(std::size_t(y) * desktop_width + x) * 4];
      int band = x / 240;
      p[0] = static_cast<std::uint8_t>((band * 37 + y / 5) % 256);
      p[1] = static_cast<std::uint8_t>(x * 255 / desktop_width);
      p[2] = static_cast<std::uint8_t>(y * 255 / desktop_height);
      p[3] = 0;
    }
  return out;
}

Bytes solid_block(int side, std::uint8_t value) {
  Bytes out(std::size_t(side) * side * 4, value);
  return out;
}

std::size_t packets_received(const sim::Board& board) {
  auto all = board.received();
  return static_cast<std::size_t>(
      std::count_if(all.begin(), all.end(), [](auto& m) { return m.kind == secure::MSG_VIDEO_PACKET; }));
}

class MirroringEndToEnd : public testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists("/usr/bin/ffmpeg") || !std::filesystem::exists("/usr/bin/ffprobe"))
      GTEST_SKIP() << "ffmpeg is not installed (scripts/install-deps.sh)";
    auto started = testing_support::Xvfb::start({desktop_width, desktop_height, 24});
    ASSERT_TRUE(started) << started.error().text;
    x = std::move(*started);
    sim::BoardConfig config;
    config.state_dir = board_dir.path();
    auto connected = testing_support::connect_live_board(config, {});
    ASSERT_TRUE(connected) << connected.error();
    live = std::move(*connected);
  }
  void TearDown() override {
    handle.reset();
    EXPECT_TRUE(testing_support::close_and_wait(live.link));
  }

  logging::ScopedCapture log;
  testing_support::ServedCodec codec;
  testing_support::TempDir board_dir;
  std::unique_ptr<testing_support::Xvfb> x;
  testing_support::LiveBoard live;
  std::optional<MirroringHandle> handle;
};

TEST_F(MirroringEndToEnd, TheBoardKeepsADecodableStreamOfTheScreen) {
  const Bytes pattern = test_pattern();
  x->put_image(0, 0, desktop_width, desktop_height, pattern);
  x->move_pointer(desktop_width - 1, desktop_height - 1);  // out of the way
  auto monitors = list_monitors();
  ASSERT_FALSE(monitors.empty());

  MirroringOptions options;
  options.codec = codec.source();  // not installed yet: the worker fetches it
  const auto started = std::chrono::steady_clock::now();
  handle.emplace(start_mirroring_worker(live.link, monitors[0], std::make_shared<SharedScreenRect>(), {}, options));
  ASSERT_TRUE(eventually([&] { return packets_received(*live.board) >= 1; }, std::chrono::seconds(120)));
  EXPECT_EQ(mirroring_status(*handle).kind, MirroringStatus::Running);
  EXPECT_EQ(mirroring_encoder_name(*handle), "İşlemci (OpenH264)");
  EXPECT_TRUE(log.contains("Yansıtma: Ekran 1 1920x1200 -> 1728x1080, İşlemci (OpenH264)"));

  // A block moving across the screen; each step waits for its picture.
  for (int i = 0; i < changes; ++i) {
    auto before = packets_received(*live.board);
    x->put_image(100 + i * 90, 400, 64, 64, solid_block(64, static_cast<std::uint8_t>(40 + i * 15)));
    ASSERT_TRUE(eventually([&] { return packets_received(*live.board) > before; })) << "change " << i;
  }
  // Back to the pattern alone. The server may draw so large a picture in
  // parts, so the board asks for a key frame once it is all drawn: that one
  // is the last picture it gets.
  x->put_image(0, 0, desktop_width, desktop_height, pattern);
  const std::size_t before = live.board->received().size();
  ASSERT_TRUE(live.board->live().send(secure::MSG_KEYFRAME_REQUEST, {}));
  ASSERT_TRUE(eventually([&] {
    auto all = live.board->received();
    return std::any_of(all.begin() + static_cast<std::ptrdiff_t>(before), all.end(),
                       [](auto& m) { return m.kind == secure::MSG_VIDEO_PACKET && m.payload.at(0) == 3; });
  }));

  stop_mirroring_worker(*handle);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_EQ(mirroring_status(*handle).kind, MirroringStatus::Stopped);
  ASSERT_TRUE(eventually([&] {
    auto all = live.board->received();
    return !all.empty() && all.back().kind == secure::MSG_VIDEO_STOP;
  }));
  const std::size_t sent = packets_received(*live.board);
  // The first picture, one a change, the last; never more than 30 a second.
  EXPECT_GE(sent, std::size_t{changes} + 2);
  EXPECT_LE(static_cast<double>(sent), 30 * seconds + 1);

  const auto stream = board_dir.path() / sim::VIDEO_FILE_NAME;
  auto probe = testing_support::run_program(
      "/usr/bin/ffprobe", {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                           "stream=codec_name,width,height,nb_read_frames", "-of", "csv=p=0", stream.string()});
  ASSERT_EQ(probe.exit_code, 0) << probe.err;
  EXPECT_EQ(probe.out, "h264," + std::to_string(out_width) + "," + std::to_string(out_height) + "," +
                           std::to_string(sent) + "\n");

  // The last picture, decoded by ffmpeg, against the pattern scaled as the program scales it.
  const auto last = board_dir.path() / "last.yuv";
  auto decode = testing_support::run_program(
      "/usr/bin/ffmpeg", {"-v", "error", "-i", stream.string(), "-vf", "select=eq(n\\," + std::to_string(sent - 1) + ")",
                          "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "yuv420p", last.string()});
  ASSERT_EQ(decode.exit_code, 0) << decode.err;
  std::string decoded = testing_support::read_file(last);
  ASSERT_EQ(decoded.size(), std::size_t{out_width} * out_height * 3 / 2);
  Bytes want(std::size_t{out_width} * out_height * 3 / 2);
  scale_bgra_to_i420(pattern, desktop_width, desktop_height, desktop_width * 4, want, out_width, out_height);
  double error = 0;
  for (std::size_t i = 0; i < want.size(); ++i)
    error += std::abs(static_cast<int>(static_cast<std::uint8_t>(decoded[i])) - static_cast<int>(want[i]));
  error /= static_cast<double>(want.size());
  EXPECT_LT(error, 2.5) << "mean difference per sample";
  // Nowhere a stale patch: the worst 16 x 16 luma block is still close.
  double worst = 0;
  for (std::uint32_t by = 0; by + 16 <= out_height; by += 16)
    for (std::uint32_t bx = 0; bx + 16 <= out_width; bx += 16) {
      double block = 0;
      for (std::uint32_t y = by; y < by + 16; ++y)
        for (std::uint32_t x0 = bx; x0 < bx + 16; ++x0) {
          std::size_t at = std::size_t{y} * out_width + x0;
          block += std::abs(static_cast<int>(static_cast<std::uint8_t>(decoded[at])) - static_cast<int>(want[at]));
        }
      worst = std::max(worst, block / 256);
    }
  EXPECT_LT(worst, 10.0) << "mean difference in the worst block";
}

}  // namespace
