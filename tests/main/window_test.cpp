// The real program's window under an Xvfb of the test's own, in a network
// namespace of its own (no other test's board shows up in it): which renderer
// draws it and how many frames it draws while nothing happens.
#include <gtest/gtest.h>

#include <charconv>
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

namespace {

using namespace std::chrono_literals;
using testing_support::built_program;
using testing_support::ChildProgram;
using testing_support::eventually;
using testing_support::TempDir;

// The program with its frames logged, its folders in a fresh home.
class ProgramWindow {
 public:
  explicit ProgramWindow(const std::string& program,
                         std::map<std::string, std::optional<std::string>> environment = {}) {
    environment["HOME"] = home_.path().string();
    environment["XDG_DATA_HOME"] = (home_.path() / "local").string();
    environment["XDG_CONFIG_HOME"] = (home_.path() / "roaming").string();
    environment["ZERLAVO_LOG"] = "zerlavo_vedovizi=info,zerlavo_vedovizi::pencere=debug";
    netns_.run([&] {
      child_ = std::make_unique<ChildProgram>(built_program(program), std::vector<std::string>{}, environment,
                                              home_.path() / "output.txt");
    });
  }

  std::string log() const {
    std::error_code error;
    if (!std::filesystem::exists(log_path(), error)) return {};
    return testing_support::read_file(log_path());
  }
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
  std::string output() const { return testing_support::read_file(home_.path() / "output.txt"); }
  std::filesystem::path local() const { return home_.path() / "local" / "Velmira"; }
  ChildProgram& child() { return *child_; }

 private:
  std::filesystem::path log_path() const { return local() / "vedovizi.log"; }

  TempDir home_;
  testing_support::NetNamespace netns_;
  std::unique_ptr<ChildProgram> child_;
};

class Window : public testing::Test {
 protected:
  void SetUp() override {
    auto server = testing_support::Xvfb::start();
    ASSERT_TRUE(server) << server.error().text;
    xvfb_ = std::move(*server);
  }
  std::unique_ptr<testing_support::Xvfb> xvfb_;
};

TEST_F(Window, DrawsNothingWhileNothingHappens) {
  ProgramWindow window("zerlavo-vedovizi");
  ASSERT_TRUE(eventually([&] { return window.frames() >= 5; }, 60s)) << window.output() << window.log();
  ASSERT_TRUE(window.rests()) << "the home screen keeps drawing: " << window.frames() << " frames";
  std::uint64_t before = window.frames();
  // An idle window draws no frame at all, however long it is watched.
  std::this_thread::sleep_for(3s);
  EXPECT_EQ(window.frames(), before);
  EXPECT_TRUE(window.child().running()) << window.output();
}

}  // namespace
