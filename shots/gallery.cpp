// The widget gallery: every widget in every state, the palette, the text
// styles and every glyph the screens show.
#include <imgui.h>
#include <imgui_internal.h>

#include <string>
#include <utility>

#include "gorunum/gorunum_internal.h"
#include "main/screens/screens.h"
#include "states.h"

namespace {

using namespace gorunum;

// The names are string literals beside the constants, so a renamed or added colour needs its entry
// here too. palette_card draws the swatches in this order.
constexpr std::pair<const char*, ImU32> PALETTE[] = {
    {"ACCENT_BLUE", ACCENT_BLUE},     {"TEXT_DARK", TEXT_DARK},
    {"TEXT_MUTED", TEXT_MUTED},       {"OUTLINE_GREY", OUTLINE_GREY},
    {"CARD_BORDER", CARD_BORDER},     {"CHIP_BLUE", CHIP_BLUE},
    {"TILE_BLUE", TILE_BLUE},         {"PANEL_FILL", PANEL_FILL},
    {"INPUT_FILL", INPUT_FILL},       {"DANGER_RED", DANGER_RED},
    {"DANGER_TINT", DANGER_TINT},     {"SUCCESS_GREEN", SUCCESS_GREEN},
    {"WARN_AMBER", WARN_AMBER},       {"CARD_NAVY", CARD_NAVY},
    {"STATUS_YELLOW", STATUS_YELLOW}, {"STATUS_GREEN_LIGHT", STATUS_GREEN_LIGHT},
    {"STATUS_LAVENDER", STATUS_LAVENDER}, {"TIMER_BLUE", TIMER_BLUE},
};

// glyph_card draws this in plain text at 13, 15, 20 and 30 and in bold at 16. ImGui draws a
// fallback glyph for a character the font lacks, so a gap shows up in the picture.
constexpr const char* SYMBOLS = "◀ ▶ ⏸ ■ ⏱ ✓ ✕ ⏻ ✏ ⋮ … × · 🖥 📄 👆 🔊";
constexpr const char* LETTERS = "çğıöşü ÇĞIİÖŞÜ — “Velmira-…”";

// Values the widgets are given again on each frame. ImGui keeps no copy of a program's data, so
// they must outlive a single draw call.
struct GalleryState {
  bool sound = true;
  bool touch = false;
  std::string empty_address;
  std::string address = "192.168.1.18";
  std::string code = "1234";
  std::string empty_code;
  std::string pin = "1234";
  // Compared with each entry of TIMER_PRESETS in chips_card; the chip whose seconds are equal is
  // drawn as selected.
  std::uint32_t chip = 60;
};

// The dialog's code field and its "Ekle" button, as the screens draw them.
FieldLook code_field() { return screens::code_field_look(); }
ButtonLook submit_button() { return screens::submit_button_look(); }

// Built on the first call and kept until exit, so every frame sees the same values. The gallery
// and the dialog both read it, for example for empty_code.
GalleryState& gallery() {
  static GalleryState state;
  return state;
}

void palette_card() {
  section_heading("Renkler");
  Card card(white_card());
  WrapRow row;
  for (const auto& [name, colour] : PALETTE) {
    row.next(150);
    ImGui::BeginGroup();
    // Taken inside the group, after the row has chosen where the swatch goes. Read any earlier, it
    // could still point at the previous line.
    ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::GetWindowDrawList()->AddRectFilled(at, ImVec2(at.x + 150, at.y + 26), colour, 6);
    ImGui::GetWindowDrawList()->AddRect(at, ImVec2(at.x + 150, at.y + 26), CARD_BORDER, 6);
    // Draw-list shapes take no room in the layout. This item reserves the 150×26 the rectangle
    // covers, so the name lands below the swatch and the group has its full size.
    ImGui::Dummy(ImVec2(150, 26));
    label_nowrap(plain_text(name, 11, TEXT_MUTED));
    ImGui::EndGroup();
  }
}

void text_card() {
  section_heading("Yazı biçimleri");
  Card card(white_card());
  label(StyledText{"Başlık 26 kalın", text_style_family(TextStyle::heading), text_style_size(TextStyle::heading)});
  label(bold_text("Hoş geldiniz, Öğretmen", 30));
  label(plain_text("Gövde yazısı 15: Bilgisayarınız tahtayla aynı ağdaysa tahta sağda görünür."));
  label(plain_text("Küçük yazı 12,5: Görüntü sıkıştırma: OpenH264", text_style_size(TextStyle::small), TEXT_MUTED));
  label(plain_text("OpenH264 Video Codec provided by Cisco Systems, Inc.", 11, OUTLINE_GREY));
  label(StyledText{"Güçlü yazı (siyah): sunum.pptx", FontFamily::proportional, 15, BLACK});
  label(StyledText{"05:00", FontFamily::kalin, 40, ACCENT_BLUE});
  label(plain_text(turkish_date(), 15, TEXT_MUTED));
}

void glyph_card() {
  section_heading("İşaretler");
  Card card(white_card());
  for (float size : {13.0f, 15.0f, 20.0f, 30.0f}) {
    label_nowrap(plain_text(SYMBOLS, size));
  }
  label_nowrap(bold_text(SYMBOLS, 16));
  label_nowrap(bold_text(LETTERS, 22));
  label_nowrap(plain_text(LETTERS, 15));
  icon_tile("🖥", TILE_BLUE, ACCENT_BLUE);
  ImGui::SameLine();
  icon_tile("📄", TILE_BLUE, ACCENT_BLUE);
  ImGui::SameLine();
  icon_tile("👆", TILE_BLUE, ACCENT_BLUE);
  ImGui::SameLine();
  icon_tile("🔊", TILE_BLUE, ACCENT_BLUE);
  ImGui::SameLine();
  icon_tile("✓", CHIP_BLUE, SUCCESS_GREEN);
}

// One row of a button in its four states: at rest, hovered, held, disabled.
template <typename Draw>
void states_row(const char* id, Draw draw) {
  // Two ID levels: this one separates the rows, and the index pushed in the loop separates the
  // four copies. The copies share one label, and ImGui would otherwise take them for the same
  // widget.
  ImGui::PushID(id);
  // The fourth entry is none because the disabled state is not a forced look: it comes from
  // draw(false), as i < 3 fails for i = 3.
  const ForcedLook looks[] = {ForcedLook::none, ForcedLook::hovered, ForcedLook::held, ForcedLook::none};
  WrapRow row;
  for (int i = 0; i < 4; ++i) {
    ImGui::PushID(i);
    // The four are alike in size: the last one's width tells whether the next fits.
    row.next(ImGui::GetItemRectSize().x);
    // The forced look is set just before the button and taken back right after it, so it does not
    // carry over to whatever is drawn next.
    force_button_look(looks[i]);
    draw(i < 3);
    force_button_look(ForcedLook::none);
    ImGui::PopID();
  }
  ImGui::PopID();
}

void button_card() {
  section_heading("Düğmeler (durağan, üzerinde, basılı, kapalı)");
  Card card(white_card());
  states_row("bağlan", [](bool on) { pill_button("Bağlan", ACCENT_BLUE, WHITE, 100, 38, on); });
  states_row("durdur", [](bool on) { pill_button("⏸  Paylaşımı durdur", WARN_AMBER, WHITE, 0, 44, on); });
  states_row("bitir", [](bool on) { pill_button("■ Bitir", DANGER_TINT, DANGER_RED, 0, 38, on); });
  states_row("yeniden", [](bool on) { outline_button("Yeniden ekle", ACCENT_BLUE, 110, on); });
  states_row("vazgec", [](bool on) { text_button("Vazgeç", TEXT_MUTED, on); });
  states_row("tema", [](bool on) { button("Tema düğmesi", ButtonLook{}, on); });
  states_row("ekle", [](bool on) {
    button("Ekle", submit_button(), on);
  });
  states_row("kes", [](bool on) { button("Bağlantıyı kes", screens::disconnect_button_look(), on); });
  // Takes the whole width left in the card, unlike the rows above.
  pill_button("🖥  Ekranı yansıt", ACCENT_BLUE, WHITE, ImGui::GetContentRegionAvail().x, 56);
  // Two buttons and the gap between them fill the line exactly: with 500 available and a spacing
  // of 8, each would be 246 wide, and 246 + 8 + 246 = 500.
  float half = (ImGui::GetContentRegionAvail().x - ITEM_SPACING) / 2;
  pill_button("◀  Önceki", CHIP_BLUE, ACCENT_BLUE, half, 52);
  ImGui::SameLine();
  pill_button("Sonraki  ▶", ACCENT_BLUE, WHITE, half, 52);
  pill_button("▶  Devam ettir", SUCCESS_GREEN, WHITE, half, 52);
  ImGui::SameLine();
  pill_button("Sayacı gönder", TIMER_BLUE, WHITE, half, 38);
  // Keyboard focus, as after arrow-key navigation.
  Response focused = pill_button("Klavye odağında", CHIP_BLUE, ACCENT_BLUE, 0, 38);
  // Again until it holds: the window's first frame hands focus to its first item.
  if (GImGui->NavId != focused.id) {
    // The button's ID is known only once it has been submitted, so the focus shows from a later
    // frame on. main draws several frames and reads back only the last.
    ImGui::SetFocusID(focused.id, ImGui::GetCurrentWindow());
    // SetFocusID can itself turn the highlight off when the focus does not come from keyboard
    // navigation, so this has to follow it.
    GImGui->NavDisableHighlight = false;
  }
  ImGui::SameLine();
  text_button("✏ Adı değiştir", TEXT_MUTED);
  ImGui::SameLine();
  text_button("⏻ Tahta bilgisayarını kapat", DANGER_RED);
  ImGui::SameLine();
  text_button("⋮", TEXT_DARK);
}

void chips_card() {
  section_heading("Süre seçimi (sarılan satır)");
  Card card(white_card());
  WrapRow row;
  for (std::uint32_t seconds : TIMER_PRESETS) {
    std::string text = timer_preset_text(seconds);
    // The row is told the chip's width before the chip is drawn, since the choice between this
    // line and the next must come first.
    row.next(64);
    // A press changes the choice while the row is being drawn: chips already drawn keep their old
    // look until the next frame.
    if (button(text, screens::chip_look(gallery().chip == seconds)).pressed) gallery().chip = seconds;
  }
}

// With GalleryState's starting values, touch is off and sound is on, so the two rows show both
// positions of the switch.
void switch_card() {
  section_heading("Ayarlar");
  Card card(white_card());
  screens::setting_row("👆", "Tahtadan dokunma",
                       "Tahtaya dokununca bu bilgisayar kontrol edilir (kaydırma, iki parmakla yakınlaştırma).",
                       gallery().touch, "dokunma");
  separator_line();
  screens::setting_row("🔊", "Ses aktarımı",
                       "Bilgisayarda çalan ses (video, müzik) tahtanın hoparlöründen de çıkar.", gallery().sound,
                       "ses");
}

void field_card() {
  section_heading("Yazı alanları");
  Card card(white_card());
  FieldLook address;
  address.hint = "Ör. 192.168.1.18";
  address.width = 200;
  // The same look is used twice: the empty string lets the hint show, and the filled one below
  // shows an entered address.
  text_field("adres-bos", gallery().empty_address, address);
  ImGui::SameLine();
  text_field("adres", gallery().address, address);
  ImGui::SameLine();
  outline_button("Ekle", ACCENT_BLUE, 80);
  FieldLook code = code_field();
  text_field("kod-bos", gallery().empty_code, code);
  ImGui::SameLine();
  text_field("kod", gallery().code, code);
  FieldLook pin;
  pin.width = 120;
  pin.text_size = 22;
  // The stored PIN "1234" has exactly four characters, so the field is drawn full.
  pin.max_chars = 4;
  pin.password = true;
  text_field("pin", gallery().pin, pin);
  ImGui::SameLine();
  // A copy of the enabled code field's look with one change, so the two differ in the picture only
  // by being disabled.
  FieldLook off = code;
  off.enabled = false;
  // Shows the same string as the enabled field above but under its own ID, which keeps the two
  // apart for ImGui.
  text_field("kod-kapali", gallery().code, off);
  label(plain_text("Kod 2:05 daha geçerli.", 13, TEXT_MUTED));
  label(plain_text("Kod yanlış. Yeniden deneyin.", 15, DANGER_RED));
  CentredRow row("araniyor");
  row.next();
  spinner();
  row.next();
  label_nowrap(plain_text("Ağda yeni tahta aranıyor…", 15, TEXT_MUTED));
}

void choice_card() {
  section_heading("Ekran seçimi, aktarım");
  Card card(white_card());
  ImGui::AlignTextToFramePadding();
  label_nowrap(plain_text("Yansıtılacak ekran:", 15, TEXT_MUTED));
  ImGui::SameLine();
  // end_dropdown runs only if begin_dropdown returned true. Nothing opens the list here, so its
  // entries are drawn directly in the card below.
  if (begin_dropdown("ekran", "Ekran 1 (1920×1080) · ana ekran")) end_dropdown();
  // The entries as the open drop-down shows them: selected, hovered, at rest.
  dropdown_entry("Ekran 1 (1920×1080) · ana ekran", true);
  // Only the second entry is drawn as hovered; the look is reset before the third, which shows the
  // resting state.
  force_button_look(ForcedLook::hovered);
  dropdown_entry("Ekran 2 (1280×1024)", false);
  force_button_look(ForcedLook::none);
  dropdown_entry("Ekran 3 (3840×2160)", false);
  separator_line();
  using dosya::TransferStatus;
  // 42 of 100 sent, the same share as the 0.42 given to the separate progress bar below.
  screens::transfer_row({"sunum.pptx", {TransferStatus::Sending, {}}, 100, 42});
  progress_bar(0.42f);
  screens::transfer_row({"resim.png", {TransferStatus::Done, {}}, 100, 100});
  screens::transfer_row({"video.mp4", {TransferStatus::Queued, {}}, 100, 0});
}

void board_card() {
  CardLook navy;
  navy.fill = CARD_NAVY;
  navy.outline = 0;
  navy.rounding = 24;
  navy.margin = ImVec4(22, 22, 22, 22);
  Card card(navy);
  {
    // The inner block ends the row: the row and its tail are closed by their destructors, before
    // the board's name is drawn beneath them.
    CentredRow row("baslik");
    row.next();
    label_nowrap(plain_text("Bağlı tahta", 15, STATUS_LAVENDER));
    row.next();
    RightTail tail("yeniden-adlandir");
    text_button("Adını değiştir", WHITE);
  }
  label_nowrap(StyledText{"7-B Sınıfı", FontFamily::kalin, 30, WHITE});
  // Both passes have the link connected and differ only in the mirroring kind. The reconnecting
  // pill further down is built without a mirroring status.
  for (MirroringStatus::Kind kind : {MirroringStatus::Running, MirroringStatus::Stopped}) {
    screens::CardStatus status = screens::card_status(baglanti::LinkStatus::Connected, MirroringStatus{kind, {}}, false);
    screens::status_pill(status.dot, status.text);
  }
  screens::CardStatus reconnecting = screens::card_status(baglanti::LinkStatus::Reconnecting, std::nullopt, false);
  screens::status_pill(reconnecting.dot, reconnecting.text);
}

void notice_card() {
  section_heading("Bildirimler");
  // The first pass draws the information box on TEXT_DARK, the second the error box on DANGER_RED.
  for (bool error : {false, true}) {
    CardLook box;
    box.fill = error ? DANGER_RED : TEXT_DARK;
    box.outline = 0;
    box.rounding = 14;
    box.margin = ImVec4(18, 12, 18, 12);
    ImGui::PushID(error);
    Card card(box, FIT_CONTENT);
    WidthLimit width(520);
    CentredRow row("satir");
    row.next();
    label_nowrap(plain_text(error ? "Adres geçersiz. Ör. 192.168.1.18" : "Tahta bilgisayarı kapatılıyor.", 15, WHITE));
    row.next();
    text_button("✕", WHITE);
    ImGui::PopID();
  }
}

// Used either as the left column or as the upper half of a single column, so its cards must not
// assume one fixed width.
void left_part() {
  palette_card();
  text_card();
  glyph_card();
  notice_card();
}

void right_part() {
  board_card();
  button_card();
  chips_card();
  switch_card();
  field_card();
  choice_card();
}

void draw_gallery() {
  CentralPanel panel;
  // Measured inside the panel, because the choice of layout depends on the width the content
  // really gets.
  float available = ImGui::GetContentRegionAvail().x;
  if (wide_layout(available)) {
    two_columns("##sutunlar", left_part, right_part);
  } else {
    // Too narrow for two columns: the same cards run in one column, with all of the left part
    // above the right part.
    centred_column(narrow_column_width(available), [] {
      left_part();
      right_part();
    });
  }
}

// A modal dialog over the panel: the dialog frame, its title, fields and buttons.
void draw_dialog() {
  CentralPanel panel;
  label(bold_text("Hoş geldiniz, Öğretmen", 30));
  label(plain_text(turkish_date(), 15, TEXT_MUTED));
  if (begin_dialog("eslestir")) {
    // An item without height that holds the dialog's content at 380 wide even where the texts are
    // shorter; the limit on the next line keeps longer ones within the same width.
    ImGui::Dummy(ImVec2(380, 0));
    WidthLimit width(380);
    label(bold_text("Tahta ekle", 22));
    label(plain_text("7-B Sınıfı", 15, TEXT_MUTED));
    vertical_space(6);
    label(plain_text("Tahtada 6 haneli bir kod çıktı. Kodu yazın:"));
    FieldLook code = code_field();
    text_field("kod", gallery().empty_code, code);
    label(plain_text("Kod 2:05 daha geçerli.", 13, TEXT_MUTED));
    vertical_space(6);
    // Drawn disabled, which fits the code field above: its string starts empty and main presses no
    // keys.
    button("Ekle", submit_button(), false);
    vertical_space(4);
    text_button("Vazgeç", TEXT_MUTED);
    end_dialog();
  }
}

// Initialised before main runs, which is what registers the state; the bool is only there to carry
// the call. The empty third member means no setup, and main tests for that before calling it.
const bool dialog_added = shots::add({"iletisim", "a modal dialog over the panel", {}, draw_dialog});

// Initialisation within a file runs top to bottom, so "iletisim" is listed before "galeri".
const bool added = shots::add({"galeri", "every widget in every state, the palette and every glyph", {}, draw_gallery});

}  // namespace
