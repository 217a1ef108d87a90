// The widgets: labels, buttons under the press rule, tile, switch, spinner,
// text fields and the drop-down; and the debug text recorder.
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <ctime>
#include <optional>
#include <utility>
#include <vector>

#include "gorunum/gorunum_internal.h"

namespace gorunum {
namespace {

constexpr ImU32 HOVER_FILL = rgb(0xDCDCDC);
constexpr ImU32 HOVER_OUTLINE = rgb(0x696969);
constexpr ImU32 PRESSED_FILL = rgb(0xA5A5A5);
const ImVec2 BUTTON_PADDING{14.0f, 8.0f};
constexpr float ANIMATION_TIME = 1.0f / 12.0f;
constexpr float TOGGLE_WIDTH = 52.0f;
constexpr float TOGGLE_HEIGHT = 30.0f;
constexpr float TILE_SIZE = 44.0f;
// The tooltip of a cut label: its lines' width in em of its text, and the
// gap it keeps to each side of the window.
constexpr float TOOLTIP_WRAP_EM = 35.0f;
constexpr float TOOLTIP_MIN_EM = 4.0f;
constexpr float TOOLTIP_SIDE_GAP = 12.0f;

TextRecorder* recorder = nullptr;
ForcedLook forced_look = ForcedLook::none;
bool animation_requested = false;
// Layout that settles: asked for by measured sizes, honoured for a few
// frames in a row only, so a size that never settles cannot draw forever.
constexpr int SETTLE_FRAMES_MAX = 6;
bool settle_requested = false;
int settle_run = 0;
std::vector<float> last_layout;  // of the frame before, window by window
std::optional<std::chrono::year_month_day> fixed_today;
// The spinner: SPINNER_POSITIONS places round the circle, one step each
// SPINNER_STEP; the arc covers a third of it.
constexpr int SPINNER_POSITIONS = 8;
constexpr float SPINNER_SWEEP = 2 * IM_PI / 3;
// When, on the toolkit's clock, the next step of a spinner drawn is due.
std::optional<double> next_step_due;

// Cuts the toolkit's id suffix: "Sil##3" shows as "Sil", and text that starts with "##" shows as
// nothing.
std::string_view shown_part(std::string_view text) {
  auto cut = text.find("##");
  return cut == std::string_view::npos ? text : text.substr(0, cut);
}

ImVec2 text_size(ImFont* f, float size, const std::string& text) {
  return f->CalcTextSizeA(size, FLT_MAX, 0.0f, text.data(), text.data() + text.size());
}

// Whole pixels keep glyphs from blurring across two.
ImVec2 floor2(ImVec2 v) { return ImVec2(std::floor(v.x), std::floor(v.y)); }

// GetColorU32 applies the current style alpha, which is how text fades inside BeginDisabled.
void draw_text(ImDrawList* list, ImFont* f, float size, ImVec2 at, ImU32 colour, const std::string& text) {
  list->AddText(f, size, floor2(at), ImGui::GetColorU32(colour), text.data(), text.data() + text.size());
}

DrawnText drawn(std::string_view text, ImVec2 min, ImVec2 max, FontFamily family, float size, ImU32 colour) {
  DrawnText d;
  d.text = std::string(text);
  d.min = min;
  d.max = max;
  d.family = family;
  d.size = size;
  d.colour = colour;
  d.window = ImGui::GetCurrentWindow()->ID;
  return d;
}

// `wrap_at`: the toolkit's wrap position in the window (0: its right edge);
// none keeps the one in force.
void label_impl(const StyledText& t, std::optional<float> wrap_at) {
  if (ImGui::GetCurrentWindow()->SkipItems) return;
  std::string shown = drawable_text(t.text);
  ImGui::PushFont(font(t.family, t.size));
  ImGui::PushStyleColor(ImGuiCol_Text, t.colour);
  if (wrap_at) ImGui::PushTextWrapPos(*wrap_at);
  ImGui::TextUnformatted(shown.data(), shown.data() + shown.size());
  if (wrap_at) ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
  ImGui::PopFont();
  if (ImGui::IsItemVisible())
    record_text(drawn(t.text, ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), t.family, t.size, t.colour));
}

// Counts the bytes that do not continue a character, so "ğ", two bytes long, counts as 1.
int utf8_length(std::string_view s) {
  return static_cast<int>(std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

// Byte offset of the first `chars` characters of `s`.
std::size_t utf8_prefix(std::string_view s, std::size_t chars) {
  std::size_t i = 0;
  // Ends at the end of `s` when it has fewer characters than asked for.
  while (i < s.size() && chars > 0) {
    ++i;
    while (i < s.size() && (s[i] & 0xC0) == 0x80) ++i;
    --chars;
  }
  return i;
}

// Passed to field_callback as user data; it lives on text_field's stack for the length of one
// input call. A max_chars of 0 means no limit.
struct FieldEdit {
  std::string before;
  std::size_t max_chars;
  bool digits_only;
};

// Runs inside the input call after an edit and compares the buffer with the text before it. The
// buffer is rewritten only if limit_field_edit() kept something else.
int field_callback(ImGuiInputTextCallbackData* data) {
  if (data->EventFlag != ImGuiInputTextFlags_CallbackEdit) return 0;
  auto* edit = static_cast<FieldEdit*>(data->UserData);
  std::string after(data->Buf, static_cast<std::size_t>(data->BufTextLen));
  int cursor = data->CursorPos;
  std::string kept = limit_field_edit(edit->before, after, edit->max_chars, edit->digits_only, cursor);
  if (kept != after) {
    data->DeleteChars(0, data->BufTextLen);
    data->InsertChars(0, kept.data(), kept.data() + kept.size());
    // InsertChars moves the caret itself, so the caret worked out for the kept text is set after
    // it. The selection is collapsed there, as its old ends may no longer exist.
    data->CursorPos = std::clamp(cursor, 0, data->BufTextLen);
    data->SelectionStart = data->SelectionEnd = data->CursorPos;
  }
  // The next edit has to be compared with what is in the buffer now.
  edit->before = std::move(kept);
  return 0;
}

// While alive, the Enter keys and the keyboard navigation's "input" (which
// Enter makes) read as not down; the old state comes back with its end.
class EnterHidden {
 public:
  EnterHidden() {
    ImGuiIO& io = ImGui::GetIO();
    for (int key : {io.KeyMap[ImGuiKey_Enter], io.KeyMap[ImGuiKey_KeyPadEnter]})
      if (key >= 0) hide(io.KeysDownDuration[key]);
    hide(io.NavInputsDownDuration[ImGuiNavInput_Input]);
  }
  ~EnterHidden() {
    for (auto [duration, held] : hidden_) *duration = held;
  }
  EnterHidden(const EnterHidden&) = delete;
  EnterHidden& operator=(const EnterHidden&) = delete;

 private:
  void hide(float& duration) { hidden_.emplace_back(&duration, std::exchange(duration, -1.0f)); }
  std::vector<std::pair<float*, float>> hidden_;
};

// The whole text of a cut label, in lines of about 35 em at most, and
// never wider than the window with a gap at each side: a long name reads
// in a few lines, inside the window.
void whole_text_tooltip(const std::string& text) {
  StyledText whole = plain_text(text);
  const ImGuiStyle& style = ImGui::GetStyle();
  float room = ImGui::GetMainViewport()->Size.x -
               2 * (TOOLTIP_SIDE_GAP + style.WindowPadding.x + style.PopupBorderSize);
  float wrap = std::max(TOOLTIP_MIN_EM * whole.size, std::min(TOOLTIP_WRAP_EM * whole.size, room));
  ImGui::BeginTooltip();
  label_impl(whole, ImGui::GetCursorPosX() + wrap);
  ImGui::EndTooltip();
}

// The text as a single-line field holds it: the toolkit's characters are
// 16-bit, so each character above U+FFFF becomes U+FFFD.
std::string field_form(const std::string& utf8) {
  if (std::ranges::all_of(utf8, [](char c) { return static_cast<unsigned char>(c) < 0x80; })) return utf8;
  std::vector<ImWchar> wide(utf8.size() + 1);
  ImTextStrFromUtf8(wide.data(), static_cast<int>(wide.size()), utf8.c_str(), utf8.c_str() + utf8.size());
  std::string back(wide.size() * 3 + 1, '\0');  // at most 3 bytes each
  int length = ImTextStrToUtf8(back.data(), static_cast<int>(back.size()), wide.data(), nullptr);
  back.resize(static_cast<std::size_t>(length));
  return back;
}

bool pointer_pressed() {
  const ImGuiIO& io = ImGui::GetIO();
  return std::ranges::any_of(io.MouseClicked, [](bool clicked) { return clicked; });
}

}  // namespace

void set_text_recorder(TextRecorder* r) { recorder = r; }

void force_button_look(ForcedLook look) { forced_look = look; }

// Does nothing without a recorder. With one, entries stand in drawing order, and dropdown_entry()
// relies on the newest being last.
void record_text(DrawnText text) {
  if (recorder) recorder->texts.push_back(std::move(text));
}

// What the frame laid out, window by window: enough to tell whether the
// next frame would place anything elsewhere.
std::vector<float> layout_of_frame() {
  std::vector<float> layout;
  for (const ImGuiWindow* window : GImGui->Windows) {
    if (!window->Active) continue;
    layout.insert(layout.end(), {static_cast<float>(window->ID & 0xFFFF), static_cast<float>(window->ID >> 16),
                                 window->Pos.x, window->Pos.y, window->Size.x, window->Size.y,
                                 window->ContentSize.x, window->ContentSize.y, window->Scroll.x, window->Scroll.y,
                                 window->ScrollMax.x, window->ScrollMax.y,
                                 window->DC.CursorMaxPos.x - window->Pos.x + window->Scroll.x,
                                 window->DC.CursorMaxPos.y - window->Pos.y + window->Scroll.y,
                                 window->ScrollbarX ? 1.0f : 0.0f, window->ScrollbarY ? 1.0f : 0.0f});
  }
  return layout;
}

bool take_animation_request() {
  std::vector<float> layout = layout_of_frame();
  bool moved = layout != last_layout;
  bool settle = std::exchange(settle_requested, false) || moved;
  settle_run = settle ? settle_run + 1 : 0;
  last_layout = std::move(layout);
  return std::exchange(animation_requested, false) || (settle && settle_run <= SETTLE_FRAMES_MAX);
}
void request_another_frame() { settle_requested = true; }

// The one rule for presses, shared by button() and toggle_switch().
bool counts_as_pressed(ImGuiID id, bool toolkit_clicked, bool enabled) {
  // Id 0 is refused because the toolkit's activation ids are 0 when nothing is activated and would
  // match it.
  if (!enabled || id == 0) return false;
  const ImGuiContext& g = *GImGui;
  // Space (activate) or Enter (input) while the control has keyboard focus.
  if (g.NavActivateId == id || g.NavActivateInputId == id) return true;
  if (!toolkit_clicked) return false;
  // The toolkit also reports a release after a drag; that is no click.
  const ImGuiIO& io = g.IO;
  // Compares the furthest distance since the mouse went down, squared, with the squared threshold.
  // At a threshold of 6, a 5 pixel wobble (25 < 36) is a click; dragging 10 away and back is not.
  return io.MouseReleased[0] && io.MouseDragMaxDistanceSqr[0] < io.MouseDragThreshold * io.MouseDragThreshold;
}

StyledText bold_text(std::string_view text, float size) {
  return StyledText{std::string(text), FontFamily::kalin, size, TEXT_DARK};
}

StyledText plain_text(std::string_view text, float size, ImU32 colour) {
  return StyledText{std::string(text), FontFamily::proportional, size, colour};
}

// Stands out by its black colour; the font family is the same as in plain_text().
StyledText strong_text(std::string_view text) {
  return StyledText{std::string(text), FontFamily::proportional, 15.0f, BLACK};
}

void label(const StyledText& text) { label_impl(text, 0.0f); }
void label_nowrap(const StyledText& text) { label_impl(text, std::nullopt); }

void label_fitted(const StyledText& text, float max_width) {
  if (ImGui::GetCurrentWindow()->SkipItems) return;
  ImFont* face = font(text.family, text.size);
  // As wide as the item the label makes: drawn in the face's own size, its
  // width rounded up by the toolkit.
  auto width_of = [&](std::string_view utf8) {
    std::string shown = drawable_text(utf8);
    return std::floor(
        face->CalcTextSizeA(face->FontSize, FLT_MAX, 0.0f, shown.c_str(), shown.c_str() + shown.size()).x + 0.99999f);
  };
  if (width_of(text.text) <= max_width) return label_impl(text, std::nullopt);
  // The longest start of whole characters that leaves room for the ellipsis.
  constexpr std::string_view ellipsis = "…";
  const float room = std::max(0.0f, max_width - width_of(ellipsis));
  std::vector<std::size_t> ends;  // byte ends of each character
  for (std::size_t i = 0; i < text.text.size();) {
    unsigned int c = 0;
    int length = ImTextCharFromUtf8(&c, text.text.c_str() + i, text.text.c_str() + text.text.size());
    i += static_cast<std::size_t>(std::max(1, length));
    ends.push_back(std::min(i, text.text.size()));
  }
  std::size_t low = 0, high = ends.size();  // `low` characters always fit
  while (low < high) {
    std::size_t mid = (low + high + 1) / 2;
    if (width_of(std::string_view(text.text).substr(0, ends[mid - 1])) <= room) low = mid;
    else high = mid - 1;
  }
  StyledText cut = text;
  cut.text = std::string(text.text.substr(0, low == 0 ? 0 : ends[low - 1])) + std::string(ellipsis);
  label_impl(cut, std::nullopt);
  if (ImGui::IsItemHovered()) whole_text_tooltip(text.text);
}

// The id comes from the whole text, including a "##" part, while only the part before it is drawn.
// Buttons with the same caption in one window therefore need different suffixes. When the window
// skips items, an empty Response comes back and nothing is laid out.
Response button(std::string_view text, const ButtonLook& look, bool enabled) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems) return {};
  std::string_view visible = shown_part(text);
  std::string shown = drawable_text(visible);
  ImFont* f = font(look.family, look.text_size);
  ImVec2 label_size = text_size(f, look.text_size, shown);
  ImVec2 padding = look.framed ? BUTTON_PADDING : ImVec2(0.0f, 0.0f);
  // A framed label 60 wide gives 60 + 2 * 14 = 88, unless min_size asks for more. The height is at
  // least INTERACT_HEIGHT, even without a frame.
  ImVec2 size(std::max(look.min_size.x, label_size.x + 2 * padding.x),
              std::max({look.min_size.y, label_size.y + 2 * padding.y, INTERACT_HEIGHT}));
  size = floor2(ImVec2(size.x + 0.5f, size.y + 0.5f));
  ImVec2 pos = window->DC.CursorPos;
  ImRect bb(pos, ImVec2(pos.x + size.x, pos.y + size.y));
  ImGuiID id = window->GetID(text.data(), text.data() + text.size());

