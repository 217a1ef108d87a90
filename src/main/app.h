// The application record: everything the window shows and acts on.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "clock.h"
#include "main/ui_context.h"

inline constexpr std::chrono::seconds NOTICE_LIFETIME{8};

struct Notice {
  std::string text;
  bool is_error = false;
  std::chrono::steady_clock::time_point shown_at;
};

// What the window toolkit calls every frame, in this order.
class FrameClient {
 public:
  virtual ~FrameClient() = default;
  virtual void logic() = 0;
  virtual void update() = 0;
};

class App final : public FrameClient {
 public:
  App(UiContextHandle ctx, MonotonicClock now);
  ~App() override;

  void logic() override;
  void update() override;

  void set_notice(std::string text);
  void set_notice_str(std::string_view text, bool is_error);

  UiContextHandle ctx;
  std::optional<Texture> logo_texture;
  std::optional<Notice> notice;
  std::uint32_t frame_count = 0;

 private:
  MonotonicClock now_;
};

// Builds the application for the window; never fails.
std::unique_ptr<App> create_app(UiContextHandle ctx, MonotonicClock now = {});
