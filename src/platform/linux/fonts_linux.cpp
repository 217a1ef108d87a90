// Windows font names mapped to files: the WINDIR fonts folder, else fontconfig.
#include <fontconfig/fontconfig.h>

#include <array>
#include <memory>
#include <string>
#include <system_error>

#include "platform/env.h"
#include "platform/fonts.h"

namespace platform {
namespace {

struct Role {
  std::string_view windows_name;
  const char* pattern;  // fontconfig pattern of the stand-in
};

// Noto Sans is the nearest in shape to the Windows UI face; Symbola covers
// every symbol and pictograph the screens show.
constexpr std::array ROLES{
    Role{"segoeui.ttf", "Noto Sans:weight=regular:slant=roman"},
    Role{"seguisb.ttf", "Noto Sans:weight=semibold:slant=roman"},
    Role{"segoeuib.ttf", "Noto Sans:weight=bold:slant=roman"},
    Role{"seguisym.ttf", "Symbola"},
};

// Lets PatternPtr free its pattern on every early return below.
struct DestroyPattern {
  void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
using PatternPtr = std::unique_ptr<FcPattern, DestroyPattern>;

// Fontconfig picks the nearest installed font, so the file may belong to another family when the
// one asked for is absent.
std::optional<std::filesystem::path> match_installed(const char* pattern_text) {
  if (!FcInit()) return std::nullopt;
  PatternPtr pattern(FcNameParse(reinterpret_cast<const FcChar8*>(pattern_text)));
  if (!pattern) return std::nullopt;
  // Both substitutions have to precede FcFontMatch, which expects a pattern already completed by
  // the configuration's rules and the defaults.
  FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern);
  FcDefaultSubstitute(pattern.get());
  FcResult result = FcResultNoMatch;
  PatternPtr match(FcFontMatch(nullptr, pattern.get(), &result));
  if (!match) return std::nullopt;
  // This string belongs to the matched pattern; the path copies it before that pattern is freed.
  FcChar8* file = nullptr;
  if (FcPatternGetString(match.get(), FC_FILE, 0, &file) != FcResultMatch || !file) return std::nullopt;
  std::filesystem::path path(reinterpret_cast<const char*>(file));
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
  return path;
}

}  // namespace

std::optional<std::filesystem::path> font_file(std::string_view windows_name) {
  // A slash would let the name point outside the Fonts folder.
  if (windows_name.empty() || windows_name.find('/') != std::string_view::npos) return std::nullopt;
  // Once WINDIR is readable, its folder is the sole source: a file missing there gives nullopt,
  // with no try at fontconfig.
  if (auto windir = env_text("WINDIR")) {
    std::filesystem::path path = std::filesystem::path(*windir) / "Fonts" / std::string(windows_name);
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
    return path;
  }
  // Names are compared exactly, case included, so "SegoeUI.ttf" finds nothing here.
  for (const Role& role : ROLES)
    if (role.windows_name == windows_name) return match_installed(role.pattern);
  return std::nullopt;
}

}  // namespace platform