  // Fades what is drawn and blocks input for this item; the matching EndDisabled also runs when
  // the item is clipped.
  ImGui::BeginDisabled(!enabled);
  // The second argument is the distance to the text line, so that text next to the button lines up
  // with its label.
  ImGui::ItemSize(size, (size.y - label_size.y) / 2);
  Response r;
  r.id = id;
  r.min = bb.Min;
  r.max = bb.Max;
  // If clipped, the caller still gets the id and rectangle, with hovered and pressed left at their
  // defaults.
  if (ImGui::ItemAdd(bb, id)) {
    bool hovered = false, held = false;
    bool clicked = ImGui::ButtonBehavior(bb, id, &hovered, &held);
    r.hovered = hovered;
    // The toolkit's own click is just one input here; counts_as_pressed() decides.
    r.pressed = counts_as_pressed(id, clicked, enabled);
    bool active = held && hovered;
    // A forced look changes the drawing alone; r.hovered and r.pressed still report real input.
    bool hovered_look = hovered || forced_look != ForcedLook::none;
    if (forced_look == ForcedLook::held) active = true;

    ImU32 text_colour = look.selected ? ACCENT_BLUE : look.text_colour;
    bool draw_frame = look.framed && (!look.frame_on_hover_only || hovered_look || look.selected);
    if (draw_frame) {
      // The first match wins: a fill from the look, then selected, held and hovered. A button with
      // its own fill therefore keeps it in every state. Zero means not set.
      ImU32 fill = look.fill ? look.fill
                   : look.selected ? TILE_BLUE
                   : active        ? PRESSED_FILL
                   : hovered_look  ? HOVER_FILL
                                   : CHIP_BLUE;
      ImU32 outline = look.outline ? look.outline
                      : look.selected ? ACCENT_BLUE
                      : active        ? BLACK
                      : hovered_look  ? HOVER_OUTLINE
                                      : OUTLINE_GREY;
      // At most half the height: a rounding of 20 on a 38 high button becomes 19.
      float rounding = std::min(look.rounding, std::floor(size.y / 2));
      window->DrawList->AddRectFilled(bb.Min, bb.Max, ImGui::GetColorU32(fill), rounding);
      if (look.outline_width > 0) {
        float inset = look.outline_width / 2;
        window->DrawList->AddRect(ImVec2(bb.Min.x + inset, bb.Min.y + inset),
                                  ImVec2(bb.Max.x - inset, bb.Max.y - inset), ImGui::GetColorU32(outline),
                                  std::max(0.0f, rounding - inset), 0, look.outline_width);
      }
    }
    ImGui::RenderNavHighlight(bb, id);
    ImVec2 at(bb.Min.x + (size.x - label_size.x) / 2, bb.Min.y + (size.y - label_size.y) / 2);
    draw_text(window->DrawList, f, look.text_size, at, text_colour, shown);

    // Uses the same floored position as draw_text(), so the recorded box matches the glyphs.
    DrawnText d = drawn(visible, floor2(at), ImVec2(std::floor(at.x) + label_size.x, std::floor(at.y) + label_size.y),
                        look.family, look.text_size, text_colour);
    d.control = "button";
    d.id = id;
    d.item_min = bb.Min;
    d.item_max = bb.Max;
    d.enabled = enabled;
    record_text(std::move(d));
  }
  ImGui::EndDisabled();
  return r;
}

