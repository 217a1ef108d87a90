// The capture against a real X server with two monitors.
#include <gtest/gtest.h>

#include <chrono>

#include "ekran/capture.h"
#include "ekran/capture_internal.h"
#include "support/xvfb.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The monitors of Xvfb::start_with_two_monitors.
constexpr int a_width = 800, a_height = 900;
// B starts where A ends. Drawing and pointer calls on the server use coordinates of the whole
// screen, so a place on B needs b_left added, while captured pictures count from B's own corner.
constexpr int b_left = 800, b_width = 640, b_height = 480;

// Makes neighbouring pixels differ in both directions, so a shifted or wrongly strided copy does
// not match. Values wrap at 256, and the seed moves every channel, so two seeds give different
// pictures.
Bytes pattern(int width, int height, int seed) {
  Bytes out(static_cast<std::size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = &out[(static_cast<std::size_t>(y) * width + x) * 4];
      p[0] = static_cast<std::uint8_t>(x * 3 + seed);
      p[1] = static_cast<std::uint8_t>(y * 5 + seed);
      p[2] = static_cast<std::uint8_t>((x ^ y) + seed);
      p[3] = 0;
    }
  return out;
}

// B, G and R of every pixel; the fourth byte is the server's.
Bytes colours(const Bytes& bgra) {
  Bytes out;
  // The bound i + 3 < size leaves out an incomplete pixel at the end, if there is one.
  for (std::size_t i = 0; i + 3 < bgra.size(); i += 4) out.insert(out.end(), {bgra[i], bgra[i + 1], bgra[i + 2]});
  return out;
}

class CaptureOnXvfb : public testing::Test {
 protected:
  // The start is here and not in a constructor because ASSERT_TRUE returns from the function. A
  // fatal failure in SetUp also makes GoogleTest skip the test body, which would otherwise use a
  // null x.
  void SetUp() override {
    auto started = testing_support::Xvfb::start_with_two_monitors();
    ASSERT_TRUE(started) << started.error().text;
    x = std::move(*started);
  }

  // Looks a monitor up by its left edge, not by its name. If none matches, the test is marked as
  // failed but goes on with a default MonitorInfo, since ASSERT macros cannot be used in a
  // function that returns a value.
  MonitorInfo monitor_named(const std::vector<MonitorInfo>& list, std::int32_t left) {
    for (const auto& m : list)
      if (m.left == left) return m;
    ADD_FAILURE() << "no monitor at " << left;
    return {};
  }

  // Acquires until a frame says new (or the generous wait runs out).
  bool wait_for_new(DesktopCapture& capture) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      auto got = acquire_frame(capture, 1000);
      if (auto* f = std::get_if<Frame>(&got); f && f->is_new) return true;
      // Lost access or an error ends the wait at once, as more acquires are not expected to bring
      // a picture. A frame that is not new just starts another round.
      if (!std::holds_alternative<Frame>(got)) return false;
    }
    return false;
  }

  // Acquires until nothing is new: what the screen did before the test is used up.
  void settle(DesktopCapture& capture) {
    // At most 50 rounds of 300 ms, about 15 seconds. One frame without news counts as still;
    // errors and lost access only use up a round.
    for (int i = 0; i < 50; ++i) {
      auto got = acquire_frame(capture, 300);
      if (auto* f = std::get_if<Frame>(&got); f && !f->is_new) return;
    }
    ADD_FAILURE() << "the screen never became still";
  }

  // Belongs to the fixture, so each test gets its own server, and the server outlives the captures
  // that are local to the test body.
  std::unique_ptr<testing_support::Xvfb> x;
};

TEST_F(CaptureOnXvfb, ListsMonitorsPrimaryFirstWithTheirRectangles) {
  auto list = list_monitors();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].name, "Ekran 1");
  EXPECT_TRUE(list[0].primary);
  EXPECT_EQ((std::array{list[0].left, list[0].top, list[0].width, list[0].height}),
            (std::array{0, 0, a_width, a_height}));
  EXPECT_EQ(list[1].name, "Ekran 2");
  EXPECT_FALSE(list[1].primary);
  EXPECT_EQ((std::array{list[1].left, list[1].top, list[1].width, list[1].height}),
            (std::array{b_left, 0, b_width, b_height}));
}

