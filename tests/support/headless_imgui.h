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
#include <string>
#include <vector>

#include "main/ui_context.h"

namespace testing_support {

// A GUI context for tests: counts repaint requests, keeps textures in memory.
class HeadlessUiContext final : public UiContext {
 public:
  void request_repaint() override { ++repaint_requests; }
  void request_repaint_after(std::chrono::milliseconds delay) override { repaint_delays.push_back(delay); }
  void request_animation_after(std::chrono::milliseconds delay) override { animation_delays.push_back(delay); }
  std::optional<Texture> load_texture(std::string_view name, const RgbaImage& image) override;
  std::vector<std::filesystem::path> take_dropped_files() override { return std::exchange(dropped, {}); }
  void set_inner_size(WindowSize size) override {
    window_commands.push_back("size " + std::to_string(size.width) + "x" + std::to_string(size.height));
  }
  void set_always_on_top(bool on) override { window_commands.push_back(on ? "above" : "normal"); }

  std::atomic<int> repaint_requests{0};
  std::vector<std::chrono::milliseconds> repaint_delays;
  std::vector<std::chrono::milliseconds> animation_delays;
  std::vector<std::filesystem::path> dropped;
  // The window commands in order: "size 320x330", "above", "normal".
  std::vector<std::string> window_commands;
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

#include <string>
#include <string_view>
#include <vector>

#include "gorunum/gorunum_internal.h"

namespace testing_support {

// Draws `content` in a borderless window over the whole display.
void in_window(const std::function<void()>& content);

// The headless context with the program's look installed and a recorder of
// every text the widget layer draws, so a test can act on "the control
// labelled X" and read the exact texts shown. One draw function serves
// every frame; each action draws the frames it needs.
class UiFixture : public HeadlessImGui {
 public:
  explicit UiFixture(std::function<void()> draw = {}, ImVec2 display_size = {1000, 720}, bool install_look = true);
  ~UiFixture();

  void draw_with(std::function<void()> draw) { draw_ = std::move(draw); }
  // Frames of the draw function, each `delta` seconds after the last.
  void run(int frames = 1, float delta = 1.0f / 60.0f);

  // What the last frame drew, in drawing order.
  const std::vector<gorunum::DrawnText>& texts() const { return last_.texts; }
  std::vector<std::string> shown_texts() const;
  bool shows(std::string_view text) const;
  const gorunum::DrawnText* find_text(std::string_view text) const;
  // The first control whose text is exactly `label` (a field by its hint).
  const gorunum::DrawnText* control(std::string_view label) const;
  // Controls of one kind ("button", "toggle", "field", "entry", "dropdown", "progress").
  std::vector<const gorunum::DrawnText*> controls(std::string_view kind) const;

  // Each fails the test when the control is not on the screen.
  // A click is three frames (move, press, release) and one more in which
  // what it opened settles. The *_control forms take a control found with control() or controls().
  void click(std::string_view label);
  void click_control(const gorunum::DrawnText& control);
  void hover(std::string_view label);
  void hover_control(const gorunum::DrawnText& control);
  // Presses on the control, moves `away` and back, releases over it.
  void drag_release(std::string_view label, ImVec2 away = {40, 0});
  void drag_release_control(const gorunum::DrawnText& control, ImVec2 away = {40, 0});
  // Gives the control keyboard focus, as arrow-key navigation does.
  void focus(std::string_view label);
  void focus_control(const gorunum::DrawnText& control);
  void press(ImGuiKey key, bool ctrl = false);
  // Clicks the field with this hint and types `text` into it.
  void type_into(std::string_view hint, std::string_view text);
  // Puts `text` on the clipboard and pastes it into the focused field.
  void paste(std::string_view text);

 private:
  void frame_recorded(const std::function<void()>& after_draw = {});
  const gorunum::DrawnText& need(std::string_view label) const;

  std::function<void()> draw_;
  gorunum::TextRecorder recording_;
  gorunum::TextRecorder last_;
};

}  // namespace testing_support
