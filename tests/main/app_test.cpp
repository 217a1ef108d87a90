#include "main/app.h"

#include <gtest/gtest.h>

#include "donanim/donanim.h"
#include "log.h"
#include "main/logo.h"
#include "platform/durable_file.h"
#include "support/codec_files.h"
#include "support/eventually.h"
#include "support/headless_imgui.h"
#include "support/http_server.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using testing_support::HeadlessImGui;
using testing_support::HeadlessUiContext;

struct TestClock {
  std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
  MonotonicClock fn() {
    // The function captures this object's address, so later changes to now are seen at once. The
    // clock must therefore outlive the app that holds the function and must not be moved.
    return [this] { return now; };
  }
};

// Discovery asks only where nobody answers; stored files go to a fresh folder.
class AppTest : public testing::Test {
 protected:
  AppOptions options(MonotonicClock now = {}) {
    AppOptions out;
    out.now = std::move(now);
    out.discovery.broadcast_address = IpAddress::v4(127, 0, 0, 3);
    out.discovery.hotspot_address = IpAddress::v4(127, 0, 0, 3);
    return out;
  }
  // Declared before config, whose initialiser reads its path. Members are destroyed in reverse
  // order, so the folder also outlasts the environment override that names it.
  testing_support::TempDir home;
  testing_support::ScopedEnv config{"XDG_CONFIG_HOME", (home.path() / "config").string()};
  testing_support::ScopedEnv display{"DISPLAY", std::nullopt};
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
  // A PNG has an 8-byte signature, then 4 bytes of chunk length, 4 of type, 4 of width and 4 of
  // height. That puts the bit depth at offset 24 and the colour type at 25.
  rgb[25] = 2;  // colour type RGB
  EXPECT_FALSE(decode_rgba8_png(rgb));
  std::vector<std::uint8_t> deep(png.begin(), png.end());
  deep[24] = 16;  // 16 bits a channel
  EXPECT_FALSE(decode_rgba8_png(deep));
  EXPECT_FALSE(decode_rgba8_png(std::vector<std::uint8_t>{1, 2, 3}));
}

