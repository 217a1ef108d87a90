// Fonts: the faces read from the fonts folder, the two families, and their
// baking into the atlas at every size the screens use.
#include <stb_truetype.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>

#include "gorunum/gorunum_internal.h"
#include "platform/fonts.h"

namespace gorunum {
namespace {

// Every size a screen asks for, in either family.
constexpr float SIZES[] = {11, 12, 12.5f, 13, 15, 16, 17, 18, 19, 20, 22, 26, 30, 40};

// Latin with the Turkish letters, punctuation, and the symbols the screens
// show. A face contributes only the glyphs it has and an earlier face of
// its family lacks.
constexpr ImWchar GLYPH_RANGES[] = {
    0x0020, 0x007E,  // Basic Latin
    0x00A0, 0x017F,  // Latin-1 and Latin Extended-A (ç ğ ı İ ö ş ü, ×, ·)
    0x2010, 0x2027,  // dashes, quotes, bullet, ellipsis
    0x2030, 0x203A,  //
    0x20AC, 0x20AC,  // €
    0x20BA, 0x20BA,  // ₺
    0x2190, 0x2193,  // arrows
    0x22EE, 0x22EE,  // ⋮
    0x23E9, 0x23FB,  // ⏩ .. ⏱ ⏸ ⏻
    0x25A0, 0x25A1,  // ■ □
    0x25B2, 0x25C0,  // ▲ .. ▶ .. ◀
    0x25CF, 0x25CF,  // ●
    0x26A0, 0x26A0,  // ⚠
    0x270F, 0x270F,  // ✏
    0x2713, 0x2717,  // ✓ ✔ ✕ ✖ ✗
    0,
};

// The other letters of the text face, for names typed in any of its scripts
// (Latin Extended-B, IPA, modifiers and combining marks, Greek, Cyrillic, the
// Latin and Greek extended letters), at the sizes that show board names,
// the teacher's name, typed text and notices: every size would make the
// atlas four times as large.
constexpr ImWchar NAME_GLYPH_RANGES[] = {
    0x0180, 0x036F,
    0x0370, 0x03FF,
    0x0400, 0x052F,
    0x1E00, 0x1FFF,
    0,
};
constexpr float NAME_SIZES[] = {15, 16, 17, 18, 20, 22, 26, 30};

constexpr char32_t SCREEN_PICTOGRAPH = 0x1F5A5;  // 🖥

constexpr Pictograph PICTOGRAPHS[] = {
    {SCREEN_PICTOGRAPH, 0xE000},  // 🖥
    {0x1F4C4, 0xE001},  // 📄
    {0x1F446, 0xE002},  // 👆
    {0x1F50A, 0xE003},  // 🔊
    {0x1F507, 0xE004},  // 🔇
    {0x1F4C1, 0xE005},  // 📁
};

// The baked faces of one atlas: family-major, in SIZES order.
struct BakedFonts {
  ImFont** fonts_data = nullptr;  // the atlas's font list when baked, to tell a reused address
  int fonts_count = 0;
  std::vector<ImFont*> proportional;
  std::vector<ImFont*> kalin;
};

// Leaked on purpose: read by any frame until the process ends.
std::map<const ImFontAtlas*, BakedFonts>& baked_registry() {
  static auto* registry = new std::map<const ImFontAtlas*, BakedFonts>;
  return *registry;
}

const BakedFonts* baked_of(const ImFontAtlas* atlas) {
  auto& registry = baked_registry();
  auto it = registry.find(atlas);
  if (it == registry.end()) return nullptr;
  if (it->second.fonts_data != atlas->Fonts.Data || it->second.fonts_count != atlas->Fonts.Size) return nullptr;
  return &it->second;
}

std::optional<std::vector<std::uint8_t>> read_whole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad() || bytes.empty()) return std::nullopt;
  return bytes;
}

const FontSource* find_source(const FontSet& set, std::string_view name) {
  for (const FontSource& source : set.fonts)
    if (source.name == name) return &source;
  return nullptr;
}

