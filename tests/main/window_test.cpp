// The real program's window, in a network namespace of its own (no other
// test's board shows up in it) with an Xvfb there: which renderer draws it,
// what it looks like with each, how many frames it draws while nothing
// happens, and how a start that dies early steers the next one.
#include <netinet/in.h>
#include <stb_image.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <charconv>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "support/child_program.h"
#include "support/eventually.h"
#include "support/netns.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"
#include "unique_fd.h"

namespace {

using namespace std::chrono_literals;
using testing_support::built_program;
using testing_support::ChildProgram;
using testing_support::eventually;
using testing_support::run_program;
using testing_support::TempDir;

using Environment = std::map<std::string, std::optional<std::string>>;

// One user's folders, a network and a screen of their own, for one or more
// starts of a program. The X server sits in the namespace on a display
// number that its lock file in /tmp keeps for it alone: servers elsewhere
// respect the lock, and the keymap each compiles into /tmp is named after
// that number, so no two servers write the same file.
class Machine {
 public:
  Machine() {
    using testing_support::kFirstTestDisplay, testing_support::kLastTestDisplay;
    for (int number = kFirstTestDisplay; number <= kLastTestDisplay && display_.empty(); ++number) {
      if (!testing_support::display_unlocked(number)) continue;
      xvfb_ = std::make_unique<ChildProgram>(
          "/usr/bin/Xvfb",
          std::vector<std::string>{":" + std::to_string(number), "-nolisten", "tcp", "-noreset", "-screen", "0",
                                   "1280x800x24"},
          Environment{}, home_.path() / "xvfb.txt", netns_.path());
      // A server that loses the number to another ends at once: the next one is tried.
      auto ready = [&] { return testing_support::display_ready(number, xvfb_->pid()); };
      if (eventually([&] { return ready() || !xvfb_->running(); }, 120s) && xvfb_->running())
        display_ = ":" + std::to_string(number);
    }
  }
  const std::string& display() const { return display_; }

  std::unique_ptr<ChildProgram> start(const std::string& program, Environment environment = {}) const {
    // What an earlier start logged is not taken for this one's.
    std::error_code ignored;
    std::filesystem::remove(local() / "vedovizi.log", ignored);
    return std::make_unique<ChildProgram>(built_program(program), std::vector<std::string>{},
                                          user_environment(std::move(environment)), home_.path() / "output.txt",
                                          netns_.path());
  }
  // Another start of the program by the same user, run to its end.
  testing_support::ProgramResult start_again(const std::string& program) {
    testing_support::ProgramResult result;
    netns_.run([&] { result = run_program(built_program(program), {}, user_environment({}), home_.path(), 60s); });
    return result;
  }
  // A tool left running on this machine's screen and network.
  std::unique_ptr<ChildProgram> start_tool(const std::filesystem::path& tool, const std::vector<std::string>& arguments) {
    return std::make_unique<ChildProgram>(tool, arguments, Environment{{"DISPLAY", display_}},
                                          home_.path() / "tool.txt", netns_.path());
  }
  // Runs a tool on this machine's screen and network to its end.
  testing_support::ProgramResult run(const std::filesystem::path& tool, const std::vector<std::string>& arguments) {
    testing_support::ProgramResult result;
    netns_.run([&] { result = run_program(tool, arguments, {{"DISPLAY", display_}}, {}, 30s); });
    return result;
  }