// Half the height in whole pixels, at most 120: 45 gives 22, 300 gives 120.
float pill_radius(float height) { return std::floor(std::min(height / 2, 120.0f)); }

Response pill_button(std::string_view text, ImU32 fill, ImU32 text_colour, float min_width, float height,
                     bool enabled) {
  ButtonLook look;
  look.family = FontFamily::kalin;
  look.text_size = 16.0f;
  look.text_colour = text_colour;
  look.fill = fill;
  look.rounding = pill_radius(height);
  look.min_size = ImVec2(min_width, height);
  return button(text, look, enabled);
}

// Without a frame there is no padding, so the button is as wide as its label.
Response text_button(std::string_view text, ImU32 text_colour, bool enabled) {
  ButtonLook look;
  look.text_colour = text_colour;
  look.framed = false;
  return button(text, look, enabled);
}

Response outline_button(std::string_view text, ImU32 text_colour, float min_width, bool enabled) {
  ButtonLook look;
  look.text_colour = text_colour;
  look.fill = WHITE;
  look.outline = OUTLINE_GREY;
  look.rounding = 20.0f;
  look.min_size = ImVec2(min_width, 38.0f);
  return button(text, look, enabled);
}

void section_heading(std::string_view text) {
  vertical_space(6.0f);
  label(plain_text(text, 15.0f, TEXT_MUTED));
}

