// The screens' screenshot script draws every state at its sizes, and the
// pictures hold the colours of what they show (a blank window fails).
#include <gtest/gtest.h>
#include <stb_image.h>

#include <memory>

#include "gorunum/gorunum.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

using testing_support::built_program;
using testing_support::run_program;
using testing_support::TempDir;

const std::filesystem::path SCRIPT = std::filesystem::path(VEDOVIZI_SOURCE_DIR) / "scripts" / "screen-shots.sh";

struct Picture {
  int width = 0, height = 0;
  std::unique_ptr<unsigned char, void (*)(void*)> pixels{nullptr, stbi_image_free};

  ImU32 at(int x, int y) const {
    const unsigned char* p = pixels.get() + (static_cast<std::size_t>(y) * width + x) * 4;
    return gorunum::rgb((p[0] << 16) | (p[1] << 8) | p[2]);
  }
  // Whether `colour` is somewhere in the rectangle, sampled every other pixel.
  bool has(ImU32 colour, int left, int top, int right, int bottom) const {
    for (int y = top; y < bottom && y < height; y += 2)
      for (int x = left; x < right && x < width; x += 2)
        if (at(x, y) == colour) return true;
    return false;
  }
};

Picture load(const std::filesystem::path& file) {
  Picture picture;
  int channels = 0;
  picture.pixels.reset(stbi_load(file.c_str(), &picture.width, &picture.height, &channels, 4));
  return picture;
}

TEST(ScreenShots, EveryStateAtItsSizesShowsItsColours) {
  TempDir dir;
  // Some twenty drawings one after another: a busy machine takes its time.
  auto result =
      run_program(SCRIPT, {dir.path().string()}, {{"SHOTS_PROGRAM", built_program("vedovizi-shots").string()}}, {},
                  std::chrono::seconds(280));
  ASSERT_EQ(result.exit_code, 0) << result.err;

  struct Check {
    std::string state;
    ImU32 colour;
    // Where it must appear, as fractions of the picture.
    float left, top, right, bottom;
    std::vector<std::string> sizes = {"1000x720", "800x720"};
  };
  const std::vector<std::string> wide = {"1000x720"};
  const std::vector<std::string> compact = {"320x330"};
  const std::vector<Check> checks = {
      {"ana-bos", gorunum::PANEL_FILL, 0, 0, 0.02f, 0.02f},
      {"ana-bos", gorunum::WHITE, 0, 0.2f, 1, 0.5f},          // the statistics cards
      {"ana-dolu", gorunum::ACCENT_BLUE, 0, 0.3f, 1, 0.6f},   // "Bağlan"
      {"ana-dolu", gorunum::SUCCESS_GREEN, 0, 0.3f, 1, 0.6f}, // a board on the network
      {"ana-ad", gorunum::ACCENT_BLUE, 0, 0.1f, 1, 0.3f},     // "Kaydet" of the name prompt
      {"ekle-kod", gorunum::WHITE, 0.45f, 0.45f, 0.55f, 0.55f},
      {"ekle-pin", gorunum::DANGER_RED, 0.25f, 0.2f, 0.75f, 0.8f},  // the error line
      {"kapat", gorunum::DANGER_RED, 0.25f, 0.3f, 0.75f, 0.7f},     // "Kapat"
      {"bagli-ad", gorunum::CARD_NAVY, 0.1f, 0, 0.9f, 0.2f},
      {"bildirim-hata", gorunum::DANGER_RED, 0.3f, 0.85f, 0.7f, 1},
      {"bildirim-bilgi", gorunum::TEXT_DARK, 0.3f, 0.85f, 0.7f, 1},
      {"bagli", gorunum::STATUS_LAVENDER, 0.04f, 0.15f, 0.3f, 0.25f},    // the card's dot
      {"bagli", gorunum::ACCENT_BLUE, 0.1f, 0.28f, 0.4f, 0.34f},         // "Ekranı yansıt"
      {"bagli-iki-ekran", gorunum::CHIP_BLUE, 0.2f, 0.36f, 0.5f, 0.42f},  // the screen picker
      {"bagli-yansitma", gorunum::WARN_AMBER, 0.03f, 0.27f, 0.25f, 0.34f},
      {"bagli-yansitma", gorunum::STATUS_GREEN_LIGHT, 0.04f, 0.15f, 0.3f, 0.25f},
      {"bagli-durdu", gorunum::SUCCESS_GREEN, 0.03f, 0.27f, 0.25f, 0.34f},
      {"bagli-durdu", gorunum::STATUS_YELLOW, 0.04f, 0.15f, 0.3f, 0.25f},
      {"bagli-kopuk", gorunum::STATUS_YELLOW, 0.04f, 0.15f, 0.3f, 0.25f},
      {"bagli-sayac", gorunum::CHIP_BLUE, 0.6f, 0.62f, 0.72f, 0.72f, wide},  // "Duraklat"
      {"bagli-sayac-durdu", gorunum::CHIP_BLUE, 0.6f, 0.62f, 0.72f, 0.72f, wide},  // "Devam"
      {"bagli-dosyalar", gorunum::TILE_BLUE, 0.04f, 0.7f, 0.3f, 0.75f, wide},  // the transfer's bar
      {"kucuk", gorunum::SUCCESS_GREEN, 0, 0, 0.12f, 0.1f, compact},
      {"kucuk", gorunum::WARN_AMBER, 0.1f, 0.2f, 0.9f, 0.3f, compact},
      {"kucuk", gorunum::DANGER_TINT, 0.05f, 0.66f, 0.45f, 0.76f, compact},  // "■ Bitir"
      {"kucuk-durdu", gorunum::STATUS_YELLOW, 0, 0, 0.12f, 0.1f, compact},
      {"kucuk-durdu", gorunum::SUCCESS_GREEN, 0.1f, 0.2f, 0.9f, 0.3f, compact},
      {"kucuk-kopuk", gorunum::STATUS_YELLOW, 0, 0, 0.12f, 0.1f, compact},
      {"kucuk-sayac", gorunum::TIMER_BLUE, 0.55f, 0.5f, 0.95f, 0.62f, compact},  // "Sayacı kapat"
      // A long name keeps to one line: "■ Bitir" stands where it does with a short one.
      {"kucuk-uzun-ad", gorunum::DANGER_TINT, 0.05f, 0.66f, 0.45f, 0.76f, compact},
      // A notice keeps to one line below the last row.
      {"kucuk-bildirim", gorunum::DANGER_TINT, 0.05f, 0.66f, 0.45f, 0.76f, compact},
      {"kucuk-bildirim", gorunum::TEXT_DARK, 0.3f, 0.85f, 0.7f, 1, compact},
  };
  for (const Check& check : checks) {
    for (const std::string& size : check.sizes) {
      auto file = dir.path() / (check.state + "-" + size + ".png");
      Picture picture = load(file);
      ASSERT_TRUE(picture.pixels) << file;
      EXPECT_EQ(std::to_string(picture.width) + "x" + std::to_string(picture.height), size);
      int w = picture.width, h = picture.height;
      EXPECT_TRUE(picture.has(check.colour, static_cast<int>(check.left * w), static_cast<int>(check.top * h),
                              static_cast<int>(check.right * w), static_cast<int>(check.bottom * h)))
          << file.filename() << " lacks " << std::hex << check.colour;
    }
  }
}

}  // namespace
