// The look of the window: palette, fonts, text styles, theme, the widgets
// every screen is built from, and a thin layout layer over Dear ImGui.
//
// The press rule: a control acts in the frame in which it is clicked with
// the primary button (a release the click detection counts as a click, so
// not after a drag) or activated from the keyboard while focused (Space or
// Enter). Hovering never presses; a disabled control is never pressed.
#pragma once

#include <imgui.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace gorunum {

// #RRGGBB, fully opaque.
constexpr ImU32 rgb(std::uint32_t hex) {
  return IM_COL32((hex >> 16) & 0xFF, (hex >> 8) & 0xFF, hex & 0xFF, 0xFF);
}

inline constexpr ImU32 WHITE = rgb(0xFFFFFF);
inline constexpr ImU32 BLACK = rgb(0x000000);
inline constexpr ImU32 ACCENT_BLUE = rgb(0x1D4ED8);
inline constexpr ImU32 TEXT_DARK = rgb(0x111827);
inline constexpr ImU32 TEXT_MUTED = rgb(0x475569);
inline constexpr ImU32 OUTLINE_GREY = rgb(0x94A3B8);
inline constexpr ImU32 CARD_BORDER = rgb(0xE2E8F0);
inline constexpr ImU32 CHIP_BLUE = rgb(0xE0E7FF);
inline constexpr ImU32 TILE_BLUE = rgb(0xDCE6FF);
inline constexpr ImU32 PANEL_FILL = rgb(0xF4F6FB);
inline constexpr ImU32 INPUT_FILL = rgb(0xF1F5F9);
inline constexpr ImU32 DANGER_RED = rgb(0xB91C1C);
inline constexpr ImU32 DANGER_TINT = rgb(0xFEE2E2);
inline constexpr ImU32 SUCCESS_GREEN = rgb(0x16A34A);
inline constexpr ImU32 WARN_AMBER = rgb(0xB45309);
inline constexpr ImU32 CARD_NAVY = rgb(0x1E3A8A);
inline constexpr ImU32 STATUS_YELLOW = rgb(0xFDE047);
inline constexpr ImU32 STATUS_GREEN_LIGHT = rgb(0x4ADE80);
inline constexpr ImU32 STATUS_LAVENDER = rgb(0xC7D2FE);
inline constexpr ImU32 TIMER_BLUE = rgb(0x2563EB);

// At or above this available width the screens use two columns.
inline constexpr float WIDE_LAYOUT_MIN_WIDTH = 840.0f;
// Width cap of the single column below WIDE_LAYOUT_MIN_WIDTH.
inline constexpr float NARROW_COLUMN_MAX_WIDTH = 640.0f;

// Item spacing, the same horizontally and vertically; button rows subtract
// it once per gap.
inline constexpr float ITEM_SPACING = 10.0f;
// Minimum height of buttons.
inline constexpr float INTERACT_HEIGHT = 34.0f;

enum class FontFamily { proportional, kalin };

enum class TextStyle { body, button, small, heading };
float text_style_size(TextStyle style);
FontFamily text_style_family(TextStyle style);

// Loads the fonts, builds the families, bakes them into the current
// context's atlas, then calls install_text_styles. Once, before the first
// frame; never fails (a missing font file is skipped). Without a current
// context it does nothing.
void install_fonts();
// Text styles, spacing and theme of the current context.
void install_text_styles();

// The face of `family` baked nearest to `size`; the toolkit's default font
// while install_fonts has not run in this context.
ImFont* font(FontFamily family, float size);

// Text as the toolkit can draw it: pictographs above U+FFFF become the
// private-use characters their glyphs are baked under.
std::string drawable_text(std::string_view utf8);

// A text with its look; `label` puts it on the screen.
struct StyledText {
  std::string text;
  FontFamily family = FontFamily::proportional;
  float size = 15.0f;
  ImU32 colour = TEXT_DARK;
};
StyledText bold_text(std::string_view text, float size);
StyledText plain_text(std::string_view text, float size = 15.0f, ImU32 colour = TEXT_DARK);
// The theme's strong text: black, body size.
StyledText strong_text(std::string_view text);
// A label that wraps at the right edge of the content area.
void label(const StyledText& text);
// The same, never wrapped.
void label_nowrap(const StyledText& text);
// One line of at most `max_width`: a longer text is cut at a character and
// ends in "…", and hovering it shows the whole text in a tooltip.
void label_fitted(const StyledText& text, float max_width);

// What a widget did in this frame.
struct Response {
  ImGuiID id = 0;
  ImVec2 min, max;
  bool hovered = false;
  bool pressed = false;  // by the press rule
  bool changed = false;  // the widget changed the value it is bound to
};

