// Text styles, spacing and the light theme with the program's colours.
#include "gorunum/gorunum_internal.h"

namespace gorunum {
namespace {

// The style table holds float colours, while the palette is packed.
ImVec4 colour(ImU32 c) { return ImGui::ColorConvertU32ToFloat4(c); }

}  // namespace

float text_style_size(TextStyle style) {
  switch (style) {
    case TextStyle::body:
    case TextStyle::button:
      return 15.0f;
    case TextStyle::small:
      return 12.5f;
    case TextStyle::heading:
      return 26.0f;
  }
  // Reached just for a value outside the enumerators; it falls back to the body size.
  return 15.0f;
}

FontFamily text_style_family(TextStyle style) {
  return style == TextStyle::heading ? FontFamily::kalin : FontFamily::proportional;
}

// Builds a fresh style and replaces the current one whole, so running it again gives the same
// result and drops other style changes. Needs a live ImGui context.
void install_text_styles() {
  ImGui::GetIO().FontDefault = font(text_style_family(TextStyle::body), text_style_size(TextStyle::body));

  ImGuiStyle style;
  // Supplies the colours that are not set below.
  ImGui::StyleColorsLight(&style);
  style.ItemSpacing = ImVec2(ITEM_SPACING, ITEM_SPACING);
  style.FramePadding = ImVec2(14.0f, 8.0f);
  style.WindowRounding = 20.0f;
  style.PopupRounding = 20.0f;
  style.ChildRounding = 0.0f;
  style.FrameRounding = 18.0f;
  style.GrabRounding = 18.0f;
  style.FrameBorderSize = 1.0f;
  style.WindowBorderSize = 0.0f;
  style.PopupBorderSize = 1.0f;
  style.WindowPadding = ImVec2(24.0f, 24.0f);
  style.ScrollbarRounding = 18.0f;

  ImVec4* c = style.Colors;
  c[ImGuiCol_Text] = colour(TEXT_DARK);
  c[ImGuiCol_TextDisabled] = colour(OUTLINE_GREY);
  c[ImGuiCol_WindowBg] = colour(PANEL_FILL);
  // Transparent, so a scrolling child shows the panel or card behind it.
  c[ImGuiCol_ChildBg] = ImVec4(0, 0, 0, 0);
  c[ImGuiCol_PopupBg] = colour(WHITE);
  c[ImGuiCol_Border] = colour(OUTLINE_GREY);
  c[ImGuiCol_BorderShadow] = ImVec4(0, 0, 0, 0);
  c[ImGuiCol_FrameBg] = colour(INPUT_FILL);
  // The greys for hovered and pressed repeat HOVER_FILL and PRESSED_FILL in widgets.cpp, which
  // button() uses instead of this table. A new shade has to go into both.
  c[ImGuiCol_FrameBgHovered] = colour(rgb(0xDCDCDC));
  c[ImGuiCol_FrameBgActive] = colour(INPUT_FILL);
  c[ImGuiCol_ScrollbarBg] = colour(INPUT_FILL);
  c[ImGuiCol_Button] = colour(CHIP_BLUE);
  c[ImGuiCol_ButtonHovered] = colour(rgb(0xDCDCDC));
  c[ImGuiCol_ButtonActive] = colour(rgb(0xA5A5A5));
  c[ImGuiCol_Header] = colour(TILE_BLUE);
  c[ImGuiCol_HeaderHovered] = colour(rgb(0xDCDCDC));
  c[ImGuiCol_HeaderActive] = colour(rgb(0xA5A5A5));
  // Same value as SEPARATOR in layout.cpp, which separator_line() draws with.
  c[ImGuiCol_Separator] = colour(rgb(0xBEBEBE));
  c[ImGuiCol_TextSelectedBg] = colour(TILE_BLUE);
  c[ImGuiCol_PlotHistogram] = colour(TILE_BLUE);
  c[ImGuiCol_NavHighlight] = colour(ACCENT_BLUE);
  c[ImGuiCol_CheckMark] = colour(ACCENT_BLUE);
  c[ImGuiCol_SliderGrab] = colour(ACCENT_BLUE);
  c[ImGuiCol_ModalWindowDimBg] = ImVec4(0.07f, 0.09f, 0.15f, 0.35f);
  // From here on, widgets read the new spacing and colours.
  ImGui::GetStyle() = style;
}

}  // namespace gorunum
