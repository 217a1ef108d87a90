// The native window: GLFW with Dear ImGui drawing through OpenGL 3 or Vulkan.
#pragma once

#include <expected>
#include <functional>
#include <memory>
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

// Opens the window and runs its event loop on the calling thread until the
// window is closed. The error is the toolkit's diagnostic text.
std::expected<void, std::string> run_window(const WindowOptions& options, const FrameClientCreator& creator);