// The window's kept lister sees monitors come and go without being told.
TEST_F(CaptureOnXvfb, AKeptListerSeesMonitorsAddedAndRemoved) {
  MonitorLister lister = desktop_monitor_lister();
  ASSERT_EQ(lister().size(), 2u);
  ASSERT_TRUE(x->xrandr({"--setmonitor", "C", "320/85x240/64+800+480", "none"}));
  auto listed = lister();
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[2].id, "C");
  EXPECT_EQ((std::array{listed[2].left, listed[2].top, listed[2].width, listed[2].height}),
            (std::array{b_left, b_height, 320, 240}));
  ASSERT_TRUE(x->xrandr({"--delmonitor", "B"}));
  listed = lister();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].id, "A");
  EXPECT_EQ(listed[1].id, "C");
}

TEST_F(CaptureOnXvfb, CapturesTheMonitorByteForByteAndOnlyWhenItChanges) {
  Bytes drawn = pattern(b_width, b_height, 7);
  // Drawn before the capture opens, so the first frame already has to show it.
  x->put_image(b_left, 0, b_width, b_height, drawn);
  auto capture = open_duplication(monitor_named(list_monitors(), b_left));
  ASSERT_TRUE(capture) << capture.error();
  EXPECT_EQ(capture->desktop_width, static_cast<std::uint32_t>(b_width));
  ASSERT_TRUE(wait_for_new(*capture));  // the first frame is always new
  Bytes i420(b_width * b_height * 3 / 2);
  read_frame_cpu(*capture, i420, b_width, b_height);
  // EXPECT_TRUE around == keeps a mismatch from printing close to a million bytes. The fourth
  // bytes are left out because the server decides them.
  EXPECT_TRUE(colours(current_picture(*capture)) == colours(drawn));

  // Without this, leftover changes from opening could make the next acquire new and fail the check
  // for stillness.
  settle(*capture);
  auto still = acquire_frame(*capture, 300);
  ASSERT_TRUE(std::holds_alternative<Frame>(still));
  EXPECT_FALSE(std::get<Frame>(still).is_new);

  // Drawing on the other monitor is no change of this one.
  x->put_image(10, 10, 16, 16, pattern(16, 16, 1));
  auto other = acquire_frame(*capture, 500);
  ASSERT_TRUE(std::holds_alternative<Frame>(other));
  EXPECT_FALSE(std::get<Frame>(other).is_new);

  Bytes patch = pattern(16, 16, 99);
  x->put_image(b_left + 20, 30, 16, 16, patch);
  ASSERT_TRUE(wait_for_new(*capture));
  read_frame_cpu(*capture, i420, b_width, b_height);
  Bytes picture = current_picture(*capture);
  // The patch was put at b_left + 20, 30, which is pixel 20, 30 of this monitor. The first pattern
  // has 67, 157, 17 there and the patch has 99, 99, 99, so an old picture cannot pass.
  const std::uint8_t* pixel = &picture[(30 * b_width + 20) * 4];
  EXPECT_EQ((Bytes{pixel[0], pixel[1], pixel[2]}), (Bytes{patch[0], patch[1], patch[2]}));
}

