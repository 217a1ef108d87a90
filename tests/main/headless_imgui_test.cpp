// The headless harness itself: a click on a control reaches it, hovering does not.
#include "support/headless_imgui.h"

#include <gtest/gtest.h>

namespace {

using testing_support::HeadlessImGui;

// The button's centre is known only after it has been drawn once, so the first frame runs before
// the pointer moves.
TEST(HeadlessImGui, ClickOnAButtonActsOnce) {
  HeadlessImGui imgui;
  int presses = 0;
  ImVec2 centre;
  auto draw = [&] {
    ImGui::SetNextWindowPos({0, 0});
    ImGui::SetNextWindowSize({400, 300});
    ImGui::Begin("w", nullptr, ImGuiWindowFlags_NoDecoration);
    if (ImGui::Button("Bağlan", {120, 40})) ++presses;
    // Reads the rectangle of the item drawn last, so it must directly follow the button.
    ImVec2 lo = ImGui::GetItemRectMin(), hi = ImGui::GetItemRectMax();
    centre = ImVec2((lo.x + hi.x) / 2, (lo.y + hi.y) / 2);
    ImGui::End();
  };
  imgui.frame(draw);
  imgui.move_mouse(centre);
  // Several frames under the pointer give a false press time to appear.
  for (int i = 0; i < 3; ++i) imgui.frame(draw);
  EXPECT_EQ(presses, 0) << "hover alone never acts";
  imgui.click(centre, draw);
  EXPECT_EQ(presses, 1);
}

}  // namespace
