// The GUI context handle: what the application and its workers need of the
// window toolkit, so the application runs the same in a window and in tests.
#pragma once

#include <imgui.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "repaint.h"

struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;  // non-premultiplied RGBA, rows without gaps
};

// A texture in the GUI context; released when dropped.
class Texture {
 public:
  Texture(ImTextureID id, int width, int height, std::function<void(ImTextureID)> release)
      : id_(id), width_(width), height_(height), release_(std::move(release)) {}
  Texture(Texture&& other) noexcept
      : id_(other.id_), width_(other.width_), height_(other.height_), release_(std::move(other.release_)) {
    other.release_ = nullptr;
  }
  Texture& operator=(Texture&& other) noexcept {
    if (this != &other) {
      reset();
      id_ = other.id_;
      width_ = other.width_;
      height_ = other.height_;
      release_ = std::move(other.release_);
      other.release_ = nullptr;
    }
    return *this;
  }
  Texture(const Texture&) = delete;
  Texture& operator=(const Texture&) = delete;
  ~Texture() { reset(); }

  ImTextureID id() const { return id_; }
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  void reset() {
    if (release_) release_(id_);
    release_ = nullptr;
  }
  ImTextureID id_;
  int width_;
  int height_;
  std::function<void(ImTextureID)> release_;
};

// Inner sizes of the window, in logical pixels.
struct WindowSize {
  int width = 0;
  int height = 0;
  friend bool operator==(const WindowSize&, const WindowSize&) = default;
};
inline constexpr WindowSize MAIN_WINDOW_SIZE{1000, 720};
inline constexpr WindowSize COMPACT_WINDOW_SIZE{320, 330};

// Commands to the native window (UI thread). Neither moves the window.
class WindowCommands {
 public:
  virtual ~WindowCommands() = default;
  virtual void set_inner_size(WindowSize size) = 0;
  // True: above every other window; false: the normal level.
  virtual void set_always_on_top(bool on) = 0;
};

class UiContext : public WindowCommands {
 public:
  // Any thread: draw a new frame as soon as possible.
  virtual void request_repaint() = 0;
  // UI thread: draw a frame no later than `delay` from now (the next change
  // of the state that time brings: a notice's end, the rhythm while a board
  // is connected). Until then, and without input or news, nothing is drawn.
  virtual void request_repaint_after(std::chrono::milliseconds delay) = 0;
  // UI thread: the picture alone changes in `delay` (a spinner's next step):
  // a frame then while the window can be seen, none while it is minimised
  // or covered. Showing it again draws a frame, which asks anew.
  virtual void request_animation_after(std::chrono::milliseconds delay) = 0;
  // UI thread: loads a colour image with linear filtering, clamped edges and
  // no mipmaps; none when the toolkit cannot.
  virtual std::optional<Texture> load_texture(std::string_view name, const RgbaImage& image) = 0;
  // UI thread: the paths dropped on the window since the last call.
  virtual std::vector<std::filesystem::path> take_dropped_files() = 0;
  // The window system's handle of the window; 0 when there is none.
  virtual std::uintptr_t native_window() const { return 0; }
};

using UiContextHandle = std::shared_ptr<UiContext>;

// A callable that keeps the context alive and asks it to repaint.
RepaintCallback repaint_callback(UiContextHandle ctx);