  // The log of the latest start (each start empties it).
  std::string log() const { return read_if_there(local() / "vedovizi.log"); }
  bool logged(std::string_view text) const { return log().find(text) != std::string::npos; }
  // The number of the last frame the window loop logged; 0 before the first.
  std::uint64_t frames() const {
    std::string text = log();
    static constexpr std::string_view mark = "] Kare ";
    auto at = text.rfind(mark);
    if (at == std::string::npos) return 0;
    std::uint64_t n = 0;
    std::from_chars(text.data() + at + mark.size(), text.data() + text.size(), n);
    return n;
  }
  // Waits until a whole second passes without a frame.
  bool rests() const {
    return eventually(
        [&] {
          std::uint64_t before = frames();
          std::this_thread::sleep_for(1s);
          return frames() == before;
        },
        60s);
  }
  std::optional<std::string> counter() const {
    auto path = local() / "cizim.txt";
    if (!std::filesystem::exists(path)) return std::nullopt;
    return testing_support::read_file(path);
  }
  std::string output() const { return read_if_there(home_.path() / "output.txt"); }
  std::string said() const { return "\nprogram output:\n" + output() + "\nlog:\n" + log(); }

  // A display whose server takes the connection and never answers: a start
  // that uses it hangs before its window, as a renderer that never opens would.
  std::string silent_display() {
    netns_.run([&] {
      for (int tries = 0; tries < 20 && silent_display_.empty(); ++tries) {
        UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(socket.get(), 4) != 0 ||
            ::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0)
          continue;
        int port = ntohs(address.sin_port);
        if (port <= 6000) continue;  // X displays sit at 6000 + their number
        silent_display_ = "127.0.0.1:" + std::to_string(port - 6000);
        silent_listener_ = std::move(socket);
      }
    });
    return silent_display_;
  }

 private:
  std::filesystem::path local() const { return home_.path() / "local" / "Velmira"; }
  Environment user_environment(Environment environment) const {
    if (!environment.contains("DISPLAY")) environment["DISPLAY"] = display_;
    environment["HOME"] = home_.path().string();
    environment["XDG_DATA_HOME"] = (home_.path() / "local").string();
    environment["XDG_CONFIG_HOME"] = (home_.path() / "roaming").string();
    environment["ZERLAVO_LOG"] = "zerlavo_vedovizi=info,zerlavo_vedovizi::pencere=debug";
    if (!environment.contains("ZERLAVO_CIZIM")) environment["ZERLAVO_CIZIM"] = std::nullopt;
    return environment;
  }
  static std::string read_if_there(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::exists(path, error) ? testing_support::read_file(path) : std::string();
  }

  TempDir home_;
  testing_support::NetNamespace netns_;
  std::unique_ptr<ChildProgram> xvfb_;
  std::string display_;
  UniqueFd silent_listener_;
  std::string silent_display_;
};

struct Picture {
  int width = 0, height = 0;
  std::unique_ptr<unsigned char, void (*)(void*)> pixels{nullptr, stbi_image_free};
  const unsigned char* at(int x, int y) const { return pixels.get() + (static_cast<std::size_t>(y) * width + x) * 4; }
};

// The program's window as a PNG, read back.
Picture capture_window(Machine& machine, const std::filesystem::path& file) {
  Picture picture;
  auto found = machine.run("/usr/bin/xdotool", {"search", "--sync", "--name", "^Zerlavo$"});
  std::string window = found.out.substr(0, found.out.find('\n'));
  if (window.empty()) return picture;
  if (machine.run("/usr/bin/import", {"-window", window, file.string()}).exit_code != 0) return picture;
  int channels = 0;
  picture.pixels.reset(stbi_load(file.c_str(), &picture.width, &picture.height, &channels, 4));
  return picture;
}


struct RendererCase {
  const char* name;
  const char* program;
  std::optional<std::string> variable;
  const char* chosen;  // the log line of the choice
};

void PrintTo(const RendererCase& c, std::ostream* out) { *out << c.name; }

class EachRenderer : public testing::TestWithParam<RendererCase> {};

