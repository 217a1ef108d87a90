// The real program's window, in a network namespace of its own (no other
// test's board shows up in it) with an Xvfb there: which renderer draws it,
// what it looks like with each, how many frames it draws while nothing
// happens, and how a start that dies early steers the next one.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stb_image.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <charconv>
#include <functional>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "board.h"
#include "kesif.h"
#include "random.h"
#include "support/child_program.h"
#include "support/codec_files.h"
#include "support/eventually.h"
#include "support/netns.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/x_window.h"
#include "support/xvfb.h"
#include "unique_fd.h"
#include "veri/veri.h"

namespace {

using namespace std::chrono_literals;
using testing_support::built_program;
using testing_support::ChildProgram;
using testing_support::eventually;
using testing_support::run_program;
using testing_support::TempDir;

using Environment = std::map<std::string, std::optional<std::string>>;

// A spinner's rhythm and a little more; a window that draws without pause
// draws tens of frames a second.
constexpr double MOST_STEPS_A_SECOND = 6.0;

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
  // A start with whatever stands in the log's place left there, its
  // standard output and error going to `output` (a pipe, say).
  std::unique_ptr<ChildProgram> start_as_found(const std::string& program, Environment environment,
                                               const std::filesystem::path& output) const {
    return std::make_unique<ChildProgram>(built_program(program), std::vector<std::string>{},
                                          user_environment(std::move(environment)), output, netns_.path());
  }
  // Another start of the program by the same user, run to its end.
  testing_support::ProgramResult start_again(const std::string& program, const std::vector<std::string>& arguments = {},
                                             Environment environment = {}) {
    testing_support::ProgramResult result;
    netns_.run([&] {
      result = run_program(built_program(program), arguments, user_environment(std::move(environment)), home_.path(),
                           60s);
    });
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
  // Another program on this machine's network, left running (a board).
  std::unique_ptr<ChildProgram> start_beside(const std::filesystem::path& program,
                                             const std::vector<std::string>& arguments,
                                             const std::filesystem::path& output) const {
    return std::make_unique<ChildProgram>(program, arguments, Environment{}, output, netns_.path());
  }
  // A broadcast then reaches listeners bound to every address on loopback.
  void carry_broadcasts() const {
    netns_.ip({"route", "add", "broadcast", "255.255.255.255", "dev", "lo", "src", "127.0.0.1"});
  }
  // Runs `job` on this machine's network, where its X server is reached.
  void on_network(const std::function<void()>& job) const { netns_.run(job); }
  // The program's window, "" before it is there.
  std::string window_id() {
    auto found = run("/usr/bin/xdotool", {"search", "--sync", "--name", "^Zerlavo$"});
    return found.out.substr(0, found.out.find('\n'));
  }
  bool click(int x, int y) {
    return run("/usr/bin/xdotool", {"mousemove", "--window", window_id(), std::to_string(x), std::to_string(y),
                                    "click", "1"})
               .exit_code == 0;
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
  // Frames drawn in `span`, a second.
  double frame_rate(std::chrono::milliseconds span = 2s) const {
    std::uint64_t before = frames();
    std::this_thread::sleep_for(span);
    return static_cast<double>(frames() - before) / std::chrono::duration<double>(span).count();
  }
  // Waits until the window draws only in a spinner's rhythm, or not at all.
  bool settles() const {
    return eventually([&] { return frame_rate(1s) <= MOST_STEPS_A_SECOND; }, 60s);
  }
  std::filesystem::path local() const { return home_.path() / "local" / "Velmira"; }
  std::filesystem::path config() const { return home_.path() / "roaming" / "Velmira" / "Vedovizi"; }
  const std::filesystem::path& home() const { return home_.path(); }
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
  // A program has connected to the silent display (and waits for its answer).
  bool silent_display_asked() const {
    pollfd waiting{silent_listener_.get(), POLLIN, 0};
    return ::poll(&waiting, 1, 0) == 1;
  }

 private:
  Environment user_environment(Environment environment) const {
    if (!environment.contains("DISPLAY")) environment["DISPLAY"] = display_;
    environment["HOME"] = home_.path().string();
    environment["XDG_DATA_HOME"] = (home_.path() / "local").string();
    environment["XDG_CONFIG_HOME"] = (home_.path() / "roaming").string();
    environment["ZERLAVO_LOG"] = "zerlavo_vedovizi=info,zerlavo_vedovizi::pencere=debug";
    if (!environment.contains("ZERLAVO_CIZIM")) environment["ZERLAVO_CIZIM"] = std::nullopt;
    // A sanitizer build that ends normally would report what the graphics
    // driver, unloaded by then, left allocated: nothing to name or free.
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    environment["ASAN_OPTIONS"] = std::string(sanitizer ? sanitizer : "") + (sanitizer ? ":" : "") + "detect_leaks=0";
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

// Pixels of `a` and `b` that differ, beside the date under the title (it
// may turn between two pictures).
int differing_pixels(const Picture& a, const Picture& b) {
  if (!a.pixels || !b.pixels || a.width != b.width || a.height != b.height) return -1;
  auto in_date = [](int x, int y) { return x >= 75 && x < 400 && y >= 50 && y < 80; };
  int differing = 0;
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x)
      for (int i = 0; i < 3 && !in_date(x, y); ++i)
        if (std::abs(a.at(x, y)[i] - b.at(x, y)[i]) > 8) {
          ++differing;
          break;
        }
  return differing;
}

struct Point {
  int x = 0, y = 0;
};

bool same_colour(const unsigned char* pixel, std::uint32_t rgb) {
  return pixel[0] == ((rgb >> 16) & 0xFF) && pixel[1] == ((rgb >> 8) & 0xFF) && pixel[2] == (rgb & 0xFF);
}

// The middle of the topmost run of at least `length` pixels of `rgb` in the
// rows from `top` to `bottom` and the columns from `left` to `right`: a
// filled button there.
std::optional<Point> filled_run(const Picture& p, std::uint32_t rgb, int left, int top, int right, int bottom,
                                int length = 60) {
  if (!p.pixels) return std::nullopt;
  for (int y = top; y < std::min(bottom, p.height); ++y) {
    int run = 0;
    for (int x = left; x < std::min(right, p.width); ++x) {
      run = same_colour(p.at(x, y), rgb) ? run + 1 : 0;
      if (run == length) return Point{x - length / 2, y + 8};
    }
  }
  return std::nullopt;
}

// How many pixels of `rgb` the area holds.
int pixels_of(const Picture& p, std::uint32_t rgb, int left, int top, int right, int bottom) {
  int count = 0;
  for (int y = top; y < std::min(bottom, p.height); ++y)
    for (int x = left; x < std::min(right, p.width); ++x) count += same_colour(p.at(x, y), rgb) ? 1 : 0;
  return count;
}

constexpr std::uint32_t ACCENT_BLUE_RGB = 0x1D4ED8;
constexpr std::uint32_t DANGER_RED_RGB = 0xB91C1C;
constexpr std::uint32_t CARD_NAVY_RGB = 0x1E3A8A;

// The notice box, red for an error, at the bottom centre.
bool error_notice_shown(const Picture& p) { return pixels_of(p, DANGER_RED_RGB, 250, 560, 750, 720) > 300; }

struct RendererCase {
  const char* name;
  const char* program;
  std::optional<std::string> variable;
  const char* chosen;  // the log line of the choice
};

void PrintTo(const RendererCase& c, std::ostream* out) { *out << c.name; }

class EachRenderer : public testing::TestWithParam<RendererCase> {};

// The idle home screen searches for boards: only its spinner's steps draw.
TEST_P(EachRenderer, DrawsTheHomeScreenThenOnlyTheSpinnersStepsWithTheCounterCleared) {
  const RendererCase& c = GetParam();
  Machine machine;
  ASSERT_FALSE(machine.display().empty());
  auto child = machine.start(c.program, {{"ZERLAVO_CIZIM", c.variable}});
  ASSERT_TRUE(eventually([&] { return machine.frames() >= 5; }, 60s)) << machine.said();
  EXPECT_TRUE(machine.logged(c.chosen)) << machine.said();
  ASSERT_TRUE(machine.settles()) << "the home screen keeps drawing: " << machine.frames() << " frames";
  double rate = machine.frame_rate(3s);
  EXPECT_LE(rate, MOST_STEPS_A_SECOND);
  EXPECT_GT(rate, 0.0) << "the spinner turns";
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
    bool settled = eventually([&] { return machine.frames() >= 5; }, 60s) && machine.settles();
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

// The spinner of the board search turns a few steps a second while the
// window can be seen, and not at all while it is covered or minimised.
TEST(Window, TheSearchSpinnerTurnsOnlyWhileTheWindowCanBeSeen) {
  Machine machine;
  ASSERT_FALSE(machine.display().empty());
  auto child = machine.start("zerlavo-vedovizi", {{"ZERLAVO_CIZIM", "opengl"}});
  ASSERT_TRUE(eventually([&] { return machine.frames() >= 5; }, 60s)) << machine.said();
  ASSERT_TRUE(machine.settles()) << machine.said();
  TempDir shots;
  auto turns = [&] {
    // Three pictures over more than a turn's step or two: not all alike.
    Picture a = capture_window(machine, shots.path() / "a.png");
    std::this_thread::sleep_for(400ms);
    Picture b = capture_window(machine, shots.path() / "b.png");
    std::this_thread::sleep_for(400ms);
    Picture c = capture_window(machine, shots.path() / "c.png");
    return differing_pixels(a, b) > 0 || differing_pixels(b, c) > 0;
  };
  EXPECT_TRUE(turns()) << "the spinner stands still";
  double rate = machine.frame_rate(2s);
  EXPECT_GE(rate, 1.5) << "a few steps a second";
  EXPECT_LE(rate, MOST_STEPS_A_SECOND);

  std::string window = machine.window_id();
  ASSERT_FALSE(window.empty());
  {
    std::unique_ptr<testing_support::CoveringWindow> cover;
    machine.on_network([&] { cover = std::make_unique<testing_support::CoveringWindow>(machine.display(), 0, 0, 1280, 800); });
    ASSERT_TRUE(cover->shown());
    EXPECT_TRUE(machine.rests()) << "covered, the window still draws";
    EXPECT_EQ(machine.frame_rate(2s), 0.0);
    machine.on_network([&] { cover.reset(); });
  }
  std::uint64_t uncovered = machine.frames();
  EXPECT_TRUE(eventually([&] { return machine.frames() >= uncovered + 3; }, 30s)) << "shown again, it turns again";

  bool minimised = false;
  machine.on_network([&] { minimised = testing_support::minimise_window(machine.display(), std::stoul(window)); });
  ASSERT_TRUE(minimised);
  EXPECT_TRUE(machine.rests()) << "minimised, the window still draws";
  EXPECT_EQ(machine.frame_rate(2s), 0.0);
  machine.on_network([&] { testing_support::restore_window(machine.display(), std::stoul(window)); });
  std::uint64_t restored = machine.frames();
  EXPECT_TRUE(eventually([&] { return machine.frames() >= restored + 3; }, 30s)) << "restored, it turns again";
  EXPECT_TRUE(turns());
  EXPECT_TRUE(child->running()) << machine.said();
}

// With a board on the network the home screen has nothing that turns: it
// sleeps. A notice shown there goes by itself 8 s after it appeared, with
// nothing touched, and no frame comes between.
TEST(Window, ANoticeLeavesAnUntouchedWindowByItself) {
  Machine machine;
  ASSERT_FALSE(machine.display().empty());
  TempDir board_dir;
  machine.carry_broadcasts();
  // Bound to every address: only such a listener hears the broadcast on loopback.
  auto board = machine.start_beside(built_program("tahta-sim"),
                                    {"--bind", "0.0.0.0", "--name", "7-B Sınıfı", "--state-dir",
                                     board_dir.path().string()},
                                    board_dir.path() / "sim.txt");
  auto child = machine.start("zerlavo-vedovizi", {{"ZERLAVO_CIZIM", "opengl"}});
  ASSERT_TRUE(eventually([&] { return machine.frames() >= 5; }, 60s)) << machine.said();
  // Once the board is listed nothing turns any more.
  ASSERT_TRUE(machine.rests()) << machine.said();

  TempDir shots;
  Picture home = capture_window(machine, shots.path() / "home.png");
  // The address field's "Ekle", the lowest blue of the right column; with
  // the field empty it gives the notice "Adres geçersiz. Ör. 192.168.1.18".
  std::optional<Point> add;
  for (int y = std::min(home.height, 600) - 1; y > 150 && !add; --y)
    for (int x = 520; x < 980 && !add; ++x)
      if (home.pixels && home.at(x, y)[2] > 170 && home.at(x, y)[0] < 90) add = Point{x + 6, y - 4};
  ASSERT_TRUE(add) << "no address button";

  auto clicked = std::chrono::steady_clock::now();
  std::optional<std::chrono::steady_clock::time_point> seen;
  for (int tries = 0; tries < 5 && !seen; ++tries) {
    ASSERT_TRUE(machine.click(add->x, add->y));
    if (eventually([&] { return error_notice_shown(capture_window(machine, shots.path() / "n.png")); }, 5s))
      seen = std::chrono::steady_clock::now();
    else
      clicked = std::chrono::steady_clock::now();
  }
  ASSERT_TRUE(seen) << "no notice" << machine.said();
  ASSERT_TRUE(machine.rests());
  std::uint64_t settled = machine.frames();
  auto since_seen = [&] { return std::chrono::steady_clock::now() - *seen; };
  std::this_thread::sleep_until(*seen + 6500ms);
  EXPECT_EQ(machine.frames(), settled) << "a frame came before the notice's end";

  ASSERT_TRUE(eventually([&] { return !error_notice_shown(capture_window(machine, shots.path() / "n.png")); }, 20s))
      << "the notice stays";
  auto gone = std::chrono::steady_clock::now();
  EXPECT_GE(gone - clicked, 8s);
  EXPECT_LE(since_seen(), 9500ms) << "gone 8 s after it appeared, a moment more for the pictures";
  EXPECT_GT(machine.frames(), settled);
  EXPECT_TRUE(machine.rests()) << "asleep again";
  EXPECT_TRUE(child->running()) << machine.said();
}

// ---- ending on a signal ----

// A board this PC has paired with, stored as the program stores it, with
// one earlier session; the board's simulator is told the same pairing.
struct StoredBoard {
  std::string id = "b0112233445566778899aabbccddeeff";
  sim::IssuedPairing pairing;
};

StoredBoard store_board(const Machine& machine, const std::filesystem::path& board_dir) {
  StoredBoard stored;
  random_bytes(stored.pairing.pairing_id);
  random_bytes(stored.pairing.secret.bytes);
  testing_support::put_file(board_dir / "eslesmeler.txt", hex_encode(stored.pairing.pairing_id) + ' ' +
                                                             hex_encode(stored.pairing.secret.span()) + '\n');
  testing_support::ScopedEnv home("HOME", machine.home().string());
  testing_support::ScopedEnv config("XDG_CONFIG_HOME", (machine.home() / "roaming").string());
  testing_support::ScopedEnv local("XDG_DATA_HOME", (machine.home() / "local").string());
  Data data = load_data();
  data.vedovizi.ad = "Nerin";
  Board board;
  board.id = stored.id;
  board.ad = "7-B Sınıfı";
  board.adresler = {"127.0.0.1"};
  data.tahtalar.push_back(board);
  data.oturumlar.push_back(Session{"k1", "pc", stored.id, "7-B Sınıfı", 1'700'000'000'000, 45'000, {}});
  save_data(data);
  EXPECT_TRUE(save_keys({Key{stored.id, hex_encode(stored.pairing.pairing_id), hex_encode(stored.pairing.secret.span())}}));
  return stored;
}

std::size_t stored_sessions(const Machine& machine) {
  auto text = testing_support::read_file(machine.config() / "veri.json");
  return nlohmann::json::parse(text).at("oturumlar").size();
}

std::optional<int> ended_within(ChildProgram& child, std::chrono::seconds limit) {
  if (!eventually([&] { return !child.running(); }, limit)) return std::nullopt;
  return child.exit_code();
}

struct SignalCase {
  const char* name;
  int number;
  const char* logged;
};

void PrintTo(const SignalCase& c, std::ostream* out) { *out << c.name; }

class EndSignal : public testing::TestWithParam<SignalCase> {};

// On the home screen an end signal closes the window as its close button
// does: exit 0, and the stored files stay as they were.
TEST_P(EndSignal, OnTheHomeScreenEndsAsClosingDoesAndLeavesTheFiles) {
  const SignalCase& c = GetParam();
  Machine machine;
  ASSERT_FALSE(machine.display().empty());
  TempDir board_dir;
  store_board(machine, board_dir.path());
  auto files = {machine.config() / "veri.json", machine.config() / "anahtarlar.dat"};
  std::vector<std::string> before;
  std::vector<std::filesystem::file_time_type> times;
  for (const auto& file : files) {
    before.push_back(testing_support::read_file(file));
    times.push_back(std::filesystem::last_write_time(file));
  }
  auto child = machine.start("zerlavo-vedovizi", {{"ZERLAVO_CIZIM", "opengl"}});
  ASSERT_TRUE(eventually([&] { return machine.frames() >= 5; }, 60s)) << machine.said();
  ::kill(child->pid(), c.number);
  auto code = ended_within(*child, 30s);
  ASSERT_TRUE(code) << "still running" << machine.said();
  EXPECT_EQ(*code, 0) << machine.said();
  EXPECT_TRUE(machine.logged(c.logged)) << machine.said();
  std::size_t i = 0;
  for (const auto& file : files) {
    EXPECT_EQ(testing_support::read_file(file), before[i]) << file;
    EXPECT_EQ(std::filesystem::last_write_time(file), times[i]) << file;
    ++i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Signals, EndSignal,
    testing::Values(SignalCase{"sigterm", SIGTERM, "] SIGTERM alındı, pencere kapatılıyor\n"},
                    SignalCase{"sigint", SIGINT, "] SIGINT alındı, pencere kapatılıyor\n"},
                    SignalCase{"sighup", SIGHUP, "] SIGHUP alındı, pencere kapatılıyor\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// A start stuck before its window (its display never answers) cannot run
// the window's end: after the grace the signal ends it as it always did.
TEST(Window, AnEndSignalCutsAStuckStartShortAfterItsGrace) {
  Machine machine;
  ASSERT_FALSE(machine.display().empty());
  std::string silent = machine.silent_display();
  ASSERT_FALSE(silent.empty());
  auto child = machine.start("zerlavo-vedovizi", {{"DISPLAY", silent}, {"ZERLAVO_CIZIM", "opengl"}});
  // Stuck once it waits for the display: a signal before that ends the start at once.
  ASSERT_TRUE(eventually([&] { return machine.silent_display_asked(); }, 60s)) << machine.said();
  auto sent = std::chrono::steady_clock::now();
  ::kill(child->pid(), SIGTERM);
  auto code = ended_within(*child, 60s);
  ASSERT_TRUE(code) << "still running" << machine.said();
  EXPECT_EQ(*code, 128 + SIGTERM);
  EXPECT_GE(std::chrono::steady_clock::now() - sent, 10s) << "the window's end had its time";
  EXPECT_TRUE(machine.logged("] SIGTERM alındı, pencere kapatılıyor\n")) << machine.said();
}

// A logout while a board's screen is mirrored on the graphics card (the
// test card of program_with_test_encoder): the board is told goodbye, the
// connection of more than 30 s is recorded, and the card's crash counter,
// raised while its encoder lived, is back at 0: a clean end, no crash.
TEST(Window, SigtermWhileMirroringOnTheCardEndsAsClosingDoes) {
  Machine machine;
  ASSERT_FALSE(machine.display().empty());
  TempDir board_dir;
  StoredBoard stored = store_board(machine, board_dir.path());
  auto record = board_dir.path() / "kayit.txt";
  auto board = machine.start_beside(built_program("tahta-sim"),
                                    {"--id", stored.id, "--name", "7-B Sınıfı", "--state-dir",
                                     board_dir.path().string(), "--record", record.string()},
                                    board_dir.path() / "sim.txt");
  // The system's OpenH264 stands in for the vendor's library, found where a
  // download would have put it, so nothing is fetched.
  const std::string& library = testing_support::system_openh264();
  testing_support::put_file(machine.local() / "sinama-openh264.so", library);
  auto child = machine.start("program_with_test_encoder",
                             {{"ZERLAVO_CIZIM", "opengl"},
                              {"SINAMA_KODLAYICI_ADRESI", "http://127.0.0.1:9/"},
                              {"SINAMA_KODLAYICI_OZETI", testing_support::sha256_hex(library)},
                              {"SINAMA_KODLAYICI_DOSYASI", "sinama-openh264.so"},
                              {"SINAMA_EKRAN_KARTI_HATASI", "none"}});
  ASSERT_TRUE(eventually([&] { return machine.frames() >= 5; }, 60s)) << machine.said();
  TempDir shots;

  // "Bağlan" on the saved board's card, the blue pill of the left column.
  auto connected_at = std::chrono::steady_clock::now();
  auto navy_card = [&] {
    Picture p = capture_window(machine, shots.path() / "p.png");
    return p.pixels && same_colour(p.at(500, 60), CARD_NAVY_RGB);
  };
  for (int tries = 0; tries < 5 && !navy_card(); ++tries) {
    std::optional<Point> pill;
    eventually([&] {
      pill = filled_run(capture_window(machine, shots.path() / "p.png"), ACCENT_BLUE_RGB, 24, 250, 490, 700);
      return pill.has_value();
    }, 30s);
    ASSERT_TRUE(pill) << "no Bağlan" << machine.said();
    connected_at = std::chrono::steady_clock::now();
    ASSERT_TRUE(machine.click(pill->x, pill->y));
    eventually(navy_card, 10s);
  }
  ASSERT_TRUE(navy_card()) << machine.said();

  // "Ekranı yansıt", the first blue pill under the card; the counter is
  // raised once the card's encoder is made.
  auto counter = [&] {
    auto path = machine.local() / "ekran-karti-kodlayici.txt";
    return std::filesystem::exists(path) ? testing_support::read_file(path) : std::string();
  };
  for (int tries = 0; tries < 5 && counter() != "1"; ++tries) {
    auto pill = filled_run(capture_window(machine, shots.path() / "p.png"), ACCENT_BLUE_RGB, 24, 180, 490, 300);
    if (pill) machine.click(pill->x, pill->y);
    eventually([&] { return counter() == "1"; }, 30s);
  }
  ASSERT_EQ(counter(), "1") << machine.said();

  std::this_thread::sleep_until(connected_at + 33s);
  ASSERT_TRUE(child->running()) << machine.said();
  ::kill(child->pid(), SIGTERM);
  auto code = ended_within(*child, 30s);
  ASSERT_TRUE(code) << "still running" << machine.said();
  EXPECT_EQ(*code, 0) << machine.said();
  EXPECT_TRUE(eventually([&] {
    std::string lines = testing_support::read_file(record);
    return lines.find("\n2 \n") != std::string::npos;
  }, 10s)) << "no goodbye: " << testing_support::read_file(record);
  EXPECT_EQ(stored_sessions(machine), 2u) << "the connection is recorded";
  EXPECT_EQ(counter(), "0") << "a clean end is no crash of the card";
}
// ---- the log ----

// What a pipe holds so far, read without waiting, added to `into`.
void drain(int fd, std::string& into) {
  char buffer[4096];
  for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) into.append(buffer, static_cast<std::size_t>(got));
}

// A named pipe where the log belongs is never waited for: the window opens
// with its log on standard error, itself a pipe here, whose first line says
// why. That pipe's reader then goes away; the lines written after it fail,
// and an end signal still ends the window as its close button does.
TEST(Window, APipeForALogIsPassedOverAndAConsoleThatGoesAwayEndsNothing) {
  Machine machine;
  ASSERT_FALSE(machine.display().empty());
  auto log = machine.local() / "vedovizi.log";
  std::filesystem::create_directories(machine.local());
  ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
  auto console = machine.home() / "konsol";
  ASSERT_EQ(::mkfifo(console.c_str(), 0600), 0);
  UniqueFd reader(::open(console.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  ASSERT_GE(reader.get(), 0);
  auto child = machine.start_as_found("zerlavo-vedovizi", {{"ZERLAVO_CIZIM", "opengl"}}, console);
  std::string said;
  ASSERT_TRUE(eventually([&] {
    drain(reader.get(), said);
    return said.find("] Kare 5 çizildi\n") != std::string::npos;
  }, 60s)) << said;
  const std::string why = "WARN  zerlavo_vedovizi] Günlük dosyası " + log.string() +
                          " kullanılamıyor (sıradan bir dosya değil); kayıtlar standart hataya yazılıyor\n";
  auto at = said.find(why);
  ASSERT_NE(at, std::string::npos) << said;
  EXPECT_LT(at, said.find("] Kare 1 çizildi\n")) << "said at the start";
  EXPECT_EQ(said.find("Günlük dosyası", at + why.size()), std::string::npos) << "said once";

  reader.reset();
  ::kill(child->pid(), SIGTERM);  // whose line goes to the pipe no one reads
  auto code = ended_within(*child, 30s);
  ASSERT_TRUE(code) << "still running";
  EXPECT_EQ(*code, 0) << "not ended by the broken pipe";
  EXPECT_TRUE(std::filesystem::is_fifo(log));
}

// The installer mode empties the log while a window writes to it: the
// window's next lines follow the installer's, with nothing in between.
TEST(Window, LinesAfterTheInstallerEmptiedTheLogFollowItsOwn) {
  Machine machine;
  ASSERT_FALSE(machine.display().empty());
  // A verified library in the local folder: nobody fetches anything.
  const std::string& library = testing_support::system_openh264();
  testing_support::put_file(machine.local() / "sinama-openh264.so", library);
  const Environment codec = {{"ZERLAVO_CIZIM", "opengl"},
                             {"SINAMA_KODLAYICI_ADRESI", "http://127.0.0.1:9/"},
                             {"SINAMA_KODLAYICI_OZETI", testing_support::sha256_hex(library)},
                             {"SINAMA_KODLAYICI_DOSYASI", "sinama-openh264.so"}};
  auto child = machine.start("program_with_test_codec", codec);
  ASSERT_TRUE(eventually([&] { return machine.frames() >= 5; }, 60s)) << machine.said();

  auto installed = machine.start_again("program_with_test_codec", {"--kodlayici-hazirla"}, codec);
  ASSERT_EQ(installed.exit_code, 0) << installed.err;
  ::kill(child->pid(), SIGTERM);
  auto code = ended_within(*child, 30s);
  ASSERT_TRUE(code) << "still running" << machine.said();
  EXPECT_EQ(*code, 0) << machine.said();
  std::string log = machine.log();
  EXPECT_EQ(log.find('\0'), std::string::npos) << "a run of NUL bytes where the window's earlier lines stood";
  EXPECT_TRUE(log.starts_with("[")) << log.substr(0, 200);
  auto ready = log.find("] Görüntü kodlayıcı hazır: ");
  auto signal = log.find("] SIGTERM alındı, pencere kapatılıyor\n");
  ASSERT_NE(ready, std::string::npos) << log;
  ASSERT_NE(signal, std::string::npos) << log;
  EXPECT_LT(ready, signal);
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
