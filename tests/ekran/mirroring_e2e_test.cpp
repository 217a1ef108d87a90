// A changing screen of an Xvfb display mirrored through the real capture,
// OpenH264 (fetched through the provisioning seam) and the encrypted link to
// the simulated board, which keeps the stream; an outside decoder (ffmpeg)
// then reads what the board kept.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>

#include <fmt/format.h>

#include "donanim/donanim.h"
#include "ekran/capture.h"
#include "ekran/mirroring.h"
#include "ekran/scale.h"
#include "log.h"
#include "received_media.h"
#include "secure/messages.h"
#include "support/codec_home.h"
#include "support/eventually.h"
#include "support/live_board.h"
#include "support/run_program.h"
#include "support/served_codec.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"

void PrintTo(const MirroringStatus& status, std::ostream* out) { *out << status.kind << " \"" << status.text << '"'; }
void PrintTo(const ScreenRect& r, std::ostream* out) {
  *out << r.width << "x" << r.height << "+" << r.left << "+" << r.top;
}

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

// An X server of the test's own and a simulated board that keeps the stream.
class MirroringToTheBoard : public testing::Test {
 protected:
  void start_display(testing_support::Xvfb::Options display) {
    if (!std::filesystem::exists("/usr/bin/ffmpeg") || !std::filesystem::exists("/usr/bin/ffprobe"))
      GTEST_SKIP() << "ffmpeg is not installed (scripts/install-deps.sh)";
    auto started = testing_support::Xvfb::start(display);
    ASSERT_TRUE(started) << started.error().text;
    x = std::move(*started);
    sim::BoardConfig config;
    config.state_dir = board_dir.path();
    auto connected = testing_support::connect_live_board(config, {});
    ASSERT_TRUE(connected) << connected.error();
    live = std::move(*connected);
  }
  bool started() const { return !IsSkipped() && !HasFatalFailure(); }
  void TearDown() override {
    handle.reset();
    if (live.link) {
      EXPECT_TRUE(testing_support::close_and_wait(live.link));
    }
  }

  logging::ScopedCapture log;
  testing_support::TempDir board_dir;
  std::unique_ptr<testing_support::Xvfb> x;
  testing_support::LiveBoard live;
  std::optional<MirroringHandle> handle;
};

class MirroringEndToEnd : public MirroringToTheBoard {
 protected:
  void SetUp() override { start_display({desktop_width, desktop_height, 24}); }

  testing_support::ServedCodec codec;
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

// ---- the chosen monitor across changes of the monitor layout ----

// A 1280 x 960 desktop with three RandR monitors of 640 x 480, set up in the
// order B, A, C so that RandR lists B before A; A, on the server's output,
// is the program's first (primary) monitor. Each shows a colour of its own.
struct Colour {
  const char* name;
  std::uint8_t r, g, b;
};
constexpr Colour red{"red", 255, 0, 0}, green{"green", 0, 255, 0}, blue{"blue", 0, 0, 255},
    yellow{"yellow", 255, 255, 0};
constexpr int side_w = 640, side_h = 480;

struct Placed {
  const char* id;
  int left, top;
  Colour colour;
};
constexpr Placed monitor_a{"A", 0, 0, red}, monitor_b{"B", 640, 0, green}, monitor_c{"C", 640, 480, blue};

Bytes solid(int width, int height, Colour c) {
  Bytes out(std::size_t(width) * height * 4);
  for (std::size_t i = 0; i < out.size(); i += 4) {
    out[i] = c.b;
    out[i + 1] = c.g;
    out[i + 2] = c.r;
  }
  return out;
}

// Y, U and V of a colour as the program converts it.
std::array<int, 3> yuv_of(Colour c) {
  Bytes i420(6);
  scale_bgra_to_i420(solid(2, 2, c), 2, 2, 8, i420, 2, 2);
  return {i420[0], i420[4], i420[5]};
}

std::string geometry(int left, int top) {
  return fmt::format("{}/169x{}/127+{}+{}", side_w, side_h, left, top);
}

bool is_key_packet(const secure::Message& m) { return m.kind == secure::MSG_VIDEO_PACKET && m.payload.at(0) == 3; }

class MirroringAcrossLayoutChanges : public MirroringToTheBoard {
 protected:
  void SetUp() override {
    start_display({1280, 960, 24});
    if (!started()) return;
    for (const Placed* m : {&monitor_b, &monitor_a, &monitor_c}) {
      ASSERT_TRUE(x->xrandr({"--setmonitor", m->id, geometry(m->left, m->top), m == &monitor_a ? "screen" : "none"}));
      x->put_image(m->left, m->top, side_w, side_h, solid(side_w, side_h, m->colour));
    }
    x->move_pointer(100, 800);  // on none of them
  }