// Added with id 0, so it takes no clicks or keyboard focus.
void icon_tile(std::string_view glyph, ImU32 fill, ImU32 glyph_colour) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems) return;
  ImVec2 pos = window->DC.CursorPos;
  ImRect bb(pos, ImVec2(pos.x + TILE_SIZE, pos.y + TILE_SIZE));
  ImGui::ItemSize(bb.GetSize());
  if (!ImGui::ItemAdd(bb, 0)) return;
  window->DrawList->AddRectFilled(bb.Min, bb.Max, ImGui::GetColorU32(fill), 12.0f);
  std::string shown = drawable_text(glyph);
  ImFont* f = font(FontFamily::proportional, 20.0f);
  ImVec2 size = text_size(f, 20.0f, shown);
  ImVec2 at(pos.x + (TILE_SIZE - size.x) / 2, pos.y + (TILE_SIZE - size.y) / 2);
  draw_text(window->DrawList, f, 20.0f, at, glyph_colour, shown);
  record_text(drawn(glyph, floor2(at), ImVec2(std::floor(at.x) + size.x, std::floor(at.y) + size.y),
                    FontFamily::proportional, 20.0f, glyph_colour));
}

// Fast at first, then slowing: 0.5 gives 1 - 0.125 = 0.875. Input outside 0 to 1 is clamped.
float ease_out_cubic(float x) {
  float inverse = 1.0f - std::clamp(x, 0.0f, 1.0f);
  return 1.0f - inverse * inverse * inverse;
}

