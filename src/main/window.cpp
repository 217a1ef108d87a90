#define GLFW_INCLUDE_NONE
#define GLFW_EXPOSE_NATIVE_X11
#include "main/window.h"

#include "gorunum/gorunum.h"
#include "log.h"
#include "main/renderer.h"
#include "platform/window_visibility.h"

#include <GLFW/glfw3.h>
#include <GLFW/glfw3native.h>
#include <backends/imgui_impl_glfw.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <utility>

namespace {

using Clock = std::chrono::steady_clock;

// Frames drawn after an input event, so that hover and focus settle.
constexpr int FRAMES_AFTER_INPUT = 3;
constexpr const char* LOG_TARGET = "zerlavo_vedovizi::pencere";

// GLFW may report an error from any thread that calls it (a repaint request
// included), so the last text sits behind a lock; both live until exit.
struct GlfwErrorText {
  std::mutex lock;
  std::string text;
};
GlfwErrorText& glfw_error() {
  static auto* error = new GlfwErrorText;
  return *error;
}

std::string glfw_error_text() {
  std::lock_guard guard(glfw_error().lock);
  return glfw_error().text;
}

void on_glfw_error(int code, const char* description) {
  std::string text = std::string(description ? description : "GLFW") + " (" + std::to_string(code) + ")";
  std::lock_guard guard(glfw_error().lock);
  glfw_error().text = std::move(text);
}

class GlfwUiContext final : public UiContext {
 public:
  void request_repaint() override {
    repaint_requested_.store(true);
    std::shared_lock guard(alive_lock_);
    if (alive_) glfwPostEmptyEvent();
  }

  void request_repaint_after(std::chrono::milliseconds delay) override { keep_earliest(deadline_, delay); }
  void request_animation_after(std::chrono::milliseconds delay) override {
    keep_earliest(animation_deadline_, delay);
  }

  std::optional<Texture> load_texture(std::string_view, const RgbaImage& image) override {
    if (!renderer_) return std::nullopt;
    return renderer_->load_texture(image);
  }

  std::vector<std::filesystem::path> take_dropped_files() override { return std::exchange(dropped_, {}); }

  void set_inner_size(WindowSize size) override {
    if (window_) glfwSetWindowSize(window_, size.width, size.height);
  }
  // On X11 GLFW asks the window manager for the "above" state.
  void set_always_on_top(bool on) override {
    if (window_) glfwSetWindowAttrib(window_, GLFW_FLOATING, on ? GLFW_TRUE : GLFW_FALSE);
  }

  void set_window(GLFWwindow* window) { window_ = window; }

  void add_dropped(std::filesystem::path path) { dropped_.push_back(std::move(path)); }

  bool take_repaint_request() { return repaint_requested_.exchange(false); }
  void set_renderer(WindowRenderer* renderer) { renderer_ = renderer; }

  // Time left until the earliest requested frame, an animation's only while
  // the window can be seen; none when nothing is due.
  std::optional<Clock::duration> time_to_deadline(bool seen) const {
    std::optional<Clock::time_point> due = deadline_;
    if (seen && animation_deadline_ && (!due || *animation_deadline_ < *due)) due = animation_deadline_;
    if (!due) return std::nullopt;
    return std::max(Clock::duration::zero(), *due - Clock::now());
  }
  // Before a frame: what it draws was due. An animation step missed while
  // hidden goes too; the frame that shows the window again asks anew.
  void clear_due_deadlines() {
    auto now = Clock::now();
    if (deadline_ && *deadline_ <= now) deadline_.reset();
    if (animation_deadline_ && *animation_deadline_ <= now) animation_deadline_.reset();
  }

  // After this no thread touches GLFW or the renderer through the context.
  void shut_down() {
    std::unique_lock guard(alive_lock_);
    alive_ = false;
    renderer_ = nullptr;
  }

 private:
  std::atomic<bool> repaint_requested_{false};
  std::shared_mutex alive_lock_;
  bool alive_ = true;
  WindowRenderer* renderer_ = nullptr;  // UI thread only
  static void keep_earliest(std::optional<Clock::time_point>& deadline, std::chrono::milliseconds delay) {
    auto when = Clock::now() + delay;
    if (!deadline || when < *deadline) deadline = when;
  }

