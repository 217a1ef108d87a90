// The compact view: the small always-on-top strip shown while mirroring,
// with pause, the presentation remote, the timer, stop and "Büyüt".
#include <imgui.h>

#include "gorunum/gorunum.h"
#include "main/screens/screens.h"
#include "main/screens/screens_internal.h"

namespace screens {

using namespace gorunum;

namespace {

void compact_status_line(const CompactView& view) {
  CentredRow row("##kucuk-durum");
  row.next();
  status_dot(view.reconnecting || view.paused ? STATUS_YELLOW : SUCCESS_GREEN);
  row.next();
  // One line whatever the name: a wrapped one would push the buttons out
  // of the small window, which does not scroll.
  label_fitted(bold_text(view.board_name, 16), ImGui::GetContentRegionAvail().x);
}

void compact_presentation_buttons(float width, const CompactView& view) {
  float half = (width - ITEM_SPACING) / 2;
  // Zero means that neither button was pressed, so the presentation values must be nonzero to be
  // sent. The send waits until both buttons are drawn and is skipped when no callback is set.
  std::uint8_t command = 0;
  if (pill_button("◀ Önceki", CHIP_BLUE, ACCENT_BLUE, half, 40).pressed) command = PRESENTATION_PREVIOUS;
  ImGui::SameLine();
  if (pill_button("Sonraki ▶", ACCENT_BLUE, WHITE, half, 40).pressed) command = PRESENTATION_NEXT;
  if (command != 0 && view.send_presentation) view.send_presentation(command);
}

void compact_timer_controls(float width, CompactView& view) {
  float half = (width - ITEM_SPACING) / 2;
  // One button serves two uses: it shows the time left while the timer is up, and the chosen
  // preset otherwise. A press moves to the next preset just in the second case, so a shown timer
  // leaves the stored setting alone.
  std::string duration = compact_duration_text(view.timer_shown, view.seconds_left, view.settings.sayac_sn);
  if (outline_button(duration, ACCENT_BLUE, half).pressed && !view.timer_shown)
    view.settings.sayac_sn = next_timer_preset(view.settings.sayac_sn);
  ImGui::SameLine();
  if (view.timer_shown) {
    if (pill_button("Sayacı kapat", TIMER_BLUE, WHITE, half, 38).pressed) view.action = action::TIMER_STOP;
  } else if (pill_button("Sayacı gönder", TIMER_BLUE, WHITE, half, 38).pressed) {
    view.action = action::TIMER_START;
  }
}

// Writes into the same action field as the pause and timer buttons. It is drawn last, so its value
// would replace theirs within a frame.
void compact_stop_expand(float width, UiAction& action) {
  float half = (width - ITEM_SPACING) / 2;
  if (pill_button("■ Bitir", DANGER_TINT, DANGER_RED, half, 38).pressed) action = action::STOP;
  ImGui::SameLine();
  if (outline_button("Büyüt", ACCENT_BLUE, half).pressed) action = action::EXPAND;
}

}  // namespace

std::string compact_duration_text(bool timer_shown, std::uint64_t seconds_left, std::uint32_t duration) {
  if (timer_shown) return "⏱ " + timer_face(seconds_left);
  return "⏱ " + timer_preset_text(duration);
}

void compact_view(CompactView& view) {
  float width = ImGui::GetContentRegionAvail().x;
  compact_status_line(view);
  // Reconnecting is tested before paused, so when both are set the user reads about the lost
  // connection.
  label(plain_text(view.reconnecting ? "Bağlantı koptu, yeniden bağlanılıyor…"
                   : view.paused     ? "Görüntü durduruldu (tahtada son kare)"
                                     : "Ekran tahtaya yansıtılıyor",
                   15, TEXT_MUTED));
  // Both looks report the same action::PAUSE. The action does not carry a direction, so whoever
  // handles it must know whether the view is paused now.
  bool pressed = view.paused ? pill_button("▶  Devam ettir", SUCCESS_GREEN, WHITE, width, 44).pressed
                             : pill_button("⏸  Paylaşımı durdur", WARN_AMBER, WHITE, width, 44).pressed;
  if (pressed) view.action = action::PAUSE;
  compact_presentation_buttons(width, view);
  compact_timer_controls(width, view);
  vertical_space(4);
  compact_stop_expand(width, view.action);
}

}  // namespace screens