// Everything a button can look like. A button's text is its id: rows that
// repeat a text go inside ImGui::PushID, or the text carries an "##id"
// suffix that is not shown.
struct ButtonLook {
  FontFamily family = FontFamily::proportional;
  float text_size = 15.0f;
  ImU32 text_colour = TEXT_DARK;
  bool framed = true;
  // Per-state fill and outline; 0 takes the theme's value for the state.
  ImU32 fill = 0;
  ImU32 outline = 0;
  float outline_width = 1.0f;
  float rounding = 18.0f;
  ImVec2 min_size{0.0f, 0.0f};
  // Fill and text of a selected entry (the theme's selection colours).
  bool selected = false;
  // Frame drawn only while hovered (drop-down entries).
  bool frame_on_hover_only = false;
};
Response button(std::string_view text, const ButtonLook& look, bool enabled = true);

// A filled pill: text "kalin" 16 pt, the fill in every state, rounding
// height / 2 (at most 120, whole pixels).
Response pill_button(std::string_view text, ImU32 fill, ImU32 text_colour, float min_width, float height,
                     bool enabled = true);
float pill_radius(float height);
// Only its text, 15 pt; no fill or outline in any state.
Response text_button(std::string_view text, ImU32 text_colour, bool enabled = true);
// White fill, 1 px OUTLINE_GREY outline, rounding 20, at least 38 high.
Response outline_button(std::string_view text, ImU32 text_colour, float min_width, bool enabled = true);

// 6 px of space, then the text at 15 pt in TEXT_MUTED.
void section_heading(std::string_view text);
// A 44 x 44 rounded square with the glyph centred at 20 pt; hover only.
void icon_tile(std::string_view glyph, ImU32 fill, ImU32 glyph_colour);
// A 52 x 30 switch; flips `value` by the press rule and reports changed.
// Several switches in one id scope need ids of their own.
Response toggle_switch(bool& value, std::string_view id = "##anahtar");
// A bar of `height` across the available width: INPUT_FILL track, the
// part done in TILE_BLUE. `fraction` is clamped to 0..1.
void progress_bar(float fraction, float height = 6.0f);
// The spinner's rhythm: a few steps a second, so a screen that shows it for
// good still sleeps between them.
inline constexpr std::chrono::duration<double> SPINNER_STEP{0.25};
// A turning arc the height of a line of body text. It turns
// in steps of the toolkit's clock and asks for no frames itself: the frame
// of its next step is told by take_next_step.
void spinner(float size = 20.0f);
// Time until the next step of a spinner drawn since the last call; none when
// none was drawn. Reading clears it.
std::optional<std::chrono::milliseconds> take_next_step();
// A filled dot of `radius` centred in a cell of `cell` px; hover only.
void status_dot(ImU32 colour, ImVec2 cell = {10.0f, 16.0f}, float radius = 4.0f);
// Today's local date, "5 Ocak Pazartesi".
std::string turkish_date();

// Single-line text fields. A text the caller changes while the field edits
// it ends the editing, and the field shows the new text. Focus handed to a
// field in the frame in which the pointer presses elsewhere gives way to
// that press. The toolkit's
// characters are 16-bit: those above U+FFFF show as U+FFFD and are lost
// once the text is edited, but kept while it is not.
struct FieldLook {
  std::string_view hint;
  ImU32 hint_colour = OUTLINE_GREY;
  float width = 0.0f;  // desired width; 0 for the toolkit's default
  FontFamily family = FontFamily::proportional;
  float text_size = 15.0f;
  std::size_t max_chars = 0;  // 0: no limit; longer input is cut, never refused
  bool digits_only = false;   // other characters are dropped after the limit is applied
  bool password = false;
  bool enabled = true;
  // Enter leaves the keyboard in the field (the toolkit's single-line field
  // would give it up), so typing goes on there; enter_pressed still reports it.
  bool keep_focus_on_enter = false;
};
struct FieldResponse : Response {
  bool has_focus = false;
  bool lost_focus = false;     // gave up keyboard focus in this frame
  bool enter_pressed = false;  // Enter was pressed in this frame while or as it lost focus
};
FieldResponse text_field(std::string_view id, std::string& text, const FieldLook& look);
// Gives keyboard focus to the field just drawn (`field` is its response)
// while nothing else is in use: no pointer button is down and no other
// control is active. Asked for every frame, it keeps the keyboard in the
// field, yet never takes a press or click from another control.
void focus_field_when_free(const FieldResponse& field);

// A drop-down with the given face; entries go between begin and end.
bool begin_dropdown(std::string_view id, std::string_view face);
void end_dropdown();
// A framed entry: the selection colours when selected, else a frame only
// while hovered. Closes the drop-down when pressed.
Response dropdown_entry(std::string_view text, bool selected);

