// Dear ImGui frames without a window or GPU: a context with a display size,
// a built font atlas, a settable clock and simulated mouse and keyboard.
#pragma once

#include <imgui.h>

#include <chrono>
#include <functional>
#include <atomic>
#include <map>
#include <utility>
#include <memory>

#include "main/ui_context.h"

namespace testing_support {

// A GUI context for tests: counts repaint requests, keeps textures in memory.
class HeadlessUiContext final : public UiContext {
 public:
  void request_repaint() override { ++repaint_requests; }
  void request_repaint_after(std::chrono::milliseconds delay) override { repaint_delays.push_back(delay); }
  std::optional<Texture> load_texture(std::string_view name, const RgbaImage& image) override;
  std::vector<std::filesystem::path> take_dropped_files() override { return std::exchange(dropped, {}); }

  std::atomic<int> repaint_requests{0};
  std::vector<std::chrono::milliseconds> repaint_delays;
  std::vector<std::filesystem::path> dropped;
  std::map<std::string, RgbaImage, std::less<>> textures;
  int live_textures = 0;
};

class HeadlessImGui {
 public:
  explicit HeadlessImGui(ImVec2 display_size = {1000, 720});
  ~HeadlessImGui();
  HeadlessImGui(const HeadlessImGui&) = delete;
  HeadlessImGui& operator=(const HeadlessImGui&) = delete;

  // One frame: NewFrame, `draw`, Render. Time advances by `delta` first.
  void frame(const std::function<void()>& draw, float delta = 1.0f / 60.0f);

  void set_display_size(ImVec2 size);
  void move_mouse(ImVec2 position);
  void mouse_button(bool down, int button = 0);
  void key(ImGuiKey key, bool down);
  void add_text(const char* utf8);

  // Press and release at `position`, each in a frame of its own.
  void click(ImVec2 position, const std::function<void()>& draw);
  void press_key(ImGuiKey key, const std::function<void()>& draw);

  ImGuiContext* context() const { return context_; }

 private:
  ImGuiContext* context_;
};

}  // namespace testing_support
