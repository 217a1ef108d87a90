// What the real window costs the processor while the teacher does nothing:
// the home screen with nothing in flight (its search spinner turning), the
// same window minimised, and a connected (simulated) board, drawn with
// OpenGL and with Vulkan, on an Xvfb of its own (so both through the
// processor's software rasterisers). Prints CPU time as a share of one core
// and frames a second. Run it inside a private network namespace:
//   ./scripts/in-netns.sh build/bench/window_cpu_bench [SECONDS]
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "board.h"
#include "kesif.h"
#include "main/app.h"
#include "main/window.h"
#include "random.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"

namespace {

using namespace std::chrono_literals;

// Adds user and system time over all threads of this process, so drawing done on a renderer's
// worker threads counts, while work in other processes does not. A timeval of 2 s and 500000 µs
// becomes 2.5. Only the difference between two calls means anything here.
double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The window's frames, counted on the way to the application.
class CountingClient final : public FrameClient {
 public:
  // Takes ownership of the app but only borrows the counter, which must outlive this client;
  // measure() keeps it as a local across run_window().
  CountingClient(std::unique_ptr<App> app, std::atomic<std::uint64_t>& frames)
      : app_(std::move(app)), frames_(frames) {}
  void logic() override { app_->logic(); }
  void update() override {
    app_->update();
    // Counted once the app's update has returned. Calls to logic() are passed on without being
    // counted, so the rate is that of updates alone.
    ++frames_;
  }

 private:
  std::unique_ptr<App> app_;
  std::atomic<std::uint64_t>& frames_;
};

// The top-level windows named "Zerlavo".
std::vector<Window> zerlavo_windows(Display* display) {
  Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
  unsigned count = 0;
  XQueryTree(display, root, &root, &parent, &children, &count);
  std::vector<Window> found;
  for (unsigned i = 0; i < count; ++i) {
    char* name = nullptr;
    if (!XFetchName(display, children[i], &name) || !name) continue;
    if (std::string(name) == "Zerlavo") found.push_back(children[i]);
    XFree(name);
  }
  if (children) XFree(children);
  return found;
}

// Closes the window "Zerlavo" as a window manager would.
void close_window() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return;
  Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
  Atom remove = XInternAtom(display, "WM_DELETE_WINDOW", False);
  for (Window window : zerlavo_windows(display)) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = protocols;
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(remove);
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
  }
  XCloseDisplay(display);
}

// Minimises the window "Zerlavo" as a window manager does (ICCCM): unmapped,
// with WM_STATE Iconic.
void minimise_window() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return;
  Atom wm_state = XInternAtom(display, "WM_STATE", False);
  long iconic[2] = {3, 0};
  for (Window window : zerlavo_windows(display)) {
    XUnmapWindow(display, window);
    XChangeProperty(display, window, wm_state, wm_state, 32, PropModeReplace, reinterpret_cast<unsigned char*>(iconic),
                    2);
  }
  XSync(display, False);
  XCloseDisplay(display);
}

enum class Scene { home, minimised, connected };

const char* scene_name(Scene scene) {
  switch (scene) {
    case Scene::home: return "idle home screen";
    case Scene::minimised: return "home screen minimised";
    case Scene::connected: return "connected board";
  }
  return "";
}

// Only loopback in this process's network namespace (/proc/net follows it).
bool in_private_network() {
  std::ifstream devices("/proc/net/dev");
  std::string line;
  int seen = 0;
  while (std::getline(devices, line)) {
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;  // the two heading lines
    auto start = line.find_first_not_of(' ');
    // For "    lo: 0" the name starts at 4 and the colon is at 6, so the two characters between
    // are compared.
    if (line.substr(start, colon - start) != "lo") return false;
    ++seen;
  }
  // An unreadable file leaves the count at zero and is refused as well.
  return seen == 1;
}

void measure(const char* renderer_name, const RendererChoice& renderer, Scene scene, std::chrono::seconds span) {
  bool connected = scene == Scene::connected;
  std::unique_ptr<sim::Board> board;
  sim::IssuedPairing pairing;
  if (connected) {
    auto started = sim::Board::start(sim::BoardConfig{});
    if (!started) {
      std::fprintf(stderr, "tahta başlamadı: %s\n", started.error().c_str());
      std::exit(1);
    }
    board = std::move(*started);
    random_bytes(pairing.pairing_id);
    random_bytes(pairing.secret.bytes);
    board->add_pairing(pairing);
  }

  std::atomic<std::uint64_t> frames{0};
  double cpu = 0, seconds = 0;
  std::uint64_t counted = 0;
  std::thread watcher([&] {
    std::this_thread::sleep_for(3s);  // the window opens and settles
    if (scene == Scene::minimised) {
      minimise_window();
      std::this_thread::sleep_for(1s);
    }
    auto start = std::chrono::steady_clock::now();
    double cpu_start = cpu_seconds();
    std::uint64_t frames_start = frames;
    std::this_thread::sleep_for(span);
    cpu = cpu_seconds() - cpu_start;
    counted = frames - frames_start;
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    close_window();
  });

  WindowOptions options;
  options.renderer = renderer;
  auto result = run_window(options, [&](UiContextHandle ctx) -> std::unique_ptr<FrameClient> {
    auto app = create_app(std::move(ctx), AppOptions{});
    if (board) {
      auto link = baglanti::connect_with_pairing({board->address()}, pairing.pairing_id, pairing.secret, "Öğretmen");
      if (link) app->on_connected(std::move(*link), hex_encode(board->config().id));
      else std::fprintf(stderr, "bağlanamadı\n");
    }
    return std::make_unique<CountingClient>(std::move(app), frames);
  });
  watcher.join();
  if (!result) {
    std::fprintf(stderr, "pencere: %s\n", result.error().c_str());
    std::exit(1);
  }
  std::printf("%-8s %-22s %6.2f %% of one core  %6.1f frames/s\n", renderer_name, scene_name(scene),
              100.0 * cpu / seconds, counted / seconds);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (!in_private_network()) {
    std::fprintf(stderr, "the program broadcasts: run this inside ./scripts/in-netns.sh\n");
    return 2;
  }
  std::chrono::seconds span(argc > 1 ? std::atoi(argv[1]) : 10);
  testing_support::TempDir home;
  setenv("HOME", home.path().c_str(), 1);
  setenv("XDG_DATA_HOME", (home.path() / "local").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home.path() / "roaming").c_str(), 1);
  auto xvfb = testing_support::Xvfb::start({1280, 800, 24});
  if (!xvfb) {
    std::fprintf(stderr, "Xvfb: %s\n", xvfb.error().text.c_str());
    return 1;
  }
  const RendererChoice opengl{};
  const RendererChoice vulkan{Renderer::graphics_layer, GraphicsBackEnd::vulkan, true};
  for (Scene scene : {Scene::home, Scene::minimised, Scene::connected}) {
    measure("OpenGL", opengl, scene, span);
    measure("Vulkan", vulkan, scene, span);
  }
  return 0;
}
