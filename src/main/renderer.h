// What draws the window's frames: the toolkit's OpenGL 3 back end or its
// Vulkan back end. The rest of the window does not care which.
#pragma once

#include <imgui.h>

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "main/ui_context.h"

struct GLFWwindow;

class WindowRenderer {
 public:
  virtual ~WindowRenderer() = default;
  // Before the toolkit's own new frame; an error ends the window.
  virtual std::expected<void, std::string> new_frame() = 0;
  // Draws the frame on a white ground and shows it; an error ends the window.
  virtual std::expected<void, std::string> render(ImDrawData* draw_data) = 0;
  // A colour image with linear filtering and clamped edges; none when it cannot be made.
  virtual std::optional<Texture> load_texture(const RgbaImage& image) = 0;
};

// Start the toolkit's renderer back end on `window`, after its context and
// its GLFW back end; the error is the diagnostic text. Textures it made may
// outlive it: they then release nothing. OpenGL needs the window made with
// an OpenGL 3 context, Vulkan with none.
std::expected<std::unique_ptr<WindowRenderer>, std::string> start_gl_renderer(GLFWwindow* window);
// `low_power`: an integrated adapter before a discrete one.
std::expected<std::unique_ptr<WindowRenderer>, std::string> start_vulkan_renderer(GLFWwindow* window,
                                                                                  bool low_power);