// Mirrors the curve when switching off, so the knob leaves quickly in both directions. Halfway,
// `linear` 0.5 gives 0.875 going on and 0.125 going off.
float toggle_eased(float linear, bool on) {
  return on ? ease_out_cubic(linear) : 1.0f - ease_out_cubic(1.0f - linear);
}

float toggle_track_radius(ImVec2 min, ImVec2 max) { return std::round((max.y - min.y) / 2); }

// The centre travels between one track radius from either end. For a 52 by 30 track that is from
// 15 to 37, with a knob radius of 10 when on and 7 when off.
KnobGeometry toggle_knob(ImVec2 min, ImVec2 max, float t, bool on) {
  float radius = toggle_track_radius(min, max);
  float left = min.x + radius, right = max.x - radius;
  float half = (max.y - min.y) / 2;
  return KnobGeometry{ImVec2(left + t * (right - left), (min.y + max.y) / 2), on ? half - 5.0f : half - 8.0f};
}

// Flips `value` itself on a press and reports it as both pressed and changed.
Response toggle_switch(bool& value, std::string_view id_text) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems) return {};
  ImVec2 pos = window->DC.CursorPos;
  ImRect bb(pos, ImVec2(pos.x + TOGGLE_WIDTH, pos.y + TOGGLE_HEIGHT));
  ImGuiID id = window->GetID(id_text.data(), id_text.data() + id_text.size());
  ImGui::ItemSize(bb.GetSize());
  Response r;
  r.id = id;
  r.min = bb.Min;
  r.max = bb.Max;
  if (!ImGui::ItemAdd(bb, id)) return r;
  bool hovered = false, held = false;
  bool clicked = ImGui::ButtonBehavior(bb, id, &hovered, &held);
  r.hovered = hovered;
  if (counts_as_pressed(id, clicked, true)) {
    value = !value;
    r.pressed = r.changed = true;
  }

  // Linear progress towards the new value, kept per id between frames.
  ImGuiStorage* storage = ImGui::GetStateStorage();
  // A switch seen for the first time starts at its resting position, so it does not slide in. A
  // value changed by the caller later on does animate.
  float* linear = storage->GetFloatRef(id, value ? 1.0f : 0.0f);
  float step = ImGui::GetIO().DeltaTime / ANIMATION_TIME;
  *linear = value ? std::min(1.0f, *linear + step) : std::max(0.0f, *linear - step);
  // Asks for frames only between the two ends; once at 0 or 1 the screen can rest.
  if (*linear > 0.0f && *linear < 1.0f) animation_requested = true;
  float t = toggle_eased(*linear, value);

  ImDrawList* list = window->DrawList;
  float radius = toggle_track_radius(bb.Min, bb.Max);
  // Colours change at once with the value; only the knob's position is animated.
  ImU32 fill = value ? ACCENT_BLUE : WHITE;
  ImU32 outline = value ? ACCENT_BLUE : OUTLINE_GREY;
  list->AddRectFilled(bb.Min, bb.Max, ImGui::GetColorU32(fill), radius);
  list->AddRect(ImVec2(bb.Min.x + 1, bb.Min.y + 1), ImVec2(bb.Max.x - 1, bb.Max.y - 1), ImGui::GetColorU32(outline),
                radius - 1, 0, 2.0f);
  KnobGeometry knob = toggle_knob(bb.Min, bb.Max, t, value);
  list->AddCircleFilled(knob.centre, knob.radius, ImGui::GetColorU32(value ? WHITE : OUTLINE_GREY), 32);
  ImGui::RenderNavHighlight(bb, id);

  // A switch has no text, so the record carries an empty one and is recognised by its control and
  // id.
  DrawnText d = drawn("", bb.Min, bb.Max, FontFamily::proportional, 0.0f, 0);
  d.control = "toggle";
  d.id = id;
  d.item_min = bb.Min;
  d.item_max = bb.Max;
  record_text(std::move(d));
  return r;
}

