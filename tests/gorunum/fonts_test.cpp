// The font families, the fonts folder, and that every glyph the screens
// show is baked.
#include <gtest/gtest.h>

#include <cmath>
#include <imgui_internal.h>
#include <stb_truetype.h>

#include <filesystem>
#include <set>

#include "gorunum/gorunum_internal.h"
#include "platform/fonts.h"
#include "support/headless_imgui.h"
#include "support/temp_dir.h"

namespace {

using namespace gorunum;
using testing_support::HeadlessImGui;
using testing_support::ScopedEnv;
using testing_support::TempDir;

// The files in present are the ones the fake reader can serve; the rest is what load_font_set must
// make of them. The two lists hold font names in fallback order, and bold_file is the file behind
// segoe-kalin, empty when no such font was loaded.
struct FamilyCase {
  const char* name;
  std::set<std::string> present;
  std::vector<std::string> proportional;
  std::vector<std::string> kalin;
  std::string bold_file;
};
void PrintTo(const FamilyCase& c, std::ostream* out) { *out << c.name; }


class FontFamilies : public testing::TestWithParam<FamilyCase> {};

TEST_P(FontFamilies, FollowTheFilesThatCouldBeRead) {
  const FamilyCase& c = GetParam();
  // The reader answers from the case, not from the disk. The bytes it returns are just the file's
  // name, so load_font_set must sort out the families without parsing a font.
  FontSet set = load_font_set([&](std::string_view file) -> std::optional<std::vector<std::uint8_t>> {
    if (!c.present.contains(std::string(file))) return std::nullopt;
    return std::vector<std::uint8_t>(file.begin(), file.end());
  });
  EXPECT_EQ(set.proportional, c.proportional);
  EXPECT_EQ(set.kalin, c.kalin);
  std::string bold_file;
  for (const auto& font : set.fonts)
    if (font.name == "segoe-kalin") bold_file = font.file;
  EXPECT_EQ(bold_file, c.bold_file);
}

const std::string B(BUILTIN_FONT);

// seguisb.ttf wins over segoeuib.ttf when both are present. With no bold file the bold list equals
// the regular one. The built-in font comes last while segoeui.ttf is there, and moves ahead of the
// symbols to take its place when it is missing.
INSTANTIATE_TEST_SUITE_P(
    Cases, FontFamilies,
    testing::Values(
        FamilyCase{"all", {"segoeui.ttf", "seguisb.ttf", "segoeuib.ttf", "seguisym.ttf"},
                   {"segoe", "segoe-simge", B}, {"segoe-kalin", "segoe", "segoe-simge", B}, "seguisb.ttf"},
        FamilyCase{"semibold_missing", {"segoeui.ttf", "segoeuib.ttf", "seguisym.ttf"},
                   {"segoe", "segoe-simge", B}, {"segoe-kalin", "segoe", "segoe-simge", B}, "segoeuib.ttf"},
        FamilyCase{"regular_missing", {"seguisb.ttf", "seguisym.ttf"},
                   {B, "segoe-simge"}, {"segoe-kalin", B, "segoe-simge"}, "seguisb.ttf"},
        FamilyCase{"no_bold", {"segoeui.ttf", "seguisym.ttf"},
                   {"segoe", "segoe-simge", B}, {"segoe", "segoe-simge", B}, ""},
        FamilyCase{"no_symbols", {"segoeui.ttf", "seguisb.ttf"},
                   {"segoe", B}, {"segoe-kalin", "segoe", B}, "seguisb.ttf"},
        FamilyCase{"none", {}, {B}, {B}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FontsFolder, WindirIsTheOnlyPlaceLookedInWhenSet) {
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "Fonts");
  // The contents are not a font: font_file has to find the file, not read it.
  testing_support::write_file(dir.path() / "Fonts" / "segoeuib.ttf", "yüz");
  ScopedEnv windir("WINDIR", dir.path().string());
  EXPECT_EQ(platform::font_file("segoeuib.ttf"), dir.path() / "Fonts" / "segoeuib.ttf");
  EXPECT_FALSE(platform::font_file("seguisb.ttf")) << "no stand-in while WINDIR is set";
  EXPECT_FALSE(platform::font_file("../segoeuib.ttf"));
}

TEST(FontsFolder, InstalledFontsStandInWithoutWindir) {
  ScopedEnv windir("WINDIR", std::nullopt);
  for (const char* name : {"segoeui.ttf", "seguisb.ttf", "segoeuib.ttf", "seguisym.ttf"}) {
    auto path = platform::font_file(name);
    ASSERT_TRUE(path) << name;
    EXPECT_TRUE(std::filesystem::is_regular_file(*path)) << *path;
  }
  EXPECT_FALSE(platform::font_file("arial.ttf"));
  // Scoped values nest: this one is undone first, then the unset one above.
  ScopedEnv not_text("WINDIR", "/tmp/\xff");
  EXPECT_TRUE(platform::font_file("segoeui.ttf")) << "a WINDIR that is not valid text counts as unset";
}

TEST(FontsFolder, BoldFallsBackToTheSecondFileFromWindir) {
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "Fonts");
  {
    // The inner scope keeps WINDIR unset while the installed files are found and copied. With the
    // temporary folder already in force, font_file would look for them in the folder being filled.
    ScopedEnv unset("WINDIR", std::nullopt);
    // seguisb.ttf is left out, which forces the bold face onto segoeuib.ttf.
    for (const char* name : {"segoeui.ttf", "segoeuib.ttf", "seguisym.ttf"})
      std::filesystem::copy_file(*platform::font_file(name), dir.path() / "Fonts" / name);
  }
  ScopedEnv windir("WINDIR", dir.path().string());
  FontSet set = load_font_set(system_font_reader());
  EXPECT_EQ(set.kalin, (std::vector<std::string>{"segoe-kalin", "segoe", "segoe-simge", B}));
  // The file name alone is not enough; the font must also have come with bytes.
  bool bold_from_second = false;
  for (const auto& font : set.fonts)
    if (font.name == "segoe-kalin") bold_from_second = font.file == "segoeuib.ttf" && !font.bytes.empty();
  EXPECT_TRUE(bold_from_second);

  // install_fonts works on the current ImGui context, so the context has to exist first. WINDIR
  // still names the temporary folder here.
  HeadlessImGui imgui;
  install_fonts();
  EXPECT_NE(font(FontFamily::kalin, 16), font(FontFamily::proportional, 16));
  EXPECT_EQ(font(FontFamily::proportional, 15)->FontSize, 15.0f);
  EXPECT_EQ(ImGui::GetIO().FontDefault, font(FontFamily::proportional, 15)) << "body text is the default";
}

TEST(FontsFolder, NoFontFilesLeavesTheToolkitsFont) {
  // The folder stays empty, without even a Fonts directory in it.
  TempDir dir;
  ScopedEnv windir("WINDIR", dir.path().string());
  HeadlessImGui imgui;
  install_fonts();
  ImFont* body = font(FontFamily::proportional, 15);
  ASSERT_TRUE(body);
  EXPECT_TRUE(body->FindGlyphNoFallback('A'));
  ImFont* bold = font(FontFamily::kalin, 15);
  ASSERT_TRUE(bold) << "bold text falls back to the regular face";
  // Equal advances for the same letter show that both families use the same face.
  EXPECT_EQ(bold->FindGlyphNoFallback('A')->AdvanceX, body->FindGlyphNoFallback('A')->AdvanceX);
  // Drawing one bold label in a frame checks that the fallback can also be used, not just looked
  // up.
  imgui.frame([] {
    ImGui::Begin("w");
    label(bold_text("Tahta ekle", 22));
    ImGui::End();
  });
}

// Every character the screens show, drawn by a face of its own rather than
// the replacement glyph.
TEST(Glyphs, EverySymbolAndLetterIsBakedInEveryFace) {
  ScopedEnv windir("WINDIR", std::nullopt);
  HeadlessImGui imgui;
  install_fonts();
  // drawable_text turns the four pictographs into U+E000 to U+E003, which fit an ImWchar even when
  // it is 16 bits wide. The cast below would cut the original code points short in such a build.
  const std::string text = drawable_text("çğıİöşüÇĞIÖŞÜ◀▶⏸■⏱✓✕⏻✏⋮…×·🖥📄👆🔊");
  std::vector<ImWchar> chars;
  for (const char* p = text.c_str(); *p;) {
    unsigned int c = 0;
    // ImTextCharFromUtf8 returns the number of bytes it read, which moves p to the next character.
    p += ImTextCharFromUtf8(&c, p, nullptr);
    chars.push_back(static_cast<ImWchar>(c));
  }
  // 13 letters, 13 signs and 4 pictographs. Update the count together with the text.
  ASSERT_EQ(chars.size(), 30u);
  for (FontFamily family : {FontFamily::proportional, FontFamily::kalin})
    for (float size : baked_sizes()) {
      ImFont* face = font(family, size);
      // The exact size must be baked; a neighbouring size scaled to fit would fail here.
      ASSERT_EQ(face->FontSize, size);
      for (ImWchar c : chars) {
        // FindGlyphNoFallback gives null for a character that is not baked, where FindGlyph would
        // hand back the replacement glyph and hide the gap.
        const ImFontGlyph* glyph = face->FindGlyphNoFallback(c);
        ASSERT_TRUE(glyph) << std::hex << c << " at " << size;
        EXPECT_TRUE(glyph->Visible) << std::hex << c << " at " << size;
      }
    }
}

// Names in the other scripts of the text face are drawn where names show.
TEST(Glyphs, GreekCyrillicAndOtherLettersOfTheTextFaceAreBakedForNames) {
  ScopedEnv windir("WINDIR", std::nullopt);
  HeadlessImGui imgui;
  install_fonts();
  const std::string names = "Ωμέγα Ἀθῆναι Привет Ўзбек Ђорђе Ṣọlá ǅ ə";
  for (FontFamily family : {FontFamily::proportional, FontFamily::kalin})
    for (float size : {15.0f, 16.0f, 17.0f, 18.0f, 30.0f}) {
      ImFont* face = font(family, size);
      for (const char* p = names.c_str(); *p;) {
        unsigned int c = 0;
        p += ImTextCharFromUtf8(&c, p, nullptr);
        // A space has no ink, so its glyph would fail the Visible check.
        if (c == ' ') continue;
        const ImFontGlyph* glyph = face->FindGlyphNoFallback(static_cast<ImWchar>(c));
        ASSERT_TRUE(glyph && glyph->Visible) << std::hex << c << " at " << size;
      }
    }
}

// The board tile's 🖥 has ink enough to read at 20 px: a thick frame and a
// tinted face, not a hairline outline.
TEST(Glyphs, TheScreenPictographIsABoldShape) {
  ScopedEnv windir("WINDIR", std::nullopt);
  HeadlessImGui imgui;
  install_fonts();
  unsigned char* pixels = nullptr;
  int width = 0, height = 0;
  ImGui::GetIO().Fonts->GetTexDataAsAlpha8(&pixels, &width, &height);
  const ImFontGlyph* glyph =
      font(FontFamily::proportional, 20)->FindGlyphNoFallback(static_cast<ImWchar>(pictographs().at(0).stand_in));
  ASSERT_TRUE(glyph && glyph->Visible);
  // U and V are fractions of the atlas; multiplying by its size and rounding gives back whole
  // texels.
  int x0 = static_cast<int>(std::lround(glyph->U0 * width)), x1 = static_cast<int>(std::lround(glyph->U1 * width));
  int y0 = static_cast<int>(std::lround(glyph->V0 * height)), y1 = static_cast<int>(std::lround(glyph->V1 * height));
  EXPECT_GE(x1 - x0, 17);
  EXPECT_GE(y1 - y0, 15);
  // On the baseline, as tall as a capital letter or a little more.
  const ImFontGlyph* capital = font(FontFamily::proportional, 20)->FindGlyphNoFallback('H');
  // Y grows downward, so Y1 is the bottom edge and a smaller Y0 means a taller glyph.
  EXPECT_NEAR(glyph->Y1, capital->Y1, 1.5f);
  EXPECT_LE(glyph->Y0, capital->Y0);
  // ink adds up coverage from 0 to 255 for each texel, and solid counts the nearly opaque ones.
  // The smallest box allowed, 17 x 15 = 255 texels, needs more than 76 solid ones and ink above
  // 32512.
  long ink = 0, solid = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      ink += pixels[y * width + x];
      solid += pixels[y * width + x] >= 200;
    }
  const long area = static_cast<long>(x1 - x0) * (y1 - y0);
  EXPECT_GT(solid, area * 3 / 10) << "solid " << solid << " of " << area;
  EXPECT_GT(ink, area * 255 / 2) << "ink " << ink << " of " << area * 255;
}