  std::optional<Clock::time_point> deadline_;
  std::optional<Clock::time_point> animation_deadline_;
  std::vector<std::filesystem::path> dropped_;
  GLFWwindow* window_ = nullptr;  // UI thread only
};

struct KeyEvent {
  int key, scancode, action, mods;
};

struct WindowState {
  GlfwUiContext* ctx = nullptr;
  bool input_seen = false;
  // Keys pressed since the last frame, and releases held back for them.
  std::vector<int> pressed_since_frame;
  std::vector<KeyEvent> held_releases;
};

WindowState& state_of(GLFWwindow* window) { return *static_cast<WindowState*>(glfwGetWindowUserPointer(window)); }

void mark_input(GLFWwindow* window) { state_of(window).input_seen = true; }

// Installed before the ImGui back end, which chains to them.
void install_input_callbacks(GLFWwindow* window) {
  glfwSetCursorPosCallback(window, [](GLFWwindow* w, double, double) { mark_input(w); });
  glfwSetMouseButtonCallback(window, [](GLFWwindow* w, int, int, int) { mark_input(w); });
  glfwSetScrollCallback(window, [](GLFWwindow* w, double, double) { mark_input(w); });
  glfwSetKeyCallback(window, [](GLFWwindow* w, int, int, int, int) { mark_input(w); });
  glfwSetCharCallback(window, [](GLFWwindow* w, unsigned) { mark_input(w); });
  glfwSetWindowFocusCallback(window, [](GLFWwindow* w, int) { mark_input(w); });
  glfwSetCursorEnterCallback(window, [](GLFWwindow* w, int) { mark_input(w); });
  glfwSetWindowSizeCallback(window, [](GLFWwindow* w, int, int) { mark_input(w); });
  glfwSetDropCallback(window, [](GLFWwindow* w, int count, const char** paths) {
    for (int i = 0; i < count; ++i)
      if (paths[i]) state_of(w).ctx->add_dropped(paths[i]);
    mark_input(w);
  });
}

// The toolkit reads key state once a frame; a press and its release that
// arrive between two frames (a fast typist, a busy machine) would never be
// seen. Such a release is handed on only after the next frame.
void on_key(GLFWwindow* w, int key, int scancode, int action, int mods) {
  WindowState& state = state_of(w);
  auto& pressed = state.pressed_since_frame;
  if (action == GLFW_RELEASE && std::find(pressed.begin(), pressed.end(), key) != pressed.end()) {
    state.held_releases.push_back({key, scancode, action, mods});
    state.input_seen = true;
    return;
  }
  ImGui_ImplGlfw_KeyCallback(w, key, scancode, action, mods);
  if (action == GLFW_PRESS) pressed.push_back(key);
}

// After a frame: the held releases go through; true when there were any.
bool release_held_keys(GLFWwindow* window) {
  WindowState& state = state_of(window);
  state.pressed_since_frame.clear();
  auto held = std::exchange(state.held_releases, {});
  for (const auto& e : held) ImGui_ImplGlfw_KeyCallback(window, e.key, e.scancode, e.action, e.mods);
  return !held.empty();
}

std::expected<std::unique_ptr<WindowRenderer>, std::string> start_chosen_renderer(const RendererChoice& choice,
                                                                                  GLFWwindow* window) {
  if (choice.renderer == Renderer::opengl) return start_gl_renderer(window);
  if (choice.back_end == GraphicsBackEnd::vulkan) return start_vulkan_renderer(window, choice.low_power);
  return std::unexpected("DirectX 12 bu sistemde yok");
}

// Whether anything of the window shows: not minimised, hidden or covered.
bool window_seen(GLFWwindow* window, platform::WindowVisibility* visibility) {
  if (glfwGetWindowAttrib(window, GLFW_ICONIFIED)) return false;
  return !visibility || visibility->can_be_seen();
}

// Lets a close request wake the loop while GLFW stands.
class CloseWake {
 public:
  explicit CloseWake(WindowCloseRequest* close) : close_(close) {
    if (close_) close_->set_wake([] { glfwPostEmptyEvent(); });
  }
  ~CloseWake() {
    if (close_) close_->set_wake(nullptr);
  }
  CloseWake(const CloseWake&) = delete;
  CloseWake& operator=(const CloseWake&) = delete;
  bool requested() const { return close_ && close_->requested(); }

 private:
  WindowCloseRequest* close_;
};

}  // namespace

void WindowCloseRequest::request() {
  requested_.store(true);
  std::lock_guard guard(lock_);
  if (wake_) wake_();
}

void WindowCloseRequest::set_wake(std::function<void()> wake) {
  std::lock_guard guard(lock_);
  wake_ = std::move(wake);
}