void progress_bar(float fraction, float height) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems) return;
  ImVec2 pos = window->DC.CursorPos;
  float width = std::max(1.0f, ImGui::GetContentRegionAvail().x);
  ImRect bb(pos, ImVec2(pos.x + width, pos.y + height));
  ImGui::ItemSize(bb.GetSize());
  if (!ImGui::ItemAdd(bb, 0)) return;
  float rounding = std::floor(height / 2);
  window->DrawList->AddRectFilled(bb.Min, bb.Max, ImGui::GetColorU32(INPUT_FILL), rounding);
  // NaN is replaced first because clamp would pass it through. A fraction of 0 draws the track
  // alone.
  float done = std::clamp(std::isnan(fraction) ? 0.0f : fraction, 0.0f, 1.0f);
  if (done > 0)
    window->DrawList->AddRectFilled(bb.Min, ImVec2(bb.Min.x + width * done, bb.Max.y), ImGui::GetColorU32(TILE_BLUE),
                                    rounding);
  DrawnText d = drawn("", bb.Min, bb.Max, FontFamily::proportional, 0.0f, 0);
  d.control = "progress";
  d.item_min = bb.Min;
  d.item_max = bb.Max;
  record_text(std::move(d));
}

namespace {

}  // namespace

void spinner(float size) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems) return;
  ImVec2 pos = window->DC.CursorPos;
  ImRect bb(pos, ImVec2(pos.x + size, pos.y + size));
  ImGui::ItemSize(bb.GetSize());
  if (!ImGui::ItemAdd(bb, 0)) return;
  // One step of the turn per SPINNER_STEP of the toolkit's clock.
  double steps = ImGui::GetTime() / SPINNER_STEP.count();
  double step = std::floor(steps);
  double next_due = (step + 1) * SPINNER_STEP.count();
  if (!next_step_due || next_due < *next_step_due) next_step_due = next_due;
  auto position = static_cast<int>(std::fmod(step, SPINNER_POSITIONS));
  float start = static_cast<float>(position) * 2 * IM_PI / SPINNER_POSITIONS - IM_PI / 2;
  ImDrawList* list = window->DrawList;
  list->PathArcTo(bb.GetCenter(), size / 2 - 2, start, start + SPINNER_SWEEP, 12);
  list->PathStroke(ImGui::GetColorU32(TEXT_MUTED), 0, 3.0f);
}

std::optional<std::chrono::milliseconds> take_next_step() {
  auto due = std::exchange(next_step_due, std::nullopt);
  if (!due) return std::nullopt;
  // Rounded up, so the frame comes once the step has turned.
  double left = std::max(0.0, *due - ImGui::GetTime());
  return std::chrono::milliseconds(static_cast<std::int64_t>(std::ceil(left * 1000.0)));
}

// `cell` is the space taken in the layout; the dot sits at its centre and may be much smaller.
void status_dot(ImU32 colour, ImVec2 cell, float radius) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems) return;
  ImVec2 pos = window->DC.CursorPos;
  ImRect bb(pos, ImVec2(pos.x + cell.x, pos.y + cell.y));
  ImGui::ItemSize(bb.GetSize());
  if (!ImGui::ItemAdd(bb, 0)) return;
  window->DrawList->AddCircleFilled(bb.GetCenter(), radius, ImGui::GetColorU32(colour), 16);
}

// Needs a valid date, as the month indexes the table directly.
std::string turkish_date_of(std::chrono::year_month_day date) {
  static constexpr const char* MONTHS[] = {"Ocak",   "Şubat",   "Mart",  "Nisan",  "Mayıs", "Haziran",
                                           "Temmuz", "Ağustos", "Eylül", "Ekim",   "Kasım", "Aralık"};
  static constexpr const char* WEEKDAYS[] = {"Pazartesi", "Salı", "Çarşamba", "Perşembe",
                                             "Cuma",      "Cumartesi", "Pazar"};
  // The weekday is worked out from the date. iso_encoding() runs from Monday 1 to Sunday 7, so the
  // table starts on Monday and Sunday reads index 6.
  std::chrono::weekday weekday{std::chrono::sys_days(date)};
  return std::to_string(static_cast<unsigned>(date.day())) + " " +
         MONTHS[static_cast<unsigned>(date.month()) - 1] + " " + WEEKDAYS[weekday.iso_encoding() - 1];
}

void set_today(std::optional<std::chrono::year_month_day> date) { fixed_today = date; }