TEST_P(EachRenderer, DrawsTheHomeScreenThenSleepsWithTheCounterCleared) {
  const RendererCase& c = GetParam();
  Machine machine;
  ASSERT_FALSE(machine.display().empty());
  auto child = machine.start(c.program, {{"ZERLAVO_CIZIM", c.variable}});
  ASSERT_TRUE(eventually([&] { return machine.frames() >= 5; }, 60s)) << machine.said();
  EXPECT_TRUE(machine.logged(c.chosen)) << machine.said();
  ASSERT_TRUE(machine.rests()) << "the home screen keeps drawing: " << machine.frames() << " frames";
  std::uint64_t before = machine.frames();
  // An idle window draws no frame at all, however long it is watched.
  std::this_thread::sleep_for(3s);
  EXPECT_EQ(machine.frames(), before);
  EXPECT_EQ(machine.counter(), "0") << "cleared by the fifth frame, or never raised";
  EXPECT_TRUE(child->running()) << machine.said();
}

INSTANTIATE_TEST_SUITE_P(
    Renderers, EachRenderer,
    testing::Values(RendererCase{"opengl_by_the_variable", "zerlavo-vedovizi", "opengl",
                                 "] Arayüz OpenGL ile çizilecek: ZERLAVO_CIZIM ayarı\n"},
                    // Xvfb offers Vulkan only on the processor, which the choice passes over.
                    RendererCase{"opengl_without_a_graphics_card", "zerlavo-vedovizi", std::nullopt,
                                 "] Arayüz OpenGL ile çizilecek: Vulkan ve DirectX 12 destekleyen ekran kartı yok\n"},
                    RendererCase{"vulkan_on_the_software_adapter", "program_with_software_adapter", "vulkan",
                                 "] Arayüz Vulkan ile çizilecek\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Window, BothRenderersDrawTheSameHomeScreen) {
  TempDir shots;
  auto draw = [&](const char* program, const char* variable, const char* file) {
    Machine machine;
    auto child = machine.start(program, {{"ZERLAVO_CIZIM", variable}});
    bool settled = eventually([&] { return machine.frames() >= 5; }, 60s) && machine.rests();
    EXPECT_TRUE(settled) << machine.said();
    return capture_window(machine, shots.path() / file);
  };
  Picture opengl = draw("zerlavo-vedovizi", "opengl", "opengl.png");
  Picture vulkan = draw("program_with_software_adapter", "vulkan", "vulkan.png");
  ASSERT_TRUE(opengl.pixels && vulkan.pixels);
  ASSERT_EQ(opengl.width, 1000);
  ASSERT_EQ(opengl.height, 720);
  ASSERT_EQ(vulkan.width, opengl.width);
  ASSERT_EQ(vulkan.height, opengl.height);

  // The two software rasterisers may round a level or two apart; the
  // spinner stands wherever the clock had it; the date under the title may
  // have turned between the two pictures.
  auto in_date = [](int x, int y) { return x >= 75 && x < 400 && y >= 50 && y < 80; };
  int differing = 0;
  for (int y = 0; y < opengl.height; ++y)
    for (int x = 0; x < opengl.width; ++x)
      for (int i = 0; i < 3 && !in_date(x, y); ++i)
        if (std::abs(opengl.at(x, y)[i] - vulkan.at(x, y)[i]) > 8) {
          ++differing;
          break;
        }
  EXPECT_LT(differing, 600) << "pixels that differ, of " << opengl.width * opengl.height;

  // The logo is a picture of its own, not the fonts' texture: both show it.
  auto logo_shown = [](const Picture& p) {
    int blue = 0;
    for (int y = 30; y < 66; ++y)
      for (int x = 30; x < 66; ++x)
        if (p.at(x, y)[2] > p.at(x, y)[0] + 60) ++blue;
    return blue;
  };
  EXPECT_GT(logo_shown(opengl), 300);
  EXPECT_GT(logo_shown(vulkan), 300);
}

TEST(Window, TwoStartsThatDieBeforeTheirFifthFrameSteerTheThirdToOpenGL) {
  Machine machine;
  ASSERT_FALSE(machine.display().empty());
  std::string silent = machine.silent_display();
  ASSERT_FALSE(silent.empty());
  for (const char* raised : {"1", "2"}) {
    auto child = machine.start("program_with_software_adapter", {{"DISPLAY", silent}});
    // Raised, Vulkan chosen, and then stuck before the window: killed there.
    EXPECT_TRUE(eventually(
        [&] { return machine.counter() == raised && machine.logged("] Arayüz Vulkan ile çizilecek\n"); }, 60s))
        << "counter " << machine.counter().value_or("(none)") << machine.said();
    EXPECT_EQ(machine.frames(), 0u);
    child->kill();
  }

  auto third = machine.start("program_with_software_adapter");
  ASSERT_TRUE(eventually([&] { return machine.frames() >= 5; }, 60s)) << machine.said();
  EXPECT_TRUE(machine.logged(
      "] Arayüz OpenGL ile çizilecek: önceki açılışlarda Vulkan/DirectX 12 ile pencere açılamadı\n"))
      << machine.said();
  EXPECT_EQ(machine.counter(), "0");
  third->kill();

  // The next start tries Vulkan again and clears the counter once it has drawn.
  auto fourth = machine.start("program_with_software_adapter");
  ASSERT_TRUE(eventually([&] { return machine.frames() >= 5 && machine.counter() == "0"; }, 60s))
      << machine.said();
  EXPECT_TRUE(machine.logged("] Arayüz Vulkan ile çizilecek\n")) << machine.said();
  EXPECT_TRUE(fourth->running()) << machine.said();
}

// A second start by the same user (a double-click while the window is
// open): no second window; the running one comes forward where a window
// manager can bring it, else one line says it is open. The first goes on.
class SecondStart : public testing::TestWithParam<bool> {};

TEST_P(SecondStart, GivesNoSecondWindow) {
  const bool window_manager = GetParam();
  Machine machine;
  ASSERT_FALSE(machine.display().empty());
  std::unique_ptr<ChildProgram> manager;
  if (window_manager) {
    manager = machine.start_tool("/usr/bin/openbox", {});
    auto managed = [&] {
      return machine.run("/usr/bin/xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"}).out.find("window id") !=
             std::string::npos;
    };
    ASSERT_TRUE(eventually(managed, 60s));
  }
  auto first = machine.start("zerlavo-vedovizi", {{"ZERLAVO_CIZIM", "opengl"}});
  ASSERT_TRUE(eventually([&] { return machine.frames() >= 5; }, 60s)) << machine.said();
  auto windows = [&] { return machine.run("/usr/bin/xdotool", {"search", "--name", "^Zerlavo$"}).out; };
  auto active = [&] { return machine.run("/usr/bin/xdotool", {"getactivewindow"}).out; };
  std::string window = windows();
  ASSERT_EQ(std::count(window.begin(), window.end(), '\n'), 1) << window;
  window.pop_back();
  if (window_manager) {
    // Out of sight first, as a teacher's minimised window is.
    ASSERT_EQ(machine.run("/usr/bin/xdotool", {"windowminimize", "--sync", window}).exit_code, 0);
    ASSERT_TRUE(eventually([&] { return active() != window + "\n"; }, 30s));
  }
  std::uint64_t frames_before = machine.frames();

  auto second = machine.start_again("zerlavo-vedovizi");
  EXPECT_EQ(second.exit_code, 0) << second.err;
  if (window_manager) {
    EXPECT_EQ(second.err, "");
    EXPECT_TRUE(eventually([&] { return active() == window + "\n"; }, 30s)) << "the running window is active again";
    EXPECT_NE(machine.run("/usr/bin/xwininfo", {"-id", window}).out.find("IsViewable"), std::string::npos);
  } else {
    EXPECT_EQ(second.err, "Zerlavo zaten açık; açık olan pencereyi kullanın.\n");
  }
  EXPECT_EQ(windows(), window + "\n") << "still one window";
  EXPECT_TRUE(first->running()) << machine.said();
  EXPECT_GE(machine.frames(), frames_before) << "the running window's log is its own still";
}

INSTANTIATE_TEST_SUITE_P(Desktops, SecondStart, testing::Values(false, true),
                         [](const auto& info) { return info.param ? "with_a_window_manager" : "without_one"; });

}  // namespace
