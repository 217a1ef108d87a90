// Boards at the edges in the real program, driven with the pointer and
// keyboard under Xvfb in a namespace of its own: "Vazgeç" against a board
// that never answers and, on its first click, against one that asks for its
// code at once; a wrong code sent with Enter and tried once; a code typed
// across an Enter; and the compact view of a board with a 200-character
// name, with its name's tooltip.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

using testing_support::built_program;

std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(EdgeBoardsEndToEnd, CancelsOnFirstClickTriesAWrongCodeOnceAndFitsALongNameCompact) {
  testing_support::TempDir dir;
  auto script = std::filesystem::path(VEDOVIZI_SOURCE_DIR) / "scripts" / "edge-boards-e2e.sh";
  auto result = testing_support::run_program(
      script, {built_program("program_with_test_codec").string(), built_program("tahta-sim").string(), dir.path().string()},
      {}, {}, std::chrono::seconds(240));
  std::cout << result.err;  // the steps taken again, and how soon "Vazgeç" closed
  EXPECT_EQ(result.exit_code, 0) << result.err << "\nprogram log:\n"
                                 << read_all(dir.path() / "app.log") << read_all(dir.path() / "vedovizi.log")
                                 << "\nthe silent board:\n" << read_all(dir.path() / "sessiz.txt");
  EXPECT_NE(result.out.find("tamam"), std::string::npos) << result.out;
}

}  // namespace