std::string turkish_date() {
  if (fixed_today) return turkish_date_of(*fixed_today);
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // tm_year counts from 1900 and tm_mon from 0, so December arrives as 11.
  return turkish_date_of(std::chrono::year_month_day(std::chrono::year(local.tm_year + 1900),
                                                     std::chrono::month(static_cast<unsigned>(local.tm_mon + 1)),
                                                     std::chrono::day(static_cast<unsigned>(local.tm_mday))));
}

// Treats the edit as one inserted stretch between an unchanged head and tail, and shortens only
// that stretch. Typing in the middle of a full field thus does not push its end out. With a limit
// of 5, "abcde" edited to "abXcde" has head "ab" and tail "cde", leaves room for 0, and comes back
// as "abcde" with the caret moved from 3 to 2.
std::string limit_field_edit(std::string_view before, std::string_view after, std::size_t max_chars,
                             bool digits_only, int& cursor) {
  auto continuation = [](char c) { return (c & 0xC0) == 0x80; };
  std::size_t common = std::min(before.size(), after.size());
  // Bytes are compared, then the count steps back to a character start. "Ş" and "ş" share their
  // first byte, and a cut after it would split the character.
  std::size_t prefix = 0;
  while (prefix < common && before[prefix] == after[prefix]) ++prefix;
  while (prefix > 0 && prefix < after.size() && continuation(after[prefix])) --prefix;
  // Limited to what the prefix left over, so the two cannot overlap: from "aa" to "aaa" the prefix
  // takes 2, the suffix 0, and one "a" counts as inserted.
  std::size_t suffix = 0;
  while (suffix < common - prefix && before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix]) ++suffix;
  while (suffix > 0 && continuation(after[after.size() - suffix])) --suffix;

  std::string_view head = after.substr(0, prefix);
  std::string_view inserted = after.substr(prefix, after.size() - prefix - suffix);
  std::string_view tail = after.substr(after.size() - suffix);
  std::size_t inserted_end = prefix + inserted.size();
  if (max_chars > 0) {
    std::size_t kept = static_cast<std::size_t>(utf8_length(head) + utf8_length(tail));
    // A head and tail already over the limit stay whole; the room is then 0 and nothing is
    // inserted.
    std::size_t room = max_chars > kept ? max_chars - kept : 0;
    inserted = inserted.substr(0, utf8_prefix(inserted, room));
  }
  std::string result;
  result.reserve(after.size());
  result.append(head).append(inserted).append(tail);
  // The caret follows the text it stood after.
  std::size_t caret = static_cast<std::size_t>(std::max(cursor, 0));
  // A caret behind the insertion shifts by what was cut, one inside it stops at the end of what
  // was kept, and one before it stays.
  if (caret >= inserted_end)
    caret = caret - (inserted_end - prefix) + inserted.size();
  else if (caret > prefix)
    caret = prefix + std::min(caret - prefix, inserted.size());
  caret = std::min(caret, result.size());
  // Filters the whole text, not just the insertion, and sets the caret after as many digits as
  // stood before it.
  if (digits_only) {
    std::string digits;
    std::size_t digits_caret = 0;
    for (std::size_t i = 0; i < result.size(); ++i) {
      if (result[i] >= '0' && result[i] <= '9') {
        digits += result[i];
        if (i < caret) ++digits_caret;
      }
    }
    result = std::move(digits);
    caret = digits_caret;
  }
  cursor = static_cast<int>(caret);
  return result;
}

