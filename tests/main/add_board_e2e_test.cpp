// The real program adds a simulated board found on the network, driven with
// the pointer and keyboard under Xvfb in a namespace of its own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <iostream>

#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

using testing_support::built_program;

// A copy of the screenshots and logs that outlives the test; its folder.
std::filesystem::path keep(const std::filesystem::path& dir) {
  auto kept = std::filesystem::temp_directory_path() / ("add-board-e2e-" + std::to_string(getpid()));
  std::error_code ignored;
  std::filesystem::copy(dir, kept, std::filesystem::copy_options::recursive, ignored);
  return kept;
}

TEST(AddBoardEndToEnd, FoundBoardIsPairedByItsCodeAndShown) {
  testing_support::TempDir dir;
  auto script = std::filesystem::path(VEDOVIZI_SOURCE_DIR) / "scripts" / "add-board-e2e.sh";
  // The script's own waits end a hung run well before this.
  auto result = testing_support::run_program(
      script, {built_program("zerlavo-vedovizi").string(), built_program("tahta-sim").string(), dir.path().string()},
      {}, {}, std::chrono::seconds(280));
  std::cout << result.err;  // the steps taken again, if any
  if (result.exit_code == 0 && result.out.find("tahta eklendi") != std::string::npos) return;
  std::string app_log;
  if (std::filesystem::exists(dir.path() / "vedovizi.log"))
    app_log = testing_support::read_file(dir.path() / "vedovizi.log");
  ADD_FAILURE() << "exit " << result.exit_code << ": " << result.err << result.out << "\nprogram log:\n"
                << app_log << "\npictures and logs kept in " << keep(dir.path()).string();
}

}  // namespace