// A pictograph is placed against the baseline as the toolkit places the
// symbols it bakes itself from the same face.
TEST(Glyphs, PictographsStandLikeTheSymbolsOfTheirFace) {
  ScopedEnv windir("WINDIR", std::nullopt);
  HeadlessImGui imgui;
  install_fonts();
  auto path = platform::font_file("seguisym.ttf");
  ASSERT_TRUE(path);
  // stbtt_InitFont keeps a pointer into these bytes, so the string must outlive info.
  std::string bytes = testing_support::read_file(*path);
  stbtt_fontinfo info;
  ASSERT_TRUE(stbtt_InitFont(&info, reinterpret_cast<const unsigned char*>(bytes.data()), 0));
  for (float size : {15.0f, 30.0f}) {
    ImFont* face = font(FontFamily::proportional, size);
    float scale = stbtt_ScaleForPixelHeight(&info, size);
    // The box is in pixels from the baseline, with y growing downward.
    auto box = [&](int c) {
      int x0, y0, x1, y1;
      stbtt_GetCodepointBitmapBox(&info, c, scale, scale, &x0, &y0, &x1, &y1);
      return std::pair{y0, y1};
    };
    const ImFontGlyph* check = face->FindGlyphNoFallback(0x23F1);  // ⏱, baked by the toolkit from the same face
    // The page, from the symbol face; the screen is drawn by us.
    const ImFontGlyph* screen = face->FindGlyphNoFallback(static_cast<ImWchar>(pictographs().at(1).stand_in));
    ASSERT_TRUE(check && screen);
    auto [check_top, check_bottom] = box(0x23F1);
    auto [screen_top, screen_bottom] = box(static_cast<int>(pictographs().at(1).code_point));
    // Comparing distances between two glyphs cancels the offset the atlas adds to both. One pixel
    // is left for rounding.
    EXPECT_NEAR(screen->Y0 - check->Y0, screen_top - check_top, 1.0f) << size;
    EXPECT_NEAR(screen->Y1 - check->Y1, screen_bottom - check_bottom, 1.0f) << size;
    EXPECT_GT(screen->AdvanceX, size / 3) << size;
  }
}

TEST(DrawableText, MapsPictographsAndKeepsTheRest) {
  struct Case {
    std::string in, out;
  };
  for (const Case& c : {Case{"Ekranı yansıt", "Ekranı yansıt"}, Case{"🖥  Ekranı", "\uE000  Ekranı"},
                        Case{"📄👆🔊", "\uE001\uE002\uE003"}, Case{"🖥\uFE0F", "\uE000"},
                        Case{"\xF0\x9F\x98\x80", "\uFFFD"}, Case{"a\xF0", "a\uFFFD"}})
    EXPECT_EQ(drawable_text(c.in), c.out) << c.in;
}

}  // namespace
