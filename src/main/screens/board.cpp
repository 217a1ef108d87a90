// The connected-board screen: the navy card, the rename panel and the
// board's controls (mirroring, screen, files, presentation, timer, settings,
// disconnect) in one or two columns.
#include <imgui.h>

#include <algorithm>
#include <fmt/format.h>

#include "gorunum/gorunum.h"
#include "main/screens/screens.h"
#include "main/screens/screens_internal.h"

namespace screens {

using namespace gorunum;

namespace {

// Caps the transfer list so that a long history can't push the rest of the column down.
constexpr std::size_t SHOWN_TRANSFERS = 6;

CardLook navy_card() {
  CardLook look;
  look.fill = CARD_NAVY;
  look.outline = 0;
  look.outline_width = 0;
  look.rounding = 24;
  look.margin = ImVec4(22, 22, 22, 22);
  return look;
}

void send_presentation(const ConnectedView& view, std::uint8_t command) {
  // The callback may be unset, in which case the press does nothing.
  if (view.send_presentation) view.send_presentation(command);
}

// A failed mirroring counts as off, the same as none, so `board_column` offers the start button
// again.
bool mirroring_on(const std::optional<MirroringStatus>& mirroring) {
  return mirroring && (mirroring->kind == MirroringStatus::Starting || mirroring->kind == MirroringStatus::Running);
}

void mirroring_bar(float width, bool paused, UiAction& action) {
  // Two buttons and the one gap between them fill the row. A width of 410 with a gap of 10 gives
  // 200 each.
  float half = (width - ITEM_SPACING) / 2;
  // The conditional evaluates one side only, so just one of the two buttons is drawn. Both report
  // the same `PAUSE`, which thus works as a toggle.
  bool pressed = paused ? pill_button("▶  Devam ettir", SUCCESS_GREEN, WHITE, half, 52).pressed
                        : pill_button("⏸  Paylaşımı durdur", WARN_AMBER, WHITE, half, 52).pressed;
  if (pressed) action = action::PAUSE;
  ImGui::SameLine();
  if (pill_button("■  Yansıtmayı bitir", CHIP_BLUE, ACCENT_BLUE, half, 52).pressed) action = action::STOP;
}

void screen_list(ConnectedView& view) {
  for (std::size_t i = 0; i < view.monitors.size(); ++i) {
    // The index keeps the entries' ids apart even when two monitors have the same name and size
    // and so the same text.
    ImGui::PushID(static_cast<int>(i));
    bool selected = i == view.selected_monitor;
    // Picking the monitor already selected changes nothing, so it can't restart a running
    // mirroring.
    if (dropdown_entry(monitor_entry_text(view.monitors[i]), selected).pressed && !selected) {
      view.selected_monitor = i;
      // Any mirroring value asks for the restart, whatever its kind. Without one the new choice
      // simply waits for the next start.
      if (view.mirroring) view.action = action::RESTART;
    }
    ImGui::PopID();
  }
}

void screen_picker(ConnectedView& view) {
  CentredRow row("##ekran-secimi");
  row.next();
  label_nowrap(plain_text("Yansıtılacak ekran:", 15, TEXT_MUTED));
  row.next();
  std::string face;
  // The index may lie past the end when the list has become shorter; the closed dropdown then
  // shows an empty face instead of reading outside the list.
  if (view.selected_monitor < view.monitors.size()) face = monitor_entry_text(view.monitors[view.selected_monitor]);
  // The toolkit's default width, cut to what is left of the row.
  ImGui::SetNextItemWidth(std::min(ImGui::CalcItemWidth(), ImGui::GetContentRegionAvail().x));
  // `end_dropdown` belongs to an open list only, so it stays inside this branch.
  if (begin_dropdown("ekran", face)) {
    screen_list(view);
    end_dropdown();
  }
}

void file_send_header() {
  CentredRow row("##dosya-basligi");
  row.next();
  icon_tile("📄", TILE_BLUE, ACCENT_BLUE);
  row.next();
  ImGui::BeginGroup();
  label(bold_text("Tahtaya dosya gönder", 16));
  label(plain_text("Sunum, PDF, resim, video… Dosyaları bu pencereye sürükleyip bırakabilirsiniz.", 15, TEXT_MUTED));
  ImGui::EndGroup();
}

void file_send_panel(ConnectedView& view) {
  file_send_header();
  if (pill_button("Dosya seç", CHIP_BLUE, ACCENT_BLUE, 140, 40).pressed) view.action = action::CHOOSE_FILES;
  const auto& transfers = view.transfers;
  // The start is cut off only when there are more than six entries; the comparison keeps the
  // unsigned subtraction from wrapping. Nine transfers give 3, six or fewer give 0.
  std::size_t first = transfers.size() > SHOWN_TRANSFERS ? transfers.size() - SHOWN_TRANSFERS : 0;
  // Runs from the end of the list backwards, testing before it decrements. With nine transfers and
  // `first` 3 it visits 8, 7, 6, 5, 4, 3; an empty list ends at once, with no index used.
  for (std::size_t i = transfers.size(); i-- > first;) {
    const dosya::FileTransfer& transfer = transfers[i];
    ImGui::PushID(static_cast<int>(i));
    transfer_row(transfer);
    // A total of zero would divide by zero, so an empty file gets no bar. Its percentage text
    // comes from `transfer_text`, which has its own case for it.
    if (transfer.status.kind == dosya::TransferStatus::Sending && transfer.total != 0)
      progress_bar(static_cast<float>(transfer.sent) / static_cast<float>(transfer.total), 6);
    ImGui::PopID();
  }
}

void presentation_section(const ConnectedView& view) {
  float width = ImGui::GetContentRegionAvail().x;
  float half = (width - ITEM_SPACING) / 2;
  if (pill_button("◀  Önceki", CHIP_BLUE, ACCENT_BLUE, half, 52).pressed) send_presentation(view, PRESENTATION_PREVIOUS);
  ImGui::SameLine();
  if (pill_button("Sonraki  ▶", ACCENT_BLUE, WHITE, half, 52).pressed) send_presentation(view, PRESENTATION_NEXT);
  // Three buttons leave two gaps between them, so both are taken off before the division. A width
  // of 320 with gaps of 10 gives 100 each.
  float third = (width - 2 * ITEM_SPACING) / 3;
  if (outline_button("Başlat", ACCENT_BLUE, third).pressed) send_presentation(view, PRESENTATION_START);
  ImGui::SameLine();
  if (outline_button("Karart", ACCENT_BLUE, third).pressed) send_presentation(view, PRESENTATION_BLACK);
  ImGui::SameLine();
  if (outline_button("Bitir", ACCENT_BLUE, third).pressed) send_presentation(view, PRESENTATION_END);
  label(plain_text("Tahtada açık sunumu (PowerPoint, PDF) yönetir.", 13, TEXT_MUTED));
}

void timer_buttons(bool running, UiAction& action) {
  CentredRow row("##sayac-dugmeleri");
  row.next();
  // The first place holds either pause or resume, depending on whether the timer is counting; the
  // other two buttons are there in both states.
  if (running) {
    if (pill_button("Duraklat", CHIP_BLUE, ACCENT_BLUE, 100, 36).pressed) action = action::TIMER_PAUSE;
  } else if (pill_button("Devam", CHIP_BLUE, ACCENT_BLUE, 100, 36).pressed) {
    action = action::TIMER_RESUME;
  }
  row.next();
  if (outline_button("+1 dk", ACCENT_BLUE, 70).pressed) action = action::TIMER_PLUS;
  row.next();
  if (text_button("Durdur", ACCENT_BLUE).pressed) action = action::TIMER_STOP;
}

// Used for a counting and for a paused timer alike; `running` picks the line of text and is passed
// on to choose the buttons.
void timer_running_view(std::uint64_t seconds, bool running, UiAction& action) {
  CentredRow row("##sayac");
  row.next();
  label_nowrap(StyledText{timer_face(seconds), FontFamily::kalin, 40, ACCENT_BLUE});
  row.next();
  ImGui::BeginGroup();
  label_nowrap(plain_text(running ? "Tahtada geri sayılıyor" : "Duraklatıldı", 15, TEXT_MUTED));
  timer_buttons(running, action);
  ImGui::EndGroup();
}

void timer_presets(std::uint32_t& duration) {
  WrapRow row;
  for (std::uint32_t seconds : TIMER_PRESETS) {
    std::string text = timer_preset_text(seconds);
    ButtonLook look = chip_look(seconds == duration);
    // The row is told the chip's width before the chip is drawn, so this must agree with what
    // `button` will take up. A text 50 wide gives 78; one 20 wide gives 48 and is raised to the
    // minimum of 64.
    row.next(std::max(look.min_size.x, text_width(plain_text(text)) + 28));
    // Writes straight into the caller's setting. This chip's look was chosen before the press, so
    // it appears selected from the next frame on.
    if (button(text, look).pressed) duration = seconds;
  }
}

void timer_section(ConnectedView& view) {
  const CountdownTimer& timer = view.timer;
  // A shown timer takes the place of the presets, so a second one can't be started from here until
  // the first is stopped or has run out.
  if (timer.shown) {
    // The deadline is what marks a timer as counting. A paused one is still shown but has none,
    // and its view offers resume.
    timer_running_view(timer_display_seconds(timer_remaining(timer, view.now)), timer.deadline.has_value(),
                       view.action);
    return;
  }
  label(plain_text("Süre seçin; tahtada büyük sayaç çıkar, bitince zil çalar.", 15, TEXT_MUTED));
  timer_presets(view.settings.sayac_sn);
  if (pill_button("Sayacı başlat", ACCENT_BLUE, WHITE, 160, 42).pressed) view.action = action::TIMER_START;
}

void settings_section(ConnectedView& view) {
  // The switches work on local copies. Comparing these with the settings further down tells which
  // one was flipped in this frame.
  bool touch = view.settings.kontrol;
  bool sound = view.settings.ses;
  setting_row("👆", "Tahtadan dokunma",
              "Tahtaya dokununca bu bilgisayar kontrol edilir (kaydırma, iki parmakla yakınlaştırma).", touch,
              "dokunma");
  separator_line();
  setting_row("🔊", "Ses aktarımı", "Bilgisayarda çalan ses (video, müzik) tahtanın hoparlöründen de çıkar.", sound,
              "ses");
  if (touch != view.settings.kontrol) {
    // The setting is stored before the callbacks run, so that `save_data` finds the new value.
    // Either callback may be unset.
    view.settings.kontrol = touch;
    if (view.send_touch_control) view.send_touch_control(touch);
    if (view.save_data) view.save_data();
  }
  if (sound != view.settings.ses) {
    view.settings.ses = sound;
    if (view.save_data) view.save_data();
    // Sound is passed on as an action for the caller, whereas touch control goes out through its
    // own callback above.
    view.action = action::SOUND;
  }
}

void disconnect_row(ConnectedView& view) {
  CentredRow row("##kes-satiri");
  row.next();
  if (button("Bağlantıyı kes", disconnect_button_look()).pressed) view.action = action::DISCONNECT;
  row.next();
  RightTail tail("##kapat-ogesi");
  // The confirmation's open state lives in the view, since this function keeps nothing from one
  // frame to the next.
  shutdown_board_item(view.shutdown_confirm_open);
}

// A white section card under its heading.
template <typename Content>
void section(std::string_view heading, Content content) {
  section_heading(heading);
  // The card lasts as long as this object, so the content has to be drawn before the function
  // returns.
  Card card(white_card());
  content();
}

}  // namespace

CardStatus card_status(baglanti::LinkStatus::Kind link, const std::optional<MirroringStatus>& mirroring, bool paused) {
  // The order of the tests decides which state wins. A link that is reconnecting hides the
  // mirroring's state, so a running mirroring shows the yellow reconnect text and not the green
  // one.
  if (link == baglanti::LinkStatus::Reconnecting) return {"Bağlantı koptu, yeniden bağlanılıyor…", STATUS_YELLOW};
  if (mirroring && mirroring->kind == MirroringStatus::Starting) return {"Yansıtma başlıyor…", STATUS_YELLOW};
  if (mirroring && mirroring->kind == MirroringStatus::Running)
    return paused ? CardStatus{"Görüntü durduruldu", STATUS_YELLOW} : CardStatus{"Yansıtılıyor", STATUS_GREEN_LIGHT};
  // Reached without a mirroring and also with a failed one. `paused` has no say here; it counts
  // only while the mirroring runs.
  return {"Yansıtma kapalı", STATUS_LAVENDER};
}

void status_pill(ImU32 dot, std::string_view text) {
  CardLook pill;
  pill.fill = IM_COL32(255, 255, 255, 30);
  pill.outline = 0;
  pill.outline_width = 0;
  pill.rounding = 16;
  pill.margin = ImVec4(12, 6, 12, 6);
  Card card(pill, FIT_CONTENT);
  // The tighter spacing holds until the matching pop below. A return between the two would leave
  // it in force for whatever is drawn next.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(4, 4));
  CentredRow row("##durum-noktasi");
  row.next();
  status_dot(dot);
  row.next();
  label_nowrap(plain_text(text, 15, WHITE));
  ImGui::PopStyleVar();
}

bool connected_board_card(const CardView& card) {
  bool rename = false;
  {
    // The inner block ends the header row before the board's name is drawn, so the name gets a
    // line of its own.
    CentredRow header("##bagli-baslik");
    header.next();
    label_nowrap(plain_text("Bağlı tahta", 15, STATUS_LAVENDER));
    header.next();
    RightTail tail("##ad-degistir");
    rename = rename_board_item();
  }
  label(StyledText{std::string(card.board_name), FontFamily::kalin, 30, WHITE});
  CardStatus status = card_status(card.link, card.mirroring, card.paused);
  status_pill(status.dot, status.text);
  // Only reports the press; `connected_screen` opens the rename panel once the navy card is
  // closed.
  return rename;
}

std::string monitor_entry_text(const MonitorInfo& monitor) {
  // A primary 1920 by 1080 screen named "HDMI-1" reads "HDMI-1 (1920×1080) · ana ekran"; other
  // screens lack the ending.
  return fmt::format("{} ({}×{}){}", monitor.name, monitor.width, monitor.height,
                     monitor.primary ? " · ana ekran" : "");
}

TransferText transfer_text(const dosya::FileTransfer& transfer) {
  switch (transfer.status.kind) {
    case dosya::TransferStatus::Queued: return {"Sırada", TEXT_MUTED};
    case dosya::TransferStatus::Sending: {
      // An empty file counts as 100 percent, which avoids a division by zero. The product is
      // formed in 128 bits because `sent * 100` could overflow 64 bits. The division cuts off the
      // fraction: 999 of 1000 bytes shows %99, so 100 appears only once everything is sent.
      auto percent = transfer.total == 0
                         ? std::uint64_t{100}
                         : static_cast<std::uint64_t>(static_cast<unsigned __int128>(transfer.sent) * 100 /
                                                      transfer.total);
      return {fmt::format("%{}", percent), ACCENT_BLUE};
    }
    case dosya::TransferStatus::Done: return {"Tahtada ✓", SUCCESS_GREEN};
    case dosya::TransferStatus::Failed: return {transfer.status.text, DANGER_RED};
  }
  // Reached only by a kind outside the cases above; it gives an empty text.
  return {};
}

void transfer_row(const dosya::FileTransfer& transfer) {
  // The status is prepared before the name, though drawn after it, because its measured width
  // decides how much room the name gets.
  TransferText status = transfer_text(transfer);
  StyledText shown = plain_text(status.text, 15, status.colour);
  // A long name wraps in what the status leaves of the row.
  float name_width = std::max(80.0f, ImGui::GetContentRegionAvail().x - text_width(shown) - ITEM_SPACING);
  // The group makes a name of several lines one item, so `SameLine` sets the status beside the
  // whole block and not beside its last line.
  ImGui::BeginGroup();
  {
    WidthLimit limit(name_width);
    label(strong_text(transfer.name));
  }
  ImGui::EndGroup();
  ImGui::SameLine();
  label_nowrap(shown);
}

ButtonLook chip_look(bool selected) {
  ButtonLook look;
  look.fill = selected ? ACCENT_BLUE : WHITE;
  look.text_colour = selected ? WHITE : ACCENT_BLUE;
  // A selected chip keeps an outline in its own fill colour, so only colours differ between the
  // two states and the chip doesn't change size.
  look.outline = selected ? ACCENT_BLUE : OUTLINE_GREY;
  look.rounding = 18;
  look.min_size = ImVec2(64, 36);
  return look;
}

bool setting_row(std::string_view icon, std::string_view title, std::string_view description, bool& value,
                 std::string_view id) {
  // Both ends of the id are passed because a `string_view` need not end in a null character. The
  // id keeps the rows apart, as they all use the same inner names.
  ImGui::PushID(id.data(), id.data() + id.size());
  CentredRow row("##ayar");
  row.next();
  icon_tile(icon, TILE_BLUE, ACCENT_BLUE);
  row.next();
  ImGui::BeginGroup();
  {
    // Leaves 70 for the switch at the right, but never gives the text less than 120. With 500 free
    // it gets 430; with 150 free it gets 120, not 80.
    WidthLimit limit(std::max(120.0f, ImGui::GetContentRegionAvail().x - 70));
    label(bold_text(title, 16));
    label(plain_text(description, 15, TEXT_MUTED));
  }
  ImGui::EndGroup();
  row.next();
  bool flipped = false;
  {
    RightTail tail("##anahtar");
    // Writes the new state into `value` and also reports the flip. `settings_section` relies on
    // the written value and not on the returned flag.
    flipped = toggle_switch(value).changed;
  }
  ImGui::PopID();
  return flipped;
}

std::string_view mirroring_caption(bool window_in_capture) {
  return window_in_capture ? "Bu pencere tahtada da görünür; yansıtırken küçülür ve hep üstte durur."
                           : "Bu pencere tahtada görünmez. Yansıtırken küçülür ve hep üstte durur.";
}

void board_column(ConnectedView& view, int part) {
  // Part 0 holds mirroring and files; any other part draws the presentation, timer, settings and
  // disconnect controls.
  if (part == 0) {
    float width = ImGui::GetContentRegionAvail().x;
    if (mirroring_on(view.mirroring)) {
      mirroring_bar(width, view.paused, view.action);
      if (!view.encoder_name.empty())
        label(plain_text(fmt::format("Görüntü sıkıştırma: {}", view.encoder_name), 12, TEXT_MUTED));
    } else if (pill_button("🖥  Ekranı yansıt", ACCENT_BLUE, WHITE, width, 56).pressed) {
      view.action = action::MIRROR;
    }
    // With a single monitor there is nothing to choose, so the picker is left out.
    if (view.monitors.size() > 1) screen_picker(view);
    label(plain_text(mirroring_caption(view.window_in_capture), 13, TEXT_MUTED));
    section("Dosya gönder", [&] { file_send_panel(view); });
    return;
  }
  section("Sunum kumandası", [&] { presentation_section(view); });
  section("Sayaç", [&] { timer_section(view); });
  section("Ayarlar", [&] { settings_section(view); });
  vertical_space(8);
  disconnect_row(view);
}

void connected_screen(ConnectedView& view) {
  bool rename_requested = false;
  {
    // The block closes the navy card before the rename panel opens its own, so the two stand one
    // below the other.
    Card card(navy_card());
    rename_requested = connected_board_card(CardView{view.board_name, view.link, view.mirroring, view.paused});
  }
  // `rename_input` is both the edited text and the sign that the panel is open. Filling it with
  // the current name opens the panel in this same frame; pressing again while it is open puts the
  // current name back.
  if (rename_requested) view.rename_input = view.board_name;
  if (view.rename_input) {
    RenameOutcome outcome;
    {
      Card card(white_card());
      outcome = rename_board_dialog(*view.rename_input);
    }
    if (outcome.kind == RenameOutcome::Kind::save && !outcome.name.empty() && view.rename) view.rename(outcome.name);
    // Any outcome but `nothing` closes the panel. A save with an empty name therefore closes it
    // without calling `rename`.
    if (outcome.kind != RenameOutcome::Kind::nothing) view.rename_input.reset();
  }
  vertical_space(4);
  screen_columns("##tahta-sutunlari", [&](int part) { board_column(view, part); });
}

}  // namespace screens
