// The inside of the look that tests reach: font families, the press rule,
// the toggle's geometry, the field limit and the debug text recorder.
#pragma once

#include <imgui.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gorunum/gorunum.h"

namespace gorunum {

// The toolkit's own font, first of its default proportional family.
inline constexpr std::string_view BUILTIN_FONT = "imgui-varsayilan";

// One font of the set: a loaded file, or the toolkit's built-in font
// (empty bytes).
struct FontSource {
  std::string name;
  std::string file;
  std::vector<std::uint8_t> bytes;
};

struct FontSet {
  std::vector<FontSource> fonts;
  std::vector<std::string> proportional;
  std::vector<std::string> kalin;
};

// Reads a font file by its Windows name; none on any error.
using FontReader = std::function<std::optional<std::vector<std::uint8_t>>(std::string_view file)>;

// Reads the faces through `read` and builds the two families.
FontSet load_font_set(const FontReader& read);
// The reader over platform::font_file.
FontReader system_font_reader();
// Bakes the families into the current context's atlas at every size the
// screens use, then installs the text styles.
void install_font_set(const FontSet& fonts);

// The sizes baked for each family.
std::vector<float> baked_sizes();

// The pictographs above U+FFFF and the private-use characters they are
// baked under.
struct Pictograph {
  char32_t code_point;
  char32_t stand_in;
};
std::vector<Pictograph> pictographs();

// The press rule for the item `id` just added: `toolkit_clicked` is what
// the toolkit's button behaviour reported.
bool counts_as_pressed(ImGuiID id, bool toolkit_clicked, bool enabled);

// 1 - (1 - x)^3.
float ease_out_cubic(float x);
// Eased position 0..1 of the knob from the linear progress towards `on`.
float toggle_eased(float linear, bool on);
struct KnobGeometry {
  ImVec2 centre;
  float radius;
};
KnobGeometry toggle_knob(ImVec2 min, ImVec2 max, float t, bool on);
float toggle_track_radius(ImVec2 min, ImVec2 max);

// What a field keeps of an edit that turned `before` into `after`: the
// inserted part is cut so the text has at most `max_chars` characters (0:
// no limit), then non-digits are dropped when `digits_only`. `cursor` is
// the byte offset of the caret in `after` on entry and in the result on
// return.
std::string limit_field_edit(std::string_view before, std::string_view after, std::size_t max_chars,
                             bool digits_only, int& cursor);

// "{day} {month} {weekday}" of a civil date.
std::string turkish_date_of(std::chrono::year_month_day date);
// Fixes the date turkish_date gives (screenshots); none for the real one.
void set_today(std::optional<std::chrono::year_month_day> date);

// Draws the buttons that follow as if hovered or held, without changing
// how they act; lets a picture show every state at once.
enum class ForcedLook { none, hovered, held };
void force_button_look(ForcedLook look);

// Asks for one more frame after this one (animations, layout that settles).
void request_another_frame();

// Debug recorder: every text the widget layer draws while one is set.
struct DrawnText {
  std::string text;  // as the caller gave it, without an "##id" suffix
  ImVec2 min, max;   // the text's rectangle
  FontFamily family = FontFamily::proportional;
  float size = 0.0f;
  ImU32 colour = 0;
  // Controls: the item the text belongs to ("button", "field", "toggle",
  // "entry", "dropdown", "progress"); empty for plain texts.
  std::string control;
  ImGuiID id = 0;
  ImVec2 item_min, item_max;
  bool enabled = true;
  std::string hint;      // fields: the hint shown while empty
  ImGuiID window = 0;    // the window the text is drawn in
};
struct TextRecorder {
  std::vector<DrawnText> texts;
};
// Starts recording into `recorder` (none stops); the caller keeps it alive.
void set_text_recorder(TextRecorder* recorder);
void record_text(DrawnText text);

}  // namespace gorunum
