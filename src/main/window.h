// The native window: GLFW with Dear ImGui drawing through OpenGL 3 or Vulkan.
#pragma once

#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "cizim.h"
#include "main/app.h"
#include "main/ui_context.h"

struct WindowOptions {
  std::string title = "Zerlavo";
  std::string app_id = "zerlavo-vedovizi";
  int width = 1000;
  int height = 720;
  int min_width = 300;
  int min_height = 280;
  std::optional<RgbaImage> icon;
  RendererChoice renderer;
};

using FrameClientCreator = std::function<std::unique_ptr<FrameClient>(UiContextHandle)>;

// Asks the window to close as its close button does; from any thread, at any
// time, also before the window opens (it then closes after its creator ran).
class WindowCloseRequest {
 public:
  void request();
  bool requested() const { return requested_.load(); }
  // The window's: how to wake its loop while it runs; null when it does not.
  void set_wake(std::function<void()> wake);

 private:
  std::atomic<bool> requested_{false};
  std::mutex lock_;
  std::function<void()> wake_;
};

// Opens the window and runs its event loop on the calling thread until the
// window is closed, or `close` (when given) asks for it; asked before the
// window is up, it makes no frame client. The error is the toolkit's
// diagnostic text.
std::expected<void, std::string> run_window(const WindowOptions& options, const FrameClientCreator& creator,
                                            WindowCloseRequest* close = nullptr);