std::expected<void, std::string> run_window(const WindowOptions& options, const FrameClientCreator& creator,
                                            WindowCloseRequest* close) {
  // Asked to close before the window was up (an end signal during the start):
  // nothing to open, nothing to drop.
  if (close && close->requested()) return {};
  glfwSetErrorCallback(on_glfw_error);
  if (!glfwInit()) {
    std::string text = glfw_error_text();
    return std::unexpected(text.empty() ? "GLFW başlatılamadı" : text);
  }
  std::optional<CloseWake> close_wake(std::in_place, close);
  bool vulkan = options.renderer.renderer == Renderer::graphics_layer;
  if (vulkan) {
    glfwWindowHint(GLFW_CLIENT_API, GLFW_NO_API);
  } else {
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
  }
  glfwWindowHintString(GLFW_X11_CLASS_NAME, options.app_id.c_str());
  glfwWindowHintString(GLFW_X11_INSTANCE_NAME, options.app_id.c_str());
  GLFWwindow* window = glfwCreateWindow(options.width, options.height, options.title.c_str(), nullptr, nullptr);
  if (!window) {
    std::string text = glfw_error_text();
    if (text.empty()) text = "pencere açılamadı";
    close_wake.reset();
    glfwTerminate();
    return std::unexpected(text);
  }
  glfwSetWindowSizeLimits(window, options.min_width, options.min_height, GLFW_DONT_CARE, GLFW_DONT_CARE);
  if (options.icon) {
    GLFWimage icon{options.icon->width, options.icon->height,
                   const_cast<unsigned char*>(options.icon->pixels.data())};
    glfwSetWindowIcon(window, 1, &icon);
  }

  auto ctx = std::make_shared<GlfwUiContext>();
  ctx->set_window(window);
  WindowState state;
  state.ctx = ctx.get();
  state.input_seen = true;
  glfwSetWindowUserPointer(window, &state);
  install_input_callbacks(window);

  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  ImGui::GetIO().IniFilename = nullptr;
  ImGui::GetIO().ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
  if (vulkan) ImGui_ImplGlfw_InitForVulkan(window, true);
  else ImGui_ImplGlfw_InitForOpenGL(window, true);
  glfwSetKeyCallback(window, on_key);
  auto renderer = start_chosen_renderer(options.renderer, window);
  std::expected<void, std::string> result;
  if (!renderer) result = std::unexpected(renderer.error());

  if (renderer) {
    ctx->set_renderer(renderer->get());
    auto visibility = platform::watch_window_visibility(glfwGetX11Window(window));
    std::unique_ptr<FrameClient> client = close_wake->requested() ? nullptr : creator(ctx);
    int frames_left = FRAMES_AFTER_INPUT;
    std::uint64_t frames_drawn = 0;
    // A close request (an end signal) ends the loop as the close button does.
    while (client && !glfwWindowShouldClose(window) && !close_wake->requested()) {
      if (frames_left > 0 || ctx->take_repaint_request()) {
        glfwPollEvents();
      } else if (auto wait = ctx->time_to_deadline(window_seen(window, visibility.get()))) {
        glfwWaitEventsTimeout(std::chrono::duration<double>(*wait).count());
      } else {
        glfwWaitEvents();
      }
      if (glfwWindowShouldClose(window) || close_wake->requested()) break;
      ctx->take_repaint_request();
      ctx->clear_due_deadlines();
      if (state.input_seen) {
        frames_left = FRAMES_AFTER_INPUT;
        state.input_seen = false;
      }
      if (frames_left > 0) --frames_left;

      if (auto ready = (*renderer)->new_frame(); !ready) {
        result = std::unexpected(ready.error());
        break;
      }
      ImGui_ImplGlfw_NewFrame();
      ImGui::NewFrame();
      client->logic();
      client->update();
      ImGui::Render();
      // An animation or a layout that settles wants the next frame too.
      if (gorunum::take_animation_request()) frames_left = std::max(frames_left, 1);
      if (release_held_keys(window)) frames_left = std::max(frames_left, 1);
      if (auto drawn = (*renderer)->render(ImGui::GetDrawData()); !drawn) {
        result = std::unexpected(drawn.error());
        break;
      }
      // Counted for the idle window's tests: nothing draws between the wake-ups asked for.
      logging::debug(LOG_TARGET, "Kare {} çizildi", ++frames_drawn);
    }
    // The application is dropped while the renderer still stands.
  }

  if (renderer) renderer->reset();
  ImGui_ImplGlfw_Shutdown();
  ImGui::DestroyContext();
  ctx->shut_down();
  ctx->set_window(nullptr);
  glfwDestroyWindow(window);
  close_wake.reset();
  glfwTerminate();
  return result;
}
