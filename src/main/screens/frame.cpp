// The window's frame: the central panel, the notice and the modal dialogs,
// and the connected-board screen around its card.
#include <imgui.h>

#include "gorunum/gorunum.h"
#include "main/screens/screens.h"

namespace screens {

using namespace gorunum;

namespace {

constexpr float PANEL_MARGIN = 24.0f;
constexpr float COMPACT_PANEL_MARGIN = 12.0f;

CardLook navy_card() {
  CardLook look;
  look.fill = CARD_NAVY;
  look.outline = 0;
  look.outline_width = 0;
  look.rounding = 24;
  look.margin = ImVec4(22, 22, 22, 22);
  return look;
}

}  // namespace

void connected_screen(ConnectedView& view) {
  bool rename_requested = false;
  {
    Card card(navy_card());
    rename_requested = connected_board_card(view.board_name);
  }
  if (rename_requested) view.rename_input = view.board_name;
  if (view.rename_input) {
    RenameOutcome outcome;
    {
      Card card(white_card());
      outcome = rename_board_dialog(*view.rename_input);
    }
    if (outcome.kind == RenameOutcome::Kind::save && !outcome.name.empty() && view.rename) view.rename(outcome.name);
    if (outcome.kind != RenameOutcome::Kind::nothing) view.rename_input.reset();
  }
  vertical_space(4);
  // The board's controls come here; until then only the disconnect row.
  CentredRow row("##kes-satiri");
  row.next();
  if (button("Bağlantıyı kes", disconnect_button_look()).pressed && view.disconnect) view.disconnect();
  row.next();
  RightTail tail("##kapat-ogesi");
  shutdown_board_item(view.shutdown_confirm_open);
}

FrameOutcome draw_frame(const FrameView& view) {
  FrameOutcome outcome;
  CentralPanel panel(view.compact ? COMPACT_PANEL_MARGIN : PANEL_MARGIN);
  {
    VerticalScroll scroll("##ana-kaydirma");
    if (view.content) view.content();
  }
  if (auto notice = view.notice ? view.notice() : std::nullopt) outcome.notice_closed = show_notice(*notice);
  if (auto pairing = view.pairing ? view.pairing() : std::nullopt; pairing && begin_dialog("eslestir")) {
    outcome.pairing = add_board_dialog(*pairing);
    end_dialog();
  }
  if (view.shutdown_open && view.shutdown_open() && begin_dialog("kapat")) {
    outcome.shutdown = shutdown_confirm();
    end_dialog();
  }
  return outcome;
}

}  // namespace screens