TEST_F(AppTest, CreationLoadsTheLogoTextureAndReleasesIt) {
  HeadlessImGui imgui;
  auto ctx = std::make_shared<HeadlessUiContext>();
  {
    // The app lives in an inner block while ctx stays outside, so the texture count can still be
    // read after the app is destroyed.
    auto app = create_app(ctx, options());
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

// Nothing in flight: the only timed frame asked for is the one that ends
// the notice, just past its lifetime, so an idle window wakes for it.
TEST_F(AppTest, NoticeLivesEightSecondsAndIsReplaced) {
  TestClock clock;
  auto ctx = std::make_shared<HeadlessUiContext>();
  auto app = create_app(ctx, options(clock.fn()));
  app->set_notice_str("Tahta eklendi.", false);
  ASSERT_TRUE(app->notice);
  EXPECT_FALSE(app->notice->is_error);
  clock.now += 2500ms;
  app->logic();
  EXPECT_EQ(ctx->repaint_delays, std::vector{5501ms}) << "woken just past the 8 s";
  clock.now += 5500ms;
  app->logic();
  ASSERT_TRUE(app->notice) << "exactly 8 s is not more than 8 s";
  app->set_notice("Bağlanılamadı");
  EXPECT_TRUE(app->notice->is_error);
  clock.now += 7s;
  app->logic();
  ASSERT_TRUE(app->notice) << "a new notice restarts the lifetime";
  EXPECT_EQ(ctx->repaint_delays, (std::vector{5501ms, 1ms, 1001ms}));
  clock.now += 2s;
  app->logic();
  EXPECT_FALSE(app->notice);
  EXPECT_EQ(ctx->repaint_delays.size(), 3u) << "no notice: no timed frame";
}

TEST_F(AppTest, DroppedFilesWithoutABoardGiveTheNotice) {
  auto ctx = std::make_shared<HeadlessUiContext>();
  auto app = create_app(ctx, options());
  // The empty entry stands for a dropped item without a path; the other one is enough to trigger
  // the notice.
  ctx->dropped = {"/tmp/a.pdf", ""};
  app->logic();
  ASSERT_TRUE(app->notice);
  EXPECT_EQ(app->notice->text, "Dosya göndermek için önce bir tahtaya bağlanın.");
  EXPECT_TRUE(app->notice->is_error);
}

TEST_F(AppTest, CreationWithNoSavedBoardsProbesNothingAndWritesNoFileAtClose) {
  auto folder = home.path() / "config" / "Velmira" / "Vedovizi";
  {
    auto app = create_app(std::make_shared<HeadlessUiContext>(), options());
    {
      // The probe list is shared behind a mutex, so it is read under the lock, and the small block
      // releases it again straight after the check.
      std::lock_guard guard(app->discovery.probes->mutex);
      EXPECT_TRUE(app->discovery.probes->value.empty());
    }
    // The fresh data file is written once at creation; closing writes nothing.
    ASSERT_TRUE(std::filesystem::remove(folder / "veri.json"));
  }
  EXPECT_FALSE(std::filesystem::exists(folder / "veri.json"));
  EXPECT_FALSE(std::filesystem::exists(folder / "anahtarlar.dat"));
}

TEST_F(AppTest, CreationPreparesTheCodecInTheBackground) {
  testing_support::ScopedEnv local("XDG_DATA_HOME", (home.path() / "local").string());
  testing_support::HttpServer server;
  const std::string& library = testing_support::system_openh264();
  auto with_codec = options();
  // The digest is taken from the unpacked library, while the server sends it compressed with bzip2
  // under the file name plus ".bz2".
  with_codec.codec = testing_support::loopback_codec_source(server.base_address(), testing_support::sha256_hex(library));
  server.serve("/" + with_codec.codec->file_name + ".bz2",
               {testing_support::HttpServer::Kind::answer, 200, testing_support::bzip2(library)});
  auto installed = codec_path(*with_codec.codec);
  ASSERT_TRUE(installed);
  // The graphics-card verdict comes next; its child needs the codec to judge.
  testing_support::ScopedEnv base("SINAMA_KODLAYICI_ADRESI", with_codec.codec->base_address);
  testing_support::ScopedEnv digest("SINAMA_KODLAYICI_OZETI", with_codec.codec->digest);
  testing_support::ScopedEnv file("SINAMA_KODLAYICI_DOSYASI", with_codec.codec->file_name);
  testing_support::ScopedEnv fault("SINAMA_EKRAN_KARTI_HATASI", "none");
  EncoderGateOptions gate;
  gate.program = testing_support::built_program("program_with_test_encoder");
  // The gate is set up before create_app, because creation is what starts the background work that
  // needs it.
  configure_gpu_encoder_gate(gate);
  logging::ScopedCapture log;
  // The options are moved away here, so the install path and codec fields had to be read earlier.
  // Log capture also begins first, so the verdict line cannot be missed.
  auto app = create_app(std::make_shared<HeadlessUiContext>(), std::move(with_codec));
  EXPECT_TRUE(testing_support::eventually([&] { return std::filesystem::exists(*installed); }));
  EXPECT_TRUE(testing_support::eventually(
      [&] { return log.contains("Ekran kartıyla kodlama kullanılabilir: OpenH264 sınama kodlayıcısı"); }))
      << log.joined();
}

TEST_F(AppTest, FramesAreCountedUpToFive) {
  HeadlessImGui imgui;
  auto app = create_app(std::make_shared<HeadlessUiContext>(), options());
  // Seven frames against an expected five show that the counter stops at its limit instead of
  // running on.
  for (int i = 0; i < 7; ++i) imgui.frame([&] { app->update(); });
  EXPECT_EQ(app->frame_count, 5u);
}

TEST(Repaint, CallbackKeepsTheContextAndAsksIt) {
  auto ctx = std::make_shared<HeadlessUiContext>();
  RepaintCallback repaint = repaint_callback(ctx);
  std::weak_ptr<HeadlessUiContext> weak = ctx;
  auto* raw = ctx.get();
  // Dropping the test's own reference leaves the callback as the only owner. The raw pointer stays
  // valid just as long as the callback holds the context.
  ctx.reset();
  ASSERT_FALSE(weak.expired());
  repaint();
  repaint();
  EXPECT_EQ(raw->repaint_requests.load(), 2);
  // Clearing the callback releases the last reference, so raw must not be used after this.
  repaint = nullptr;
  EXPECT_TRUE(weak.expired());
}

}  // namespace

namespace {

// Stored files that cannot be read at the start, or saved later, are told
// on the notice line, each cause once a run.
TEST_F(AppTest, StoredFilesThatCannotBeReadOrSavedAreToldOnce) {
  auto folder = home.path() / "config" / "Velmira" / "Vedovizi";
  testing_support::put_file(folder / "veri.json", "{\"tahtalar\": [");
  testing_support::put_file(folder / "anahtarlar.dat", "bozuk");
  HeadlessImGui imgui;
  auto app = create_app(std::make_shared<HeadlessUiContext>(), options());
  imgui.frame([&] {
    app->logic();
    app->update();
  });
  ASSERT_TRUE(app->notice) << "shown from the first frame";
  EXPECT_TRUE(app->notice->is_error);
  std::string aside;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.path().filename().string().starts_with("veri.bozuk-")) aside = entry.path().filename().string();
  ASSERT_FALSE(aside.empty());
  EXPECT_EQ(app->notice->text, "Kayıtlı bilgiler okunamadı; eski dosya " + aside +
                                   " adıyla saklandı.\nEşleşme bilgileri okunamadı; kayıtlı tahtaları yeniden "
                                   "eklemeniz gerekecek.");
  app->notice.reset();

  // The folder is lost under the program (a read-only or full disk shows the same way).
  std::filesystem::remove_all(folder);
  testing_support::put_file(folder, "bir dosya, klasör değil");
  for (int save = 0; save < 2; ++save) {
    app->data.vedovizi.ad = save == 0 ? "Ayşe" : "Ali";
    save_data(app->data);
    save_keys(app->keys);
    imgui.frame([&] {
      app->logic();
      app->update();
    });
    if (save == 0) {
      ASSERT_TRUE(app->notice);
      EXPECT_EQ(app->notice->text,
                "Değişiklikler kaydedilemedi: " + platform::error_text(std::make_error_code(std::errc::not_a_directory)));
      app->notice.reset();
    } else {
      EXPECT_FALSE(app->notice) << "told once a run: " << app->notice->text;
    }
  }
}

}  // namespace