TEST_F(CaptureOnXvfb, DrawsThePointerWhereXTestPutIt) {
  x->put_image(b_left, 0, b_width, b_height, Bytes(b_width * b_height * 4, 0));
  // An 8 x 8 red pointer with its hot spot at 2, 3. Moved to 100, 50 on the monitor, its top left
  // corner is at 98, 47, which is the position the capture reports.
  x->set_solid_pointer(8, 8, 2, 3, 255, 0, 0);
  auto capture = open_duplication(monitor_named(list_monitors(), b_left));
  ASSERT_TRUE(capture) << capture.error();
  settle(*capture);
  x->move_pointer(b_left + 100, 50);
  // The move may take several frames to arrive, so the loop acquires until x is right or 20
  // seconds have passed.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (capture->pointer.x != 98 && std::chrono::steady_clock::now() < deadline) acquire_frame(*capture, 1000);
  EXPECT_EQ(capture->pointer.x, 98);
  EXPECT_EQ(capture->pointer.y, 47);
  EXPECT_TRUE(capture->pointer.visible);

  // Red over black in the luma plane, at the pointer's place only.
  Bytes i420(b_width * b_height * 3 / 2);
  read_frame_cpu(*capture, i420, b_width, b_height);
  for (int y = 40; y < 60; ++y)
    for (int x0 = 90; x0 < 110; ++x0) {
      // The square covers columns 98 to 105 and rows 47 to 54. The loops go a few pixels beyond it
      // on each side, so an error of one pixel in place or size is seen. Red has luma 82 and the
      // black ground 16.
      bool inside = x0 >= 98 && x0 < 106 && y >= 47 && y < 55;
      EXPECT_EQ(i420[y * b_width + x0], inside ? 82 : 16) << x0 << "," << y;
    }
}

// The monitor is found again by its name wherever it went, not by the place
// it had in the list.
TEST_F(CaptureOnXvfb, LosesAccessWhenTheLayoutChangesAndReopens) {
  const MonitorInfo b = monitor_named(list_monitors(), b_left);
  EXPECT_EQ(b.id, "B");
  auto capture = open_duplication(b);
  ASSERT_TRUE(capture) << capture.error();
  settle(*capture);
  ASSERT_TRUE(x->xrandr({"--delmonitor", "B"}));
  ASSERT_TRUE(x->xrandr({"--setmonitor", "B", "640/170x480/127+900+100", "none"}));
  bool lost = false;
  for (int i = 0; i < 20 && !lost; ++i) lost = std::holds_alternative<AccessLost>(acquire_frame(*capture, 1000));
  ASSERT_TRUE(lost);

  auto reopened = reopen_duplication(*capture, b);
  ASSERT_TRUE(reopened) << reopened.error();
  EXPECT_EQ(*reopened, Reopened::same);
  EXPECT_EQ((std::array{capture->monitor.left, capture->monitor.top}), (std::array{900, 100}));
  Bytes drawn = pattern(b_width, b_height, 3);
  x->put_image(900, 100, b_width, b_height, drawn);
  ASSERT_TRUE(wait_for_new(*capture));
  Bytes i420(b_width * b_height * 3 / 2);
  read_frame_cpu(*capture, i420, b_width, b_height);
  EXPECT_TRUE(colours(current_picture(*capture)) == colours(drawn));

  // Another size ends the capture.
  ASSERT_TRUE(x->xrandr({"--delmonitor", "B"}));
  ASSERT_TRUE(x->xrandr({"--setmonitor", "B", "320/85x240/64+900+100", "none"}));
  auto smaller = reopen_duplication(*capture, b);
  ASSERT_TRUE(smaller) << smaller.error();
  EXPECT_EQ(*smaller, Reopened::resized);

  // Removed: A now holds B's place in RandR's list and is not taken for it.
  ASSERT_TRUE(x->xrandr({"--delmonitor", "B"}));
  auto removed = reopen_duplication(*capture, b);
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_EQ(*removed, Reopened::gone);
}

// Neither a name no monitor has nor the place in the list opens a monitor.
TEST_F(CaptureOnXvfb, FailsToOpenAMonitorThatIsNotThere) {
  MonitorInfo missing = monitor_named(list_monitors(), 0);
  missing.id = "Z";
  auto capture = open_duplication(missing);
  ASSERT_FALSE(capture);
  EXPECT_EQ(capture.error(), "ekran yakalanamadı: seçilen ekran artık bağlı değil");
}

}  // namespace