  void start(const Placed& which) {
    auto monitors = list_monitors();
    ASSERT_EQ(monitors.size(), 3u);
    ASSERT_EQ(monitors[0].id, "A");
    auto chosen = std::find_if(monitors.begin(), monitors.end(), [&](auto& m) { return m.id == which.id; });
    ASSERT_NE(chosen, monitors.end());
    MirroringOptions options;
    options.codec = home.source();
    handle.emplace(start_mirroring_worker(live.link, *chosen, rect, {}, options));
    ASSERT_TRUE(eventually([&] { return count(is_key_packet) >= 1; })) << mirroring_status(*handle).text;
  }
  std::size_t count(bool (*matches)(const secure::Message&)) const {
    auto all = live.board->received();
    return static_cast<std::size_t>(std::count_if(all.begin(), all.end(), matches));
  }
  static bool is_packet(const secure::Message& m) { return m.kind == secure::MSG_VIDEO_PACKET; }
  bool ended() const {
    auto kind = mirroring_status(*handle).kind;
    return kind == MirroringStatus::Failed || kind == MirroringStatus::Stopped;
  }

  // The colour of every picture the board kept, as ffmpeg decodes it: the
  // one it is nearest to, or "other".
  std::vector<std::string> decoded_colours(std::initializer_list<Colour> candidates) const {
    const auto raw = board_dir.path() / "kept.yuv";
    auto decode = testing_support::run_program(
        "/usr/bin/ffmpeg", {"-v", "error", "-i", (board_dir.path() / sim::VIDEO_FILE_NAME).string(), "-f", "rawvideo",
                            "-pix_fmt", "yuv420p", raw.string()});
    EXPECT_EQ(decode.exit_code, 0) << decode.err;
    const std::string bytes = testing_support::read_file(raw);
    const std::size_t luma = std::size_t{side_w} * side_h, frame = luma * 3 / 2;
    std::vector<std::string> out;
    for (std::size_t at = 0; at + frame <= bytes.size(); at += frame) {
      auto mean = [&](std::size_t from, std::size_t length) {
        double sum = 0;
        for (std::size_t i = from; i < from + length; ++i) sum += static_cast<std::uint8_t>(bytes[i]);
        return sum / static_cast<double>(length);
      };
      const std::array<double, 3> got{mean(at, luma), mean(at + luma, luma / 4), mean(at + luma * 5 / 4, luma / 4)};
      std::string name = "other";
      for (const Colour& c : candidates) {
        auto want = yuv_of(c);
        bool near = true;
        for (int p = 0; p < 3; ++p) near = near && std::abs(got[p] - want[p]) < 4;
        if (near) name = c.name;
      }
      out.push_back(name);
    }
    return out;
  }

  testing_support::CodecHome home;
  testing_support::ScopedEnv cpu_only{ENCODER_VARIABLE, ENCODER_VARIABLE_CPU};
  ScreenRectHandle rect = std::make_shared<SharedScreenRect>();
};

struct StayCase {
  const char* name;
  Placed mirrored;
  const char* removed;
};

class MirroringStaysOnTheChosenMonitor : public MirroringAcrossLayoutChanges,
                                         public testing::WithParamInterface<StayCase> {};

// Another monitor goes: the capture opens the chosen one again wherever it
// now stands in RandR's list, and the board never gets another's picture.
TEST_P(MirroringStaysOnTheChosenMonitor, WhenAnotherIsRemoved) {
  const Placed& mirrored = GetParam().mirrored;
  start(mirrored);
  const std::size_t before = count(is_packet);
  ASSERT_TRUE(x->xrandr({"--delmonitor", GetParam().removed}));
  // The still screen's next picture is the one taken after the capture was opened anew.
  ASSERT_TRUE(eventually([&] { return count(is_packet) > before || ended(); }));
  ASSERT_TRUE(live.board->live().send(secure::MSG_KEYFRAME_REQUEST, {}));
  ASSERT_TRUE(eventually([&] { return count(is_key_packet) >= 2 || ended(); }));
  EXPECT_EQ(mirroring_status(*handle), (MirroringStatus{MirroringStatus::Running, ""}));
  EXPECT_EQ(rect->get(), (ScreenRect{mirrored.left, mirrored.top, side_w, side_h}));
  stop_mirroring_worker(*handle);

  auto colours = decoded_colours({red, green, blue});
  EXPECT_EQ(colours.size(), count(is_packet));
  EXPECT_THAT(colours, testing::Each(testing::StrEq(mirrored.colour.name)));
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, MirroringStaysOnTheChosenMonitor,
    testing::Values(StayCase{"one_listed_before_it", monitor_a, "B"},
                    StayCase{"one_listed_before_it_so_its_place_is_no_more", monitor_c, "B"}),
    [](const auto& info) { return std::string(info.param.name); });

struct EndCase {
  const char* name;
  Placed mirrored;
  bool (*change)(testing_support::Xvfb&);
  const char* text;
};

// The server's screen goes to 1024 x 768; the monitors made by hand stay as
// they were, past its new edge.
bool shrink_the_screen(testing_support::Xvfb& x) {
  return x.xrandr({"--newmode", "1024x768", "63.50", "1024", "1072", "1176", "1328", "768", "771", "775", "798"}) &&
         x.xrandr({"--addmode", "screen", "1024x768"}) && x.xrandr({"--output", "screen", "--mode", "1024x768"});
}

std::size_t lines_with(const logging::ScopedCapture& log, std::string_view text) {
  auto lines = log.lines();
  return static_cast<std::size_t>(
      std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != l.npos; }));
}

