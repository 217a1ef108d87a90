// The screenshot program draws its states into PNG files under Xvfb.
#include <gtest/gtest.h>
#include <stb_image.h>

#include "gorunum/gorunum.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

using testing_support::built_program;
using testing_support::run_program;
using testing_support::TempDir;

// The tests run the built program as a separate process and judge it by its exit code, its output
// and the pixels of the file it writes. Only the drawing test goes through this script; listing
// and refusing start the program directly.
const std::filesystem::path WITH_XVFB = std::filesystem::path(VEDOVIZI_SOURCE_DIR) / "scripts" / "with-xvfb.sh";

TEST(Shots, ListsTheGallery) {
  auto result = run_program(built_program("vedovizi-shots"), {"--list"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_NE(result.out.find("galeri\t"), std::string::npos) << result.out;
}

TEST(Shots, RefusesUnknownStatesAndSizes) {
  // The arguments are state, file and size. The cases are an unknown state, a zero width, a size
  // that is no number, and no arguments.
  for (const auto& args : std::vector<std::vector<std::string>>{{"yok", "x.png"}, {"galeri", "x.png", "0x10"},
                                                                 {"galeri", "x.png", "büyük"}, {}}) {
    auto result = run_program(built_program("vedovizi-shots"), args);
    EXPECT_EQ(result.exit_code, 2) << (args.empty() ? "" : args[0]);
  }
}

TEST(Shots, DrawsTheGalleryAtTheAskedSize) {
  TempDir dir;
  auto out = dir.path() / "galeri.png";
  auto result = run_program(WITH_XVFB, {built_program("vedovizi-shots").string(), "galeri", out.string(), "640x900"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  int width = 0, height = 0, channels = 0;
  unsigned char* pixels = stbi_load(out.c_str(), &width, &height, &channels, 4);
  ASSERT_TRUE(pixels);
  EXPECT_EQ(width, 640);
  EXPECT_EQ(height, 900);
  // The panel's fill in the corner, and the navy card somewhere below it.
  auto at = [&](int x, int y) {
    // Four bytes a pixel hold because stbi_load was asked for 4 channels, whatever the file has.
    const unsigned char* p = pixels + (static_cast<std::size_t>(y) * width + x) * 4;
    return gorunum::rgb((p[0] << 16) | (p[1] << 8) | p[2]);
  };
  EXPECT_EQ(at(2, 2), gorunum::PANEL_FILL);
  bool navy = false;
  // Looks down the middle column at every fourth row, so a card at least four rows high can't be
  // missed there.
  for (int y = 0; y < height && !navy; y += 4) navy = at(width / 2, y) == gorunum::CARD_NAVY;
  EXPECT_TRUE(navy);
  stbi_image_free(pixels);
}

}  // namespace
