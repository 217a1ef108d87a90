#include "main/app.h"

#include <imgui.h>

#include "gorunum/gorunum.h"
#include "main/logo.h"

App::App(UiContextHandle context, MonotonicClock now) : ctx(std::move(context)), now_(std::move(now)) {
  if (!now_) now_ = [] { return std::chrono::steady_clock::now(); };
}

// Fields go in the reverse order of their declaration; the context handle
// is kept by members that still need it until they are gone.
App::~App() = default;

void App::set_notice(std::string text) { notice = Notice{std::move(text), true, now_()}; }

void App::set_notice_str(std::string_view text, bool is_error) {
  notice = Notice{std::string(text), is_error, now_()};
}

void App::logic() {
  if (notice && now_() - notice->shown_at > NOTICE_LIFETIME) notice.reset();
}

void App::update() {
  if (frame_count < 5) ++frame_count;
  gorunum::CentralPanel panel;
  if (logo_texture) ImGui::Image(logo_texture->id(), ImVec2(64, 64));
  ImGui::TextUnformatted("Zerlavo");
  if (notice) {
    ImGui::Separator();
    ImGui::TextUnformatted(notice->text.c_str());
    ImGui::SameLine();
    if (ImGui::SmallButton("x")) notice.reset();
  }
}

std::unique_ptr<App> create_app(UiContextHandle ctx, MonotonicClock now) {
  gorunum::install_fonts();
  auto app = std::make_unique<App>(ctx, std::move(now));
  if (auto image = decode_rgba8_png(embedded_logo_png())) app->logo_texture = ctx->load_texture("logo", *image);
  return app;
}