// A face as stb_truetype sees it, for glyphs the atlas cannot take by code point.
struct FaceInfo {
  stbtt_fontinfo info{};
  bool ok = false;
};

// A pictograph glyph waiting to be drawn into the atlas once it is packed.
struct PendingGlyph {
  int rect = 0;
  ImFont* font = nullptr;
  const FaceInfo* face = nullptr;
  char32_t code_point = 0;
  ImWchar stand_in = 0;
  float scale = 0.0f;
  int x0 = 0, y0 = 0, width = 0, height = 0;
};

// The board tile's 🖥, drawn here: the symbol face's own is a thin outline
// that reads as an empty tile at 20 px. A thick-framed screen with a tinted
// face, a neck and a foot, in the box the face gives the glyph.
void draw_screen_glyph(unsigned char* pixels, int stride, int width, int height) {
  auto fill = [&](int x0, int y0, int x1, int y1, unsigned char alpha) {
    for (int y = std::max(0, y0); y < std::min(height, y1); ++y)
      for (int x = std::max(0, x0); x < std::min(width, x1); ++x)
        pixels[y * stride + x] = std::max(pixels[y * stride + x], alpha);
  };
  for (int y = 0; y < height; ++y) std::fill(pixels + y * stride, pixels + y * stride + width, 0);
  const int frame = std::max(2, static_cast<int>(std::lround(height / 7.0)));
  const int screen_bottom = height * 7 / 10;
  fill(0, 0, width, screen_bottom, 255);                                   // the frame
  fill(frame, frame, width - frame, screen_bottom - frame, 110);           // the tinted face
  const int neck = std::max(2, width / 6);
  fill((width - neck) / 2, screen_bottom, (width + neck) / 2, height - frame, 255);
  fill(width / 5, height - frame, width - width / 5, height, 255);          // the foot
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

std::vector<float> baked_sizes() { return {std::begin(SIZES), std::end(SIZES)}; }

std::vector<Pictograph> pictographs() { return {std::begin(PICTOGRAPHS), std::end(PICTOGRAPHS)}; }

FontSet load_font_set(const FontReader& read) {
  FontSet set;
  set.fonts.push_back(FontSource{std::string(BUILTIN_FONT), "", {}});
  set.proportional.push_back(std::string(BUILTIN_FONT));

  auto regular = read("segoeui.ttf");
  std::string bold_file = "seguisb.ttf";
  auto bold = read(bold_file);
  if (!bold) {
    bold_file = "segoeuib.ttf";
    bold = read(bold_file);
  }
  if (regular) {
    set.fonts.push_back(FontSource{"segoe", "segoeui.ttf", std::move(*regular)});
    set.proportional.insert(set.proportional.begin(), "segoe");
  }
  if (auto symbols = read("seguisym.ttf")) {
    set.fonts.push_back(FontSource{"segoe-simge", "seguisym.ttf", std::move(*symbols)});
    set.proportional.insert(set.proportional.begin() + 1, "segoe-simge");
  }
  if (bold) {
    set.fonts.push_back(FontSource{"segoe-kalin", bold_file, std::move(*bold)});
    set.kalin.push_back("segoe-kalin");
  }
  set.kalin.insert(set.kalin.end(), set.proportional.begin(), set.proportional.end());
  return set;
}

FontReader system_font_reader() {
  return [](std::string_view file) -> std::optional<std::vector<std::uint8_t>> {
    auto path = platform::font_file(file);
    if (!path) return std::nullopt;
    return read_whole(*path);
  };
}

void install_font_set(const FontSet& set) {
  if (!ImGui::GetCurrentContext()) return;
  ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  ImGui::GetIO().FontDefault = nullptr;
  atlas->Clear();
  atlas->TexDesiredWidth = 4096;

  std::map<std::string, FaceInfo, std::less<>> faces;
  for (const FontSource& source : set.fonts) {
    FaceInfo& face = faces[source.name];
    if (!source.bytes.empty())
      face.ok = stbtt_InitFont(&face.info, source.bytes.data(),
                               stbtt_GetFontOffsetForIndex(source.bytes.data(), 0)) != 0;
  }

  std::vector<PendingGlyph> pending;
  auto bake_family = [&](const std::vector<std::string>& family, std::vector<ImFont*>& out) {
    for (float size : SIZES) {
      ImFont* font = nullptr;
      const bool names = std::find(std::begin(NAME_SIZES), std::end(NAME_SIZES), size) != std::end(NAME_SIZES);
      for (const std::string& name : family) {
        const FontSource* source = find_source(set, name);
        if (!source) continue;
        for (const ImWchar* ranges : {GLYPH_RANGES, NAME_GLYPH_RANGES}) {
          if (ranges == NAME_GLYPH_RANGES && (!names || source->bytes.empty())) continue;
          ImFontConfig config;
          config.SizePixels = size;
          // The rarer letters without oversampling: half the room, still sharp.
          config.OversampleH = ranges == NAME_GLYPH_RANGES ? 1 : 2;
          config.OversampleV = 1;
          config.PixelSnapH = true;
          config.MergeMode = font != nullptr;
          config.GlyphRanges = ranges;
          ImFont* added = nullptr;
          if (source->bytes.empty()) {
            config.OversampleH = 1;
            added = atlas->AddFontDefault(&config);
          } else {
            // The bytes stay ours; the atlas needs them only until it is built.
            config.FontDataOwnedByAtlas = false;
            added = atlas->AddFontFromMemoryTTF(const_cast<std::uint8_t*>(source->bytes.data()),
                                                static_cast<int>(source->bytes.size()), size, &config, ranges);
          }
          if (!font) font = added;
        }
      }
      out.push_back(font);
      if (!font) continue;
      // Pictographs: from the first face of the family that has them.
      for (const Pictograph& p : PICTOGRAPHS) {
        if (p.code_point == SCREEN_PICTOGRAPH) {
          // Ours in every face: nine tenths of the size wide, standing on the baseline.
          PendingGlyph glyph;
          glyph.font = font;
          glyph.code_point = p.code_point;
          glyph.stand_in = static_cast<ImWchar>(p.stand_in);
          glyph.x0 = static_cast<int>(std::lround(size * 0.05f));
          glyph.width = static_cast<int>(std::lround(size * 0.9f));
          glyph.height = static_cast<int>(std::lround(size * 0.78f));
          glyph.y0 = -static_cast<int>(std::lround(size * 0.75f));
          glyph.rect = atlas->AddCustomRectFontGlyph(font, glyph.stand_in, glyph.width, glyph.height,
                                                     static_cast<float>(glyph.width + 2 * glyph.x0),
                                                     ImVec2(static_cast<float>(glyph.x0), 0.0f));
          pending.push_back(glyph);
          continue;
        }
        for (const std::string& name : family) {
          const FaceInfo& face = faces[name];
          if (!face.ok || stbtt_FindGlyphIndex(&face.info, static_cast<int>(p.code_point)) == 0) continue;
          PendingGlyph glyph;
          glyph.font = font;
          glyph.face = &face;
          glyph.code_point = p.code_point;
          glyph.stand_in = static_cast<ImWchar>(p.stand_in);
          glyph.scale = stbtt_ScaleForPixelHeight(&face.info, size);
          int x1 = 0, y1 = 0;
          stbtt_GetCodepointBitmapBox(&face.info, static_cast<int>(p.code_point), glyph.scale, glyph.scale,
                                      &glyph.x0, &glyph.y0, &x1, &y1);
          glyph.width = x1 - glyph.x0;
          glyph.height = y1 - glyph.y0;
          int advance = 0, bearing = 0;
          stbtt_GetCodepointHMetrics(&face.info, static_cast<int>(p.code_point), &advance, &bearing);
          if (glyph.width > 0 && glyph.height > 0) {
            glyph.rect = atlas->AddCustomRectFontGlyph(font, glyph.stand_in, glyph.width, glyph.height,
                                                       std::round(advance * glyph.scale),
                                                       ImVec2(static_cast<float>(glyph.x0), 0.0f));
            pending.push_back(glyph);
          }
          break;
        }
      }
    }
  };

  BakedFonts baked;
  bake_family(set.proportional, baked.proportional);
  bake_family(set.kalin.empty() ? set.proportional : set.kalin, baked.kalin);
  atlas->Build();

  unsigned char* pixels = nullptr;
  int width = 0, height = 0;
  atlas->GetTexDataAsAlpha8(&pixels, &width, &height);
  for (const PendingGlyph& glyph : pending) {
    const ImFontAtlasCustomRect* rect = atlas->GetCustomRectByIndex(glyph.rect);
    if (!rect->IsPacked()) continue;
    unsigned char* at = pixels + rect->Y * width + rect->X;
    if (glyph.code_point == SCREEN_PICTOGRAPH)
      draw_screen_glyph(at, width, glyph.width, glyph.height);
    else
      stbtt_MakeCodepointBitmap(&glyph.face->info, at, glyph.width, glyph.height, width, glyph.scale, glyph.scale,
                                static_cast<int>(glyph.code_point));
    // The glyph sits on the baseline of the face it was merged into.
    if (auto* g = const_cast<ImFontGlyph*>(glyph.font->FindGlyphNoFallback(glyph.stand_in))) {
      g->Y0 = std::round(glyph.font->Ascent) + static_cast<float>(glyph.y0);
      g->Y1 = g->Y0 + static_cast<float>(glyph.height);
    }
  }
  // Every face is baked; the file bytes are no longer needed by the atlas.
  atlas->ClearInputData();

  baked.fonts_data = atlas->Fonts.Data;
  baked.fonts_count = atlas->Fonts.Size;
  baked_registry()[atlas] = std::move(baked);
  install_text_styles();
}

void install_fonts() {
  if (!ImGui::GetCurrentContext()) return;
  install_font_set(load_font_set(system_font_reader()));
}

ImFont* font(FontFamily family, float size) {
  const BakedFonts* baked = baked_of(ImGui::GetIO().Fonts);
  if (!baked) return ImGui::GetIO().Fonts->Fonts.empty() ? nullptr : ImGui::GetIO().Fonts->Fonts[0];
  const auto& list = family == FontFamily::kalin ? baked->kalin : baked->proportional;
  std::size_t best = 0;
  for (std::size_t i = 1; i < std::size(SIZES); ++i)
    if (std::abs(SIZES[i] - size) < std::abs(SIZES[best] - size)) best = i;
  return list[best] ? list[best] : ImGui::GetIO().Fonts->Fonts[0];
}

std::string drawable_text(std::string_view utf8) {
  bool plain = std::none_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<unsigned char>(c) >= 0xEF; });
  if (plain) return std::string(utf8);
  std::string out;
  out.reserve(utf8.size());
  std::size_t i = 0;
  while (i < utf8.size()) {
    unsigned char lead = static_cast<unsigned char>(utf8[i]);
    int length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || i + length > utf8.size()) {
      append_utf8(out, 0xFFFD);
      ++i;
      continue;
    }
    char32_t c = length == 1 ? lead : lead & (0x7F >> length);
    bool ok = true;
    for (int k = 1; k < length; ++k) {
      unsigned char next = static_cast<unsigned char>(utf8[i + k]);
      if ((next & 0xC0) != 0x80) ok = false;
      c = (c << 6) | (next & 0x3F);
    }
    if (!ok) {
      append_utf8(out, 0xFFFD);
      ++i;
      continue;
    }
    i += length;
    if (c == 0xFE0F || c == 0xFE0E) continue;  // emoji presentation selectors draw nothing here
    if (c > 0xFFFF) {
      auto it = std::find_if(std::begin(PICTOGRAPHS), std::end(PICTOGRAPHS),
                             [c](const Pictograph& p) { return p.code_point == c; });
      c = it != std::end(PICTOGRAPHS) ? it->stand_in : 0xFFFD;
    }
    append_utf8(out, c);
  }
  return out;
}

}  // namespace gorunum