class MirroringEndsWithTheChosenMonitor : public MirroringAcrossLayoutChanges,
                                          public testing::WithParamInterface<EndCase> {};

// The board is told the stream ended, the teacher why, and the log says it
// once; nothing of another monitor was ever sent.
TEST_P(MirroringEndsWithTheChosenMonitor, WhenItIsRemovedOrResized) {
  const Placed& mirrored = GetParam().mirrored;
  start(mirrored);
  ASSERT_TRUE(GetParam().change(*x));
  // Two seconds are the mark; the limit only ends a hung run.
  ASSERT_TRUE(eventually([&] { return ended(); }, std::chrono::seconds(20))) << mirroring_status(*handle).text;
  EXPECT_EQ(mirroring_status(*handle), (MirroringStatus{MirroringStatus::Failed, GetParam().text}));
  EXPECT_TRUE(eventually([&] {
    auto all = live.board->received();
    return !all.empty() && all.back().kind == secure::MSG_VIDEO_STOP;
  }));
  EXPECT_EQ(lines_with(log, "Yansıtma durdu: "), 1u);
  EXPECT_LE(lines_with(log, "Ekran okunamadı: "), 1u);
  EXPECT_THAT(decoded_colours({red, green, blue}), testing::Each(testing::StrEq(mirrored.colour.name)));
}

INSTANTIATE_TEST_SUITE_P(
    Changes, MirroringEndsWithTheChosenMonitor,
    testing::Values(EndCase{"removed", monitor_a,
                            [](testing_support::Xvfb& x) { return x.xrandr({"--delmonitor", "A"}); },
                            "Yansıtılan ekran çıkarıldı."},
                    EndCase{"resized", monitor_a,
                            [](testing_support::Xvfb& x) { return x.replace_monitor("A", 0, 0, 320, 240, "screen"); },
                            "Ekran çözünürlüğü değişti; yansıtmayı yeniden başlatın."},
                    // Found again, but it cannot be opened there.
                    EndCase{"made_again_past_the_screens_edge", monitor_a,
                            [](testing_support::Xvfb& x) {
                              return x.replace_monitor("A", 1000, 0, side_w, side_h, "screen");
                            },
                            "Yansıtılan ekranın görüntüsü alınamıyor."},
                    // The list stays as it was, so nothing is opened anew: every read fails.
                    EndCase{"on_a_screen_that_shrinks", monitor_b, shrink_the_screen,
                            "Yansıtılan ekranın görüntüsü alınamıyor."}),
    [](const auto& info) { return std::string(info.param.name); });

// The chosen monitor moved to where the desktop is yellow: the picture and
// the touches follow it.
TEST_F(MirroringAcrossLayoutChanges, FollowsTheChosenMonitorToItsNewPlace) {
  x->put_image(0, 480, side_w, side_h, solid(side_w, side_h, yellow));
  start(monitor_c);
  ASSERT_TRUE(x->replace_monitor("C", 0, 480, side_w, side_h));
  ASSERT_TRUE(eventually([&] { return rect->get() == ScreenRect{0, 480, side_w, side_h} || ended(); }));
  const std::size_t before = count(is_key_packet);
  ASSERT_TRUE(live.board->live().send(secure::MSG_KEYFRAME_REQUEST, {}));
  ASSERT_TRUE(eventually([&] { return count(is_key_packet) > before || ended(); }));
  EXPECT_EQ(mirroring_status(*handle), (MirroringStatus{MirroringStatus::Running, ""}));
  stop_mirroring_worker(*handle);
  auto colours = decoded_colours({blue, yellow});
  ASSERT_FALSE(colours.empty());
  EXPECT_THAT(colours, testing::Each(testing::AnyOf(testing::StrEq("blue"), testing::StrEq("yellow"))));
  EXPECT_EQ(colours.front(), "blue");
  EXPECT_EQ(colours.back(), "yellow");
}

}  // namespace