// Layout.
struct CardLook {
  ImU32 fill = WHITE;
  ImU32 outline = CARD_BORDER;
  float outline_width = 1.0f;
  float rounding = 18.0f;
  ImVec4 margin{16.0f, 16.0f, 16.0f, 16.0f};  // left, top, right, bottom
};
// White fill, CARD_BORDER outline, margin 16, rounding 18.
CardLook white_card();

// Card width that follows the content (pills, notices).
inline constexpr float FIT_CONTENT = -1.0f;

// A background frame drawn behind content of unknown height. The card
// spans `width` (0, or more than is available: the full available width;
// FIT_CONTENT: as wide as what is drawn in it) and its content area is
// the card less its margins.
class Card {
 public:
  explicit Card(const CardLook& look, float width = 0.0f);
  ~Card();
  Card(const Card&) = delete;
  Card& operator=(const Card&) = delete;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The window's central panel: the whole display, PANEL_FILL, square
// corners and `margin` on every side. The screens draw inside it; open
// modal dialogs while it is in scope too (outside any window the toolkit
// would show its fallback window).
class CentralPanel {
 public:
  explicit CentralPanel(float margin = 24.0f);
  ~CentralPanel();
  CentralPanel(const CentralPanel&) = delete;
  CentralPanel& operator=(const CentralPanel&) = delete;
};

// A vertical scroll area over the rest of the available space.
class VerticalScroll {
 public:
  // `to_top`: the content starts at its top in this very frame.
  explicit VerticalScroll(std::string_view id, bool to_top = false);
  ~VerticalScroll();
  VerticalScroll(const VerticalScroll&) = delete;
  VerticalScroll& operator=(const VerticalScroll&) = delete;
};

// A modal dialog in the toolkit's frame, centred, as wide as its content.
// It stays open while it is drawn every frame; clicks beside it and Escape
// do not end it. When it returns true, draw the content and end_dialog.
bool begin_dialog(std::string_view id);
void end_dialog();

// Caps the width of what is drawn inside at `max_width` from the cursor.
class WidthLimit {
 public:
  explicit WidthLimit(float max_width);
  ~WidthLimit();
  WidthLimit(const WidthLimit&) = delete;
  WidthLimit& operator=(const WidthLimit&) = delete;

 private:
  float old_work_max_ = 0.0f;
  float old_content_max_ = 0.0f;
};

// The rest of the current row, with its items packed against the right
// edge (a right-to-left group). Its size is measured as it is drawn and
// used from the next frame on; `centre_height` centres it vertically in a
// row that tall (0: top-aligned). In a CentredRow, call next() before it
// and leave `centre_height` 0: the row centres it.
class RightTail {
 public:
  // The width the tail with this id had when it was last drawn (0 before),
  // for what comes before it on the row to leave it room.
  static float last_width(std::string_view id);
  explicit RightTail(std::string_view id, float centre_height = 0.0f);
  ~RightTail();
  RightTail(const RightTail&) = delete;
  RightTail& operator=(const RightTail&) = delete;

 private:
  ImGuiID id_;
};

// A horizontal row whose items are centred vertically on its tallest one.
// Heights are measured as the items are drawn and used from the next
// frame on (the first frame is top-aligned).
class CentredRow {
 public:
  explicit CentredRow(std::string_view id);
  ~CentredRow();
  CentredRow(const CentredRow&) = delete;
  CentredRow& operator=(const CentredRow&) = delete;
  // Call before each item (a RightTail counts as one).
  void next();

 private:
  void measure_last();
  ImGuiID id_;
  ImVec2 start_;
  int index_ = 0;
  float tallest_ = 0.0f;
};

// A row that goes on to a new line when the next item does not fit.
class WrapRow {
 public:
  WrapRow();
  // Call before each item with its width.
  void next(float item_width);

 private:
  float left_;
  bool first_ = true;
};

bool wide_layout(float available_width);
float narrow_column_width(float available_width);
// The toolkit's two equal columns.
void two_columns(std::string_view id, const std::function<void()>& left, const std::function<void()>& right);
// A column of `width` centred in the available width.
void centred_column(float width, const std::function<void()>& content);
// A 1 px #BEBEBE line across the available width.
void separator_line();
void vertical_space(float pixels);

// Set after a frame in which an animation moved or the layout was not yet
// settled: a measured size changed, or a window's place, size, content or
// scrolling differs from the frame before (as after a change of screen or
// content, which the toolkit takes a frame or two to follow). The window
// then draws another frame; for an unsettled layout a few in a row at most.
// Call once after each frame; reading clears it.
bool take_animation_request();

}  // namespace gorunum