FieldResponse text_field(std::string_view id, std::string& text, const FieldLook& look) {
  FieldResponse r;
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems) return r;
  std::string label = "##" + std::string(id);
  std::string hint = drawable_text(look.hint);
  std::string held = field_form(text);
  FieldEdit edit{held, look.max_chars, look.digits_only};
  ImGuiInputTextFlags flags = ImGuiInputTextFlags_CallbackEdit;
  if (look.password) flags |= ImGuiInputTextFlags_Password;

  ImGuiID field_id = window->GetID(label.c_str());
  // A field that is disabled while it edits gives the keyboard up.
  if (!look.enabled && ImGui::GetActiveID() == field_id) ImGui::ClearActiveID();
  // While it edits, the field writes its own copy of the text back each
  // frame: a text the caller changed (a refused code emptied) would come
  // back. So it stops editing, and shows the text it is given.
  if (ImGui::GetActiveID() == field_id) {
    const ImGuiInputTextState* state = ImGui::GetInputTextState(field_id);
    if (state && state->TextAIsValid && held != state->TextA.Data) ImGui::ClearActiveID();
  }
  // A single-line field ends its editing on Enter; this one does not see
  // Enter while it edits, so the keyboard stays (the caller still sees it).
  std::optional<EnterHidden> enter_hidden;
  if (look.keep_focus_on_enter && ImGui::GetActiveID() == field_id) enter_hidden.emplace();

  ImGui::PushFont(font(look.family, look.text_size));
  ImGui::PushStyleColor(ImGuiCol_TextDisabled, look.hint_colour);
  ImGui::BeginDisabled(!look.enabled);
  if (look.width > 0) ImGui::SetNextItemWidth(look.width);
  std::optional<std::string> untouched;
  if (held != text) untouched = text;
  bool hover_was_off = GImGui->NavDisableMouseHover;
  r.changed = ImGui::InputTextWithHint(label.c_str(), hint.c_str(), &text, flags, field_callback, &edit);
  // Focus handed to the field in the frame of a press elsewhere gives way,
  // so the press reaches the control under the pointer (taking the focus
  // also turned hovering off for the rest of the frame).
  if (ImGui::IsItemActivated() && pointer_pressed() &&
      !ImGui::IsMouseHoveringRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax())) {
    ImGui::ClearActiveID();
    GImGui->NavDisableMouseHover = hover_was_off;
  }
  ImGui::EndDisabled();
  enter_hidden.reset();
  ImGui::PopStyleColor();
  ImGui::PopFont();
  // Past such a character the toolkit counts the bytes of the text it was
  // given, not of its own copy, and writes NULs after the end.
  if (auto end = text.find('\0'); end != std::string::npos) text.resize(end);
  // Editing puts U+FFFD for what the field cannot hold; a text that is not
  // edited keeps those characters.
  if (untouched && text == held) {
    text = std::move(*untouched);
    r.changed = false;
  }

  r.id = ImGui::GetItemID();
  r.min = ImGui::GetItemRectMin();
  r.max = ImGui::GetItemRectMax();
  r.hovered = ImGui::IsItemHovered();
  r.has_focus = ImGui::IsItemActive();
  r.lost_focus = ImGui::IsItemDeactivated();
  const ImGuiIO& io = ImGui::GetIO();
  r.enter_pressed = (r.has_focus || r.lost_focus) && (ImGui::IsKeyPressed(io.KeyMap[ImGuiKey_Enter], false) ||
                                                      ImGui::IsKeyPressed(io.KeyMap[ImGuiKey_KeyPadEnter], false));

  std::string shown = look.password ? std::string(static_cast<std::size_t>(utf8_length(text)), '*') : text;
  DrawnText d = drawn(shown, r.min, r.max, look.family, look.text_size, TEXT_DARK);
  d.control = "field";
  d.hint = std::string(look.hint);
  d.id = r.id;
  d.item_min = r.min;
  d.item_max = r.max;
  d.enabled = look.enabled;
  record_text(std::move(d));
  return r;
}

void focus_field_when_free(const FieldResponse& field) {
  if (field.id == 0 || field.has_focus) return;
  // A press, a drag or another control in use: focus given now would take it over.
  if (ImGui::GetActiveID() != 0 || ImGui::IsAnyMouseDown()) return;
  ImGui::SetKeyboardFocusHere(-1);
  // The field takes it in the next frame.
  request_another_frame();
}

// Draws the closed face and returns true while the list is open; call end_dropdown() only then.
bool begin_dropdown(std::string_view id, std::string_view face) {
  std::string label = "##" + std::string(id);
  std::string shown = drawable_text(face);
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  // Recorded before the popup opens, while the face is the current item.
  ImVec2 pos = window->DC.CursorPos;
  ImVec2 max(pos.x + ImGui::CalcItemWidth(), pos.y + ImGui::GetFrameHeight());
  DrawnText d = drawn(face, pos, max, FontFamily::proportional, 15.0f, TEXT_DARK);
  d.control = "dropdown";
  // The id is formed from the same label BeginCombo gets, so record and control agree.
  d.id = window->GetID(label.c_str());
  d.item_min = pos;
  d.item_max = max;
  record_text(std::move(d));
  ImGui::PushStyleColor(ImGuiCol_FrameBg, CHIP_BLUE);
  ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, HOVER_FILL);
  ImGui::PushStyleColor(ImGuiCol_Button, CHIP_BLUE);
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, HOVER_FILL);
  bool open = ImGui::BeginCombo(label.c_str(), shown.c_str());
  // Popped before the entries are drawn, so the list does not inherit the face's colours.
  ImGui::PopStyleColor(4);
  return open;
}

void end_dropdown() { ImGui::EndCombo(); }

// The selected entry keeps its frame, the others get one on hover. Belongs between
// begin_dropdown() and end_dropdown(), as a press closes the current popup.
Response dropdown_entry(std::string_view text, bool selected) {
  ButtonLook look;
  look.selected = selected;
  look.frame_on_hover_only = !selected;
  look.min_size = ImVec2(ImGui::GetContentRegionAvail().x, 0.0f);
  Response r = button(text, look);
  // button() records nothing when clipped, so the id is checked before the last record is renamed;
  // otherwise another control's record could be changed.
  if (recorder && !recorder->texts.empty() && recorder->texts.back().id == r.id) recorder->texts.back().control = "entry";
  if (r.pressed) ImGui::CloseCurrentPopup();
  return r;
}

}  // namespace gorunum
