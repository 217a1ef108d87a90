// The window's frame: the central panel, the notice and the modal dialogs.
#include <imgui.h>

#include "gorunum/gorunum.h"
#include "main/screens/screens.h"
#include "main/screens/screens_internal.h"

namespace screens {

using namespace gorunum;

namespace {

constexpr float PANEL_MARGIN = 24.0f;
constexpr float COMPACT_PANEL_MARGIN = 12.0f;

}  // namespace

// Part 0 is the left or upper part and part 1 the other. On a narrow window both go into one
// centred column, in that order.
void screen_columns(std::string_view id, const std::function<void(int part)>& draw_part) {
  float available = ImGui::GetContentRegionAvail().x;
  if (wide_layout(available)) {
    two_columns(id, [&] { draw_part(0); }, [&] { draw_part(1); });
  } else {
    centred_column(narrow_column_width(available), [&] {
      draw_part(0);
      draw_part(1);
    });
  }
}

FrameOutcome draw_frame(const FrameView& view) {
  FrameOutcome outcome;
  CentralPanel panel(view.compact ? COMPACT_PANEL_MARGIN : PANEL_MARGIN);
  if (view.scroll) {
    VerticalScroll scroll("##ana-kaydirma", view.scroll_to_top);
    if (view.content) view.content();
  } else if (view.content) {
    view.content();
  }
  if (auto notice = view.notice ? view.notice() : std::nullopt) outcome.notice_closed = show_notice(*notice, view.compact);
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
