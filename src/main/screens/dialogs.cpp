// The add-board dialog, the shutdown confirmation, the rename panel, the
// connected board's card items and the notice line.
#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <fmt/format.h>

#include "gorunum/gorunum.h"
#include "main/screens/screens.h"
#include "main/screens/screens_internal.h"

namespace screens {

using namespace gorunum;

namespace {

constexpr float DIALOG_WIDTH = 380.0f;
constexpr float NOTICE_MAX_WIDTH = 520.0f;
const ImVec4 NOTICE_MARGIN{18.0f, 12.0f, 18.0f, 12.0f};
constexpr float NOTICE_BOTTOM_OFFSET = 20.0f;
// The compact view's buttons reach close to its bottom: a one-line notice sits lower.
constexpr float NOTICE_BOTTOM_OFFSET_ONE_LINE = 8.0f;
// Kept free at each side of the window, so the notice never touches its edges.
constexpr float NOTICE_SIDE_GAP = 12.0f;

// Empty text passes as well, which is why code_ready also checks the length.
bool only_digits(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// Counts UTF-8 characters by skipping continuation bytes, those of the form 10xxxxxx. For example
// \"ğ\" takes two bytes but counts as one.
std::size_t char_count(std::string_view text) {
  return static_cast<std::size_t>(std::ranges::count_if(text, [](char c) { return (c & 0xC0) != 0x80; }));
}

// Enter went down in this frame (the toolkit's keys by their native index).
bool enter_pressed() {
  // The false argument turns off key repeat, so holding Enter down counts once and cannot submit
  // again on later frames.
  const ImGuiIO& io = ImGui::GetIO();
  return ImGui::IsKeyPressed(io.KeyMap[ImGuiKey_Enter], false) ||
         ImGui::IsKeyPressed(io.KeyMap[ImGuiKey_KeyPadEnter], false);
}

// The dialog's content width.
void dialog_width() { ImGui::Dummy(ImVec2(DIALOG_WIDTH, 0)); }

void connecting_indicator() {
  CentredRow row("##baglaniyor");
  row.next();
  spinner();
  row.next();
  label_nowrap(plain_text("Tahtaya bağlanılıyor…"));
}

// During a try the row holds the spinner and returns before the button is drawn, so a click cannot
// set submit a second time.
void code_submit_row(bool trying, bool ready, bool& submit) {
  CentredRow row("##gonder");
  row.next();
  if (trying) {
    spinner();
    row.next();
    label_nowrap(plain_text("Deneniyor…"));
    return;
  }
  if (button("Ekle", submit_button_look(), ready).pressed) submit = true;
}

void code_entry(const AddBoardView& view, AddBoardOutcome& outcome) {
  bool trying = view.step == DialogStep::trying;
  label(plain_text("Tahtada 6 haneli bir kod çıktı. Kodu yazın:"));
  FieldLook code = code_field_look(!trying);
  FieldResponse code_response = text_field("kod", *view.code, code);
  // The empty code field has the keyboard, so the code can be typed at once.
  if (!trying && view.code->empty() && !view.pin_required) focus_field_when_free(code_response);
  if (view.pin_required) {
    label(plain_text("Tahtada eşleştirme PIN'i var. Okul yöneticisinin verdiği 4 haneli PIN:"));
    FieldLook pin;
    pin.width = 120;
    pin.text_size = 22;
    pin.max_chars = 4;
    pin.digits_only = true;
    pin.password = true;
    pin.enabled = !trying;
    // Enter short of a complete entry must not take the keyboard away.
    pin.keep_focus_on_enter = true;
    text_field("pin", *view.pin, pin);
  }
  label(plain_text(validity_line(code_seconds_left(view.deadline, view.now)), 13, TEXT_MUTED));
  if (view.error && *view.error) label(plain_text(**view.error, 15, DANGER_RED));
  bool ready = code_ready(*view.code, *view.pin, view.pin_required);
  if (ready && !trying && enter_pressed()) outcome.submit = true;
  vertical_space(6);
  code_submit_row(trying, ready, outcome.submit);
}

}  // namespace

FieldLook code_field_look(bool enabled) {
  FieldLook code;
  code.hint = "000000";
  code.width = 200;
  code.family = FontFamily::kalin;
  code.text_size = 30;
  code.max_chars = 6;
  code.digits_only = true;
  code.enabled = enabled;
  // Enter short of a complete code must not take the keyboard away.
  code.keep_focus_on_enter = true;
  return code;
}

ButtonLook submit_button_look() {
  ButtonLook look;
  look.family = FontFamily::kalin;
  look.text_colour = WHITE;
  look.fill = ACCENT_BLUE;
  look.rounding = 20;
  look.min_size = ImVec2(110, 40);
  return look;
}

ButtonLook disconnect_button_look() {
  ButtonLook look;
  look.text_colour = DANGER_RED;
  look.fill = WHITE;
  look.outline = DANGER_RED;
  look.rounding = 20;
  look.min_size = ImVec2(150, 40);
  return look;
}

// Measures the text as drawable_text returns it, with the font and size it asks for. FLT_MAX and a
// wrap width of 0 turn wrapping off, so the result is the unwrapped width; show_notice relies on
// this to size its box.
float text_width(const StyledText& text) {
  std::string shown = drawable_text(text.text);
  return font(text.family, text.size)->CalcTextSizeA(text.size, FLT_MAX, 0.0f, shown.c_str()).x;
}

// Passed deadlines give 0, so validity_line does not receive a negative number from here. The cast
// drops fractions: 59.9 seconds left reads as 59. The steady clock keeps the countdown free of
// changes to the system time.
std::int64_t code_seconds_left(std::chrono::steady_clock::time_point deadline,
                               std::chrono::steady_clock::time_point now) {
  if (deadline <= now) return 0;
  return std::chrono::duration_cast<std::chrono::seconds>(deadline - now).count();
}

// Seconds are padded to two digits: 125 gives 2:05, and 0 gives 0:00.
std::string validity_line(std::int64_t seconds_left) {
  return fmt::format("Kod {}:{:02} daha geçerli.", seconds_left / 60, seconds_left % 60);
}

// The code must be exactly six digits. The PIN must be exactly four digits, but it is looked at
// just when the board requires one, so leftover PIN text does not block a board without a PIN.
bool code_ready(std::string_view code, std::string_view pin, bool pin_required) {
  bool code_ok = char_count(code) == 6 && only_digits(code);
  bool pin_ok = !pin_required || (char_count(pin) == 4 && only_digits(pin));
  return code_ok && pin_ok;
}

AddBoardOutcome add_board_dialog(const AddBoardView& view) {
  AddBoardOutcome outcome;
  dialog_width();
  WidthLimit width(DIALOG_WIDTH);
  label(bold_text("Tahta ekle", 22));
  label(plain_text(view.label, 15, TEXT_MUTED));
  vertical_space(6);
  // Steps other than entry and trying show the connecting spinner. The cancel button below is
  // drawn in all of them, so the user can back out at any step.
  if (view.step == DialogStep::code_entry || view.step == DialogStep::trying) code_entry(view, outcome);
  else connecting_indicator();
  vertical_space(4);
  if (text_button("Vazgeç", TEXT_MUTED).pressed) outcome.cancel = true;
  return outcome;
}

// Returns none on frames without a press, so the caller has to act on confirm or cancel in the
// frame that returns it.
ShutdownDecision shutdown_confirm() {
  ShutdownDecision decision = ShutdownDecision::none;
  dialog_width();
  WidthLimit width(DIALOG_WIDTH);
  label(bold_text("Tahta bilgisayarı kapatılsın mı?", 20));
  label(plain_text("Tahtada 10 saniyelik geri sayım çıkar; o sırada tahtadan iptal edilebilir. Açık programlardaki "
                   "kaydedilmemiş çalışmalar kaybolur.",
                   15, TEXT_MUTED));
  vertical_space(6);
  CentredRow row("##kapat-dugmeleri");
  row.next();
  if (pill_button("Kapat", DANGER_RED, WHITE, 110, 40).pressed) decision = ShutdownDecision::confirm;
  row.next();
  if (outline_button("Vazgeç", ACCENT_BLUE, 110).pressed) decision = ShutdownDecision::cancel;
  return decision;
}

// The field edits the caller's string in place, while saving returns a trimmed copy and leaves
// that string untrimmed. A name of blanks comes back as an empty save, so the caller has to decide
// what that means.
RenameOutcome rename_board_dialog(std::string& text) {
  RenameOutcome outcome;
  label(bold_text("Tahtanın adı", 16));
  CentredRow row("##yeni-ad");
  row.next();
  FieldLook look;
  look.width = 240;
  text_field("tahta-adi", text, look);
  row.next();
  if (pill_button("Kaydet", ACCENT_BLUE, WHITE, 90, 36).pressed) outcome = {RenameOutcome::Kind::save, trim_white_space(text)};
  row.next();
  if (text_button("Vazgeç", TEXT_MUTED).pressed) outcome = {RenameOutcome::Kind::cancel, {}};
  return outcome;
}

bool rename_board_item() { return text_button("Adını değiştir", WHITE).pressed; }

void shutdown_board_item(bool& shutdown_confirm_open) {
  if (text_button("⏻ Tahta bilgisayarını kapat", DANGER_RED).pressed) shutdown_confirm_open = true;
}

bool show_notice(const NoticeView& notice, bool one_line) {
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  StyledText text = plain_text(notice.text, 15, WHITE);
  if (one_line) std::replace(text.text.begin(), text.text.end(), '\n', ' ');
  StyledText close = plain_text("✕", 15, WHITE);
  float spacing = ImGui::GetStyle().ItemSpacing.x;
  float close_width = text_width(close);
  float margins = NOTICE_MARGIN.x + NOTICE_MARGIN.z;
  // The box's content is at most 520 px, and never wider than the window allows.
  float content_cap = std::min(NOTICE_MAX_WIDTH, viewport->Size.x - 2 * NOTICE_SIDE_GAP - margins);
  float text_cap = std::max(40.0f, content_cap - close_width - spacing);
  float text_w = std::min(text_width(text), text_cap);
  float box_width = text_w + spacing + close_width + margins;

  ImGui::SetNextWindowPos(ImVec2(viewport->Pos.x + viewport->Size.x / 2,
                                 viewport->Pos.y + viewport->Size.y -
                                     (one_line ? NOTICE_BOTTOM_OFFSET_ONE_LINE : NOTICE_BOTTOM_OFFSET)),
                          ImGuiCond_Always, ImVec2(0.5f, 1.0f));
  ImGui::SetNextWindowSize(ImVec2(box_width, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  bool pressed = false;
  if (ImGui::Begin("bildirim", nullptr,
                   ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoMove |
                       ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_AlwaysAutoResize |
                       ImGuiWindowFlags_NoFocusOnAppearing)) {
    CardLook look;
    look.fill = notice.is_error ? DANGER_RED : TEXT_DARK;
    look.outline = 0;
    look.outline_width = 0;
    look.rounding = 14;
    look.margin = NOTICE_MARGIN;
    Card card(look, box_width);
    CentredRow row("##bildirim-satiri");
    row.next();
    {
      ImGui::BeginGroup();
      WidthLimit limit(text_w + 1);
      if (one_line) label_fitted(text, text_w);
      else label(text);
      ImGui::EndGroup();
    }
    row.next();
    pressed = text_button("✕", WHITE).pressed;
  }
  ImGui::End();
  ImGui::PopStyleVar(2);
  return pressed;
}

}  // namespace screens
