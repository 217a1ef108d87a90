#include "main/app.h"

#include <gtest/gtest.h>

#include "main/logo.h"
#include "support/headless_imgui.h"

namespace {

using namespace std::chrono_literals;
using testing_support::HeadlessImGui;
using testing_support::HeadlessUiContext;

struct TestClock {
  std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
  MonotonicClock fn() {
    return [this] { return now; };
  }
};

TEST(Logo, EmbeddedPngIsRgba256) {
  auto image = decode_rgba8_png(embedded_logo_png());
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 256);
  EXPECT_EQ(image->height, 256);
  EXPECT_EQ(image->pixels.size(), 256u * 256u * 4u);
}

TEST(Logo, OtherColourTypesAreRefused) {
  auto png = embedded_logo_png();
  std::vector<std::uint8_t> rgb(png.begin(), png.end());
  rgb[25] = 2;  // colour type RGB
  EXPECT_FALSE(decode_rgba8_png(rgb));
  std::vector<std::uint8_t> deep(png.begin(), png.end());
  deep[24] = 16;  // 16 bits a channel
  EXPECT_FALSE(decode_rgba8_png(deep));
  EXPECT_FALSE(decode_rgba8_png(std::vector<std::uint8_t>{1, 2, 3}));
}

TEST(AppCreation, LoadsTheLogoTextureAndReleasesIt) {
  HeadlessImGui imgui;
  auto ctx = std::make_shared<HeadlessUiContext>();
  {
    auto app = create_app(ctx);
    ASSERT_TRUE(app->logo_texture);
    EXPECT_EQ(ctx->textures.count("logo"), 1u);
    EXPECT_EQ(ctx->live_textures, 1);
    imgui.frame([&] {
      app->logic();
      app->update();
    });
  }
  EXPECT_EQ(ctx->live_textures, 0);
}

TEST(Notice, LivesEightSecondsAndIsReplaced) {
  TestClock clock;
  auto app = create_app(std::make_shared<HeadlessUiContext>(), clock.fn());
  app->set_notice_str("Tahta eklendi.", false);
  ASSERT_TRUE(app->notice);
  EXPECT_FALSE(app->notice->is_error);
  clock.now += 8s;
  app->logic();
  ASSERT_TRUE(app->notice) << "exactly 8 s is not more than 8 s";
  app->set_notice("Bağlanılamadı");
  EXPECT_TRUE(app->notice->is_error);
  clock.now += 7s;
  app->logic();
  ASSERT_TRUE(app->notice) << "a new notice restarts the lifetime";
  clock.now += 2s;
  app->logic();
  EXPECT_FALSE(app->notice);
}

TEST(AppFrames, CountsUpToFive) {
  HeadlessImGui imgui;
  auto app = create_app(std::make_shared<HeadlessUiContext>());
  for (int i = 0; i < 7; ++i) imgui.frame([&] { app->update(); });
  EXPECT_EQ(app->frame_count, 5u);
}

TEST(Repaint, CallbackKeepsTheContextAndAsksIt) {
  auto ctx = std::make_shared<HeadlessUiContext>();
  RepaintCallback repaint = repaint_callback(ctx);
  std::weak_ptr<HeadlessUiContext> weak = ctx;
  auto* raw = ctx.get();
  ctx.reset();
  ASSERT_FALSE(weak.expired());
  repaint();
  repaint();
  EXPECT_EQ(raw->repaint_requests.load(), 2);
  repaint = nullptr;
  EXPECT_TRUE(weak.expired());
}

}  // namespace
