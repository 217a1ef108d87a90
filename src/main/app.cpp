#include "main/app.h"

#include <imgui.h>

#include "donanim/donanim.h"
#include "gorunum/gorunum.h"
#include "log.h"
#include "main/app_internal.h"
#include "main/logo.h"

App::App(UiContextHandle context, AppOptions options)
    : ctx(std::move(context)),
      now_(std::move(options.now)),
      wall_now_(std::move(options.wall_now)),
      hotspot_address_(options.discovery.hotspot_address),
      link_timing_(std::move(options.link_timing)),
      file_timing_(options.file_timing),
      send_key_chord_(std::move(options.send_key_chord)),
      mirroring_options_(std::move(options.mirroring)),
      choose_files_(std::move(options.choose_files)),
      list_monitors_(std::move(options.list_monitors)) {
  if (!now_) now_ = [] { return std::chrono::steady_clock::now(); };
  if (!wall_now_) wall_now_ = system_wall_ms;
  if (!list_monitors_) list_monitors_ = desktop_monitor_lister();
}

// The board goes first, so its usage is recorded and saved while everything
// else still stands; the fields then go in the reverse order of their declaration.
App::~App() { disconnect_board(); }

void App::set_notice(std::string text) {
  notice = Notice{std::move(text), true, now_()};
  notice_serial_ = frame_serial_;
}

void App::set_notice_str(std::string_view text, bool is_error) {
  notice = Notice{std::string(text), is_error, now_()};
  notice_serial_ = frame_serial_;
}

bool App::show_stored_notices() {
  std::string told;
  for (std::string& text : take_stored_notices()) {
    if (!stored_notices_shown_.insert(text).second) continue;
    told += (told.empty() ? "" : "\n") + text;
  }
  if (told.empty()) return false;
  if (notice && notice_serial_ == frame_serial_) {
    set_notice(notice->text + "\n" + told);
  } else {
    set_notice(std::move(told));
  }
  return true;
}

void codec_prepare_job(const CodecSource& source) {
  if (auto ready = ensure_codec(source); !ready) {
    logging::warn(APP_TARGET, "Görüntü kodlayıcı hazırlanamadı: {}", ready.error());
    // The self-test decodes with OpenH264: without it the card would be
    // refused for the whole run. The first mirroring settles the verdict
    // once it has fetched the codec.
    if (gpu_encoder_verdict_needs_codec()) return;
  }
  // A mirroring that asks meanwhile waits for the same verdict.
  (void)gpu_encoder_verdict();
}

std::unique_ptr<App> create_app(UiContextHandle ctx, AppOptions options) {
  gorunum::install_fonts();
  // What an earlier application of this process (a test's) left untold is not this run's.
  (void)take_stored_notices();
  Data data = load_data();
  std::vector<Key> keys = load_keys();
  Discovery discovery = start_discovery(repaint_callback(ctx), options.discovery);
  std::optional<Texture> logo;
  if (auto image = decode_rgba8_png(embedded_logo_png())) logo = ctx->load_texture("logo", *image);
  std::optional<CodecSource> codec = std::move(options.codec);

  dokunma::TouchOptions touch = std::move(options.touch);

  auto app = std::make_unique<App>(ctx, std::move(options));
  app->touch_sender = dokunma::start_touch_worker(app->screen_rect, std::move(touch));
  app->data = std::move(data);
  app->keys = std::move(keys);
  app->discovery = std::move(discovery);
  app->refresh_monitors();
  app->logo_texture = std::move(logo);
  tell_discovery_saved_boards(app->discovery, app->data.tahtalar);

  if (codec) spawn_detached([source = std::move(*codec)] { codec_prepare_job(source); });
  return app;
}
