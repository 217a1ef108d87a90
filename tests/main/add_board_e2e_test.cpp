// The real program adds a simulated board found on the network, driven with
// the pointer and keyboard under Xvfb in a namespace of its own.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

using testing_support::built_program;

TEST(AddBoardEndToEnd, FoundBoardIsPairedByItsCodeAndShown) {
  testing_support::TempDir dir;
  auto script = std::filesystem::path(VEDOVIZI_SOURCE_DIR) / "scripts" / "add-board-e2e.sh";
  auto result = testing_support::run_program(
      script, {built_program("zerlavo-vedovizi").string(), built_program("tahta-sim").string(), dir.path().string()},
      {}, {}, std::chrono::seconds(180));
  std::ifstream log(dir.path() / "app.log");
  std::string app_log((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_EQ(result.exit_code, 0) << result.err << "\nprogram log:\n" << app_log;
  EXPECT_NE(result.out.find("tahta eklendi"), std::string::npos) << result.out;
}

}  // namespace
