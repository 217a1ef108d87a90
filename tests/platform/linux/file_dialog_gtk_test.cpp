// The GTK file dialog on an X server of the test's own, answered with the
// keyboard as a person would: a file typed into its location bar, then a
// dialog closed with Escape.
#include <gtest/gtest.h>

#include <future>
#include <iostream>

#include "platform/file_dialog.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"

namespace {

using namespace std::chrono_literals;
using testing_support::run_program;

const std::string TITLE = "Tahtaya gönderilecek dosyalar";

std::string visible_dialog() {
  auto found = run_program("/usr/bin/xdotool", {"search", "--onlyvisible", "--name", "^" + TITLE + "$"}, {}, {},
                           std::chrono::seconds(20));
  auto end = found.out.find('\n');
  return found.exit_code == 0 ? found.out.substr(0, end) : std::string();
}

// Sends `keys` to the dialog until it has answered; a try that came before
// the dialog could take keys is made again.
template <typename Answer>
bool answer_with(std::future<Answer>& answer, const std::vector<std::vector<std::string>>& keys) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    if (std::string window = visible_dialog(); !window.empty()) {
      run_program("/usr/bin/xdotool", {"windowfocus", "--sync", window}, {}, {}, std::chrono::seconds(20));
      for (const auto& arguments : keys) run_program("/usr/bin/xdotool", arguments, {}, {}, std::chrono::seconds(20));
    }
    if (answer.wait_for(3s) == std::future_status::ready) return true;
  }
  return false;
}

TEST(FileDialogGtk, ReturnsTheTypedFileThenNothingWhenClosed) {
  // GTK keeps its settings and recent files in the test's own folders. The
  // file is typed as "~/…" in a home folder that holds only it: a path
  // through a crowded folder opens GTK's completion list, and keys typed
  // while it comes and goes on a busy machine are lost.
  testing_support::TempDir gtk_dir;
  testing_support::TempDir home;
  testing_support::ScopedEnv no_accessibility_bus{"NO_AT_BRIDGE", "1"};
  testing_support::ScopedEnv settings{"GSETTINGS_BACKEND", "memory"};
  testing_support::ScopedEnv home_env{"HOME", home.path().string()};
  testing_support::ScopedEnv data{"XDG_DATA_HOME", (gtk_dir.path() / "data").string()};
  testing_support::ScopedEnv config{"XDG_CONFIG_HOME", (gtk_dir.path() / "config").string()};
  testing_support::ScopedEnv cache{"XDG_CACHE_HOME", (gtk_dir.path() / "cache").string()};
  auto x = testing_support::Xvfb::start();
  ASSERT_TRUE(x) << x.error().text;
  auto file = home.path() / "ders notu.pdf";
  testing_support::write_file(file, "pdf");

  // Keys that reach the dialog before its widgets are ready are dropped by
  // GTK, so a typed name can arrive cut short; such a name, one that names
  // no file, is typed again in a new dialog.
  std::expected<std::vector<std::filesystem::path>, std::string> got;
  for (int dialog = 0; dialog < 5; ++dialog) {
    auto chosen = std::async(std::launch::async, [] { return platform::choose_files_to_open(TITLE); });
    ASSERT_TRUE(answer_with(chosen, {{"key", "--clearmodifiers", "ctrl+l", "ctrl+a"},
                                     {"type", "--delay", "20", "~/ders notu.pdf"},
                                     {"key", "Return"}}));
    got = chosen.get();
    ASSERT_TRUE(got) << got.error();
    if (got->size() != 1 || std::filesystem::exists(got->front())) break;
    std::cerr << "typed again, the dialog got " << got->front() << '\n';
  }
  EXPECT_EQ(*got, std::vector<std::filesystem::path>{file});

  auto closed = std::async(std::launch::async, [] { return platform::choose_files_to_open(TITLE); });
  ASSERT_TRUE(answer_with(closed, {{"key", "Escape"}}));
  auto none = closed.get();
  ASSERT_TRUE(none) << none.error();
  EXPECT_TRUE(none->empty());
}

}  // namespace
