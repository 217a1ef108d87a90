// A whole lesson in the real program, driven with the pointer under Xvfb in
// a namespace of its own against the board simulator: mirroring in the
// compact view, pause and resume, the next slide, the end of mirroring, a
// dropped file and a timer, in the order the board's record shows them.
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

TEST(LessonEndToEnd, MirrorPausePresentStopSendAFileAndStartATimer) {
  testing_support::TempDir dir;
  auto script = std::filesystem::path(VEDOVIZI_SOURCE_DIR) / "scripts" / "lesson-e2e.sh";
  auto result = testing_support::run_program(
      script,
      {built_program("program_with_test_codec").string(), built_program("tahta-sim").string(),
       built_program("xdnd_source").string(), dir.path().string()},
      {}, {}, std::chrono::seconds(240));
  EXPECT_EQ(result.exit_code, 0) << result.err << "\nprogram log:\n"
                                 << read_all(dir.path() / "app.log") << "\nboard's record:\n"
                                 << read_all(dir.path() / "kayit.txt");
  EXPECT_NE(result.out.find("ders bitti"), std::string::npos) << result.out;
}

}  // namespace
