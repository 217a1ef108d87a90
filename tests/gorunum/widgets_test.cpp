// The widgets under the press rule, the switch, the fields and the recorder.
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include "gorunum/gorunum_internal.h"
#include "support/headless_imgui.h"

namespace {

using namespace gorunum;
using testing_support::in_window;
using testing_support::UiFixture;

// Runs the widgets in a headless ImGui and checks what they return, record and draw. A UiFixture
// holds a lambda that redraws the widgets each frame; a test runs some frames, looks a control up
// by label or kind, sends it mouse, key or text input, and reads the variables the lambda captured
// by reference. Input takes effect as frames run, so a lookup comes after the first frames and a
// check after the input's frame. The radius, easing, date and edit-limit helpers are called
// directly, without a window.
enum class Widget { pill, text, outline, toggle, entry_like };
enum class Act { click, space, enter, hover, drag_release };

// One widget, one act and the number of presses reported over all the frames of the test, so a
// press reported in two frames fails as much as a missing one.
struct PressCase {
  const char* name;
  Widget widget;
  Act act;
  bool enabled;
  int presses;
};
// GoogleTest finds this by argument-dependent lookup and prints the case name in a failure instead
// of the raw bytes of the struct.
void PrintTo(const PressCase& c, std::ostream* out) { *out << c.name; }


class PressRule : public testing::TestWithParam<PressCase> {};

// Draws one widget, performs one act on it and compares the presses counted in the drawing lambda
// with the expected number. The drawing and the act meet only through the captured locals.
TEST_P(PressRule, ActsOnlyOnAClickOrKeyboardActivation) {
  const PressCase& c = GetParam();
  int presses = 0;
  bool value = false;
  UiFixture ui([&] {
    in_window([&] {
      label(plain_text("Başlık"));
      Response r;
      switch (c.widget) {
        case Widget::pill: r = pill_button("Bağlan", ACCENT_BLUE, WHITE, 100, 38, c.enabled); break;
        case Widget::text: r = text_button("Vazgeç", TEXT_MUTED, c.enabled); break;
        case Widget::outline: r = outline_button("Ekle", ACCENT_BLUE, 80, c.enabled); break;
        // The switch has no enabled argument, so c.enabled has no effect here; the toggle cases in
        // the table all pass true.
        case Widget::toggle: r = toggle_switch(value); break;
        case Widget::entry_like: {
          ButtonLook look;
          // A selected look has to press like an unselected one: chip_click expects 1 and
          // chip_hover expects 0.
          look.selected = true;
          r = button("15 sn", look, c.enabled);
          break;
        }
      }
      if (r.pressed) ++presses;
    });
  });
  ui.run(2);
  // Taken as a copy, so the target does not depend on the records of a frame that the act's own
  // frames follow. The pill, text, outline and chip widgets are all recorded under the kind
  // "button".
  DrawnText target = *ui.controls(c.widget == Widget::toggle ? "toggle" : "button").at(0);
  switch (c.act) {
    case Act::click: ui.click_control(target); break;
    case Act::hover:
      ui.hover_control(target);
      // The pointer rests for five more frames, so a press reported late by hovering alone would
      // still be counted.
      ui.run(5);
      break;
    case Act::drag_release: ui.drag_release_control(target); break;
    case Act::space:
    case Act::enter:
      // A key goes to the focused item, so the focus has to be there before Space or Enter. The
      // disabled cases take the same path and expect 0.
      ui.focus_control(target);
      ui.press(c.act == Act::space ? ImGuiKey_Space : ImGuiKey_Enter);
      break;
  }
  EXPECT_EQ(presses, c.presses);
  if (c.widget == Widget::toggle) {
    // The value starts false, so it must be true after exactly one press and still false after
    // none. A switch that flipped twice for one press would fail here.
    EXPECT_EQ(value, c.presses == 1);
  }
}

// The case names become part of the test names, so they have to be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Widgets, PressRule,
    testing::Values(PressCase{"pill_click", Widget::pill, Act::click, true, 1},
                    PressCase{"pill_space", Widget::pill, Act::space, true, 1},
                    PressCase{"pill_enter", Widget::pill, Act::enter, true, 1},
                    PressCase{"pill_hover", Widget::pill, Act::hover, true, 0},
                    PressCase{"pill_drag_release", Widget::pill, Act::drag_release, true, 0},
                    PressCase{"pill_disabled_click", Widget::pill, Act::click, false, 0},
                    PressCase{"pill_disabled_space", Widget::pill, Act::space, false, 0},
                    PressCase{"text_click", Widget::text, Act::click, true, 1},
                    PressCase{"text_enter", Widget::text, Act::enter, true, 1},
                    PressCase{"text_drag_release", Widget::text, Act::drag_release, true, 0},
                    PressCase{"outline_click", Widget::outline, Act::click, true, 1},
                    PressCase{"outline_space", Widget::outline, Act::space, true, 1},
                    PressCase{"outline_disabled_enter", Widget::outline, Act::enter, false, 0},
                    PressCase{"chip_click", Widget::entry_like, Act::click, true, 1},
                    PressCase{"chip_hover", Widget::entry_like, Act::hover, true, 0},
                    PressCase{"toggle_click_flips_once", Widget::toggle, Act::click, true, 1},
                    PressCase{"toggle_space", Widget::toggle, Act::space, true, 1},
                    PressCase{"toggle_enter", Widget::toggle, Act::enter, true, 1},
                    PressCase{"toggle_hover", Widget::toggle, Act::hover, true, 0},
                    PressCase{"toggle_drag_release", Widget::toggle, Act::drag_release, true, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Half the height, cut down to a whole number and held at 120: 35 gives 17.5 and so 17, 300 gives
// 150 and so 120.
TEST(PillButton, RadiusIsHalfTheHeightCappedAndWhole) {
  struct Case {
    float height, radius;
  };
  for (Case c : {Case{52, 26}, Case{38, 19}, Case{300, 120}, Case{35, 17}, Case{241, 120}})
    EXPECT_EQ(pill_radius(c.height), c.radius) << c.height;
}

// The responses live outside the lambda, so the rectangles of the last frame can be read after it
// has ended.
TEST(PillButton, TakesItsMinimumSizeAndTheKalinFace) {
  Response pill, small;
  UiFixture ui([&] {
    in_window([&] {
      pill = pill_button("🖥  Ekranı yansıt", ACCENT_BLUE, WHITE, 300, 56);
      small = text_button("⋮", TEXT_DARK);
    });
  });
  ui.run(2);
  // The width and height passed are minimums. Exact equality also shows that the text with its
  // padding fits within 300 by 56, as a longer text would widen the pill.
  EXPECT_EQ(pill.max.x - pill.min.x, 300);
  EXPECT_EQ(pill.max.y - pill.min.y, 56);
  EXPECT_EQ(small.max.y - small.min.y, INTERACT_HEIGHT) << "buttons are at least the interaction height";
  const DrawnText* text = ui.control("🖥  Ekranı yansıt");
  ASSERT_TRUE(text);
  EXPECT_EQ(text->family, FontFamily::kalin);
  EXPECT_EQ(text->size, 16.0f);
  EXPECT_EQ(text->colour, WHITE);
  // The text is centred in the pill.
  EXPECT_NEAR((text->min.x + text->max.x) / 2, (pill.min.x + pill.max.x) / 2, 1.0f);
}

// The track is 52 wide and 30 high, so its radius is 15 and the knob centre travels from 100 + 15
// = 115 to 152 - 15 = 137. Halfway, at t = 0.5, it stands at 126, and y stays at the middle, 65.
TEST(ToggleSwitch, KnobGeometryFollowsTheValue) {
  ImVec2 min(100, 50), max(152, 80);
  EXPECT_EQ(toggle_track_radius(min, max), 15.0f);
  struct Case {
    // The position comes from t and the radius from on: at t = 0.5 with on set the knob is halfway
    // along but already has the full radius of 10.
    float t;
    bool on;
    float x, radius;
  };
  for (Case c : {Case{0, false, 115, 7}, Case{1, true, 137, 10}, Case{0.5f, true, 126, 10}}) {
    KnobGeometry knob = toggle_knob(min, max, c.t, c.on);
    EXPECT_FLOAT_EQ(knob.centre.x, c.x) << c.t;
    EXPECT_FLOAT_EQ(knob.centre.y, 65.0f);
    EXPECT_FLOAT_EQ(knob.radius, c.radius);
  }
}

// The curve is 1 - (1 - t)^3, which gives 1 - 0.125 = 0.875 at one half. Towards off it is
// mirrored as 1 - ease(1 - t), so one half gives 0.125, and both ends stay at 0 and 1.
TEST(ToggleSwitch, EasesOutCubicBothWays) {
  EXPECT_FLOAT_EQ(ease_out_cubic(0), 0);
  EXPECT_FLOAT_EQ(ease_out_cubic(0.5f), 0.875f);
  EXPECT_FLOAT_EQ(ease_out_cubic(1), 1);
  EXPECT_FLOAT_EQ(toggle_eased(0.5f, true), 0.875f) << "towards on: fast start";
  EXPECT_FLOAT_EQ(toggle_eased(0.5f, false), 0.125f) << "towards off: the mirror image";
  EXPECT_FLOAT_EQ(toggle_eased(1, false), 1);
}

TEST(ToggleSwitch, KnobGlidesToTheNewSideWithinTheAnimationTime) {
  bool value = false;
  UiFixture ui([&] { in_window([&] { toggle_switch(value); }); });
  ui.run(2);
  DrawnText toggle = *ui.controls("toggle").at(0);
  // Averages the x of the last 64 vertices of the first draw list. It needs the switch to be the
  // last thing drawn there and the list to hold at least 64 vertices; a widget added after the
  // switch would be measured in its place.
  auto knob_x = [&] {
    // The knob is the last circle drawn: find it through the draw list.
    ImDrawList* list = ImGui::GetDrawData()->CmdLists[0];
    float sum = 0;
    int n = 0;
    // The knob's vertices are the last ones written.
    for (int i = list->VtxBuffer.Size - 64; i < list->VtxBuffer.Size; ++i) {
      sum += list->VtxBuffer[i].pos.x;
      ++n;
    }
    return sum / n;
  };
  EXPECT_NEAR(knob_x(), toggle.item_min.x + 15, 2.0f);
  ui.click_control(toggle);
  ASSERT_TRUE(value);
  EXPECT_TRUE(take_animation_request()) << "a moving knob asks for more frames";
  EXPECT_LT(knob_x(), toggle.item_max.x - 15 - 1) << "the knob has not arrived yet";
  // Six frames of 1/60 s add 0.1 s to what the click took, and the glide has to be over by then.
  ui.run(6, 1.0f / 60.0f);
  EXPECT_NEAR(knob_x(), toggle.item_max.x - 15, 2.0f);
  // Drops the requests left by the gliding frames, so the last check speaks only for the single
  // frame run after it.
  take_animation_request();
  ui.run(1);
  EXPECT_FALSE(take_animation_request());
}

// The spinner turns in steps of the clock and asks only for the frame of its
// next step: between steps the window may sleep.
TEST(Spinner, TurnsInStepsAndTellsWhenTheNextIsDue) {
  // Captured by reference, so the spinner can be taken away later while the same window and clock
  // go on.
  bool shown = true;
  UiFixture ui([&] { in_window([&] { if (shown) spinner(); }); });
  // Flattens all vertex positions of the first draw list into one vector. Comparing two of them
  // exactly notices the smallest turn, but also any other movement in the window.
  auto arc = [] {
    std::vector<float> points;
    ImDrawList* list = ImGui::GetDrawData()->CmdLists[0];
    for (const ImDrawVert& v : list->VtxBuffer) points.insert(points.end(), {v.pos.x, v.pos.y});
    return points;
  };
  // Runs until nothing asks for animation frames, so that the requests checked below can come only
  // from the spinner.
  ui.run(3, 0.01f);
  while (take_animation_request()) ui.run(1, 0.01f);
  // Forgets the step announced during the settling, so each round reads the one its own frame
  // announced.
  take_next_step();
  for (int step = 0; step < 3; ++step) {
    ui.run(1, 0.01f);
    EXPECT_FALSE(take_animation_request()) << "no frame of its own between the steps";
    auto due = take_next_step();
    ASSERT_TRUE(due);
    ASSERT_GT(due->count(), 0);
    ASSERT_LE(*due, std::chrono::milliseconds(250));
    auto before = arc();
    // Short of the step the picture stands; past it, it has turned.
    float short_of = std::max(0.0f, due->count() / 1000.0f - 0.02f);
    // With a step due in 100 ms this frame advances 80 ms and the arc must stand; the 30 ms
    // further down make 110 ms and it must have moved. A step due in under 20 ms is clamped to an
    // advance of 0.
    ui.run(1, short_of);
    EXPECT_EQ(arc(), before) << "step " << step;
    take_next_step();
    ui.run(1, 0.03f);
    EXPECT_NE(arc(), before) << "step " << step;
  }
  shown = false;
  // The last frame with the spinner announced a step, which has to be taken out before the frame
  // without one is checked.
  take_next_step();
  ui.run(1);
  EXPECT_FALSE(take_next_step()) << "nothing turns without a spinner";
}

// The weekday is worked out from the date and not passed in. 29 February 2028 covers the leap day.
TEST(TurkishDate, DayMonthAndWeekday) {
  using namespace std::chrono;
  struct Case {
    year_month_day date;
    const char* text;
  };
  for (Case c : {Case{2026y / January / 5d, "5 Ocak Pazartesi"}, Case{2026y / December / 19d, "19 Aralık Cumartesi"},
                 Case{2028y / February / 29d, "29 Şubat Salı"}, Case{2026y / August / 30d, "30 Ağustos Pazar"}})
    EXPECT_EQ(turkish_date_of(c.date), c.text);
  set_today(2026y / January / 5d);
  EXPECT_EQ(turkish_date(), "5 Ocak Pazartesi");
  // The date set above is shared state outside this test, so it is cleared again; left in place,
  // later tests in the process would still get 5 January.
  set_today(std::nullopt);
}

// One edit: the text before it, the text after it with nothing cut yet, and what the limit keeps.
// Cursors are byte offsets while max counts characters, and max 0 means no limit.
struct EditCase {
  const char* name;
  std::string before, after;
  // The end of the inserted part. In paste_in_the_middle, offset 8 marks "347890" as inserted into
  // "1256"; two places are free, so "34" stays and the cursor goes back to 4.
  int cursor_in;
  std::size_t max;
  bool digits;
  std::string kept;
  int cursor_out;
};
void PrintTo(const EditCase& c, std::ostream* out) { *out << c.name; }


class FieldEdit : public testing::TestWithParam<EditCase> {};

TEST_P(FieldEdit, CutsTheInsertedPartThenFilters) {
  const EditCase& c = GetParam();
  // A copy, because limit_field_edit moves the cursor it is given and the case itself is const.
  int cursor = c.cursor_in;
  EXPECT_EQ(limit_field_edit(c.before, c.after, c.max, c.digits, cursor), c.kept);
  EXPECT_EQ(cursor, c.cursor_out);
}

// The limit comes before the digit filter: "12" leaves 4 places, "ab3456789" is cut to "ab34" and
// filtered to "34", giving "1234". "ağçş" is 4 characters in 7 bytes, hence its cursor of 7. A
// deletion passes even when the rest is still over the limit, as 6 characters against a max of 4
// show.
INSTANTIATE_TEST_SUITE_P(
    Cases, FieldEdit,
    testing::Values(EditCase{"typed_within_limit", "12", "123", 3, 6, true, "123", 3},
                    EditCase{"typed_past_limit", "123456", "1234567", 7, 6, true, "123456", 6},
                    EditCase{"paste_is_clipped", "12", "12345678", 8, 6, true, "123456", 6},
                    EditCase{"paste_in_the_middle", "1256", "1234789056", 8, 6, false, "123456", 4},
                    EditCase{"limit_before_filter", "12", "12ab3456789", 11, 6, true, "1234", 4},
                    EditCase{"letters_between_digits", "123", "12a3", 3, 6, true, "123", 2},
                    EditCase{"selection_replaced", "123456", "1x56", 2, 4, false, "1x56", 2},
                    EditCase{"turkish_letters_count_once", "ağ", "ağçşı", 9, 4, false, "ağçş", 7},
                    EditCase{"deletion_always_allowed", "1234567", "123456", 6, 4, false, "123456", 6},
                    EditCase{"no_limit", "", "Öğretmen", 10, 0, false, "Öğretmen", 10}),
    [](const auto& info) { return std::string(info.param.name); });

// Six digits at most, as the pairing code is typed.
FieldLook code_look() {
  FieldLook look;
  // The hint is also the name under which the tests look the field up, so changing it here breaks
  // those lookups.
  look.hint = "000000";
  look.max_chars = 6;
  look.digits_only = true;
  return look;
}

TEST(TextField, PasteIsClippedAndFilteredNotRefused) {
  std::string code;
  UiFixture ui([&] {
    in_window([&] {
      text_field("kod", code, code_look());
    });
  });
  ui.run(2);
  ui.type_into("000000", "1a2");
  EXPECT_EQ(code, "12");
  // The field already holds 2 of 6 characters: the paste is cut to "34 5" and filtered to "345".
  // Filtering first would have given "3456" and a full field.
  ui.paste("34 56 78");
  EXPECT_EQ(code, "12345") << "the paste is cut to the 4 characters left, then the blank is dropped";
  ui.add_text("9");
  ui.run();
  EXPECT_EQ(code, "123459");
  ui.add_text("0");
  ui.run();
  EXPECT_EQ(code, "123459") << "full";
}

// The caller empties the text while the field edits it (a refused code):
// the field shows it empty and takes the typing again, without a click.
TEST(TextField, FocusKeptWhileEmptyTakesTheTypingAlsoAfterTheTextIsEmptied) {
  std::string code;
  UiFixture ui([&] {
    in_window([&] {
      FieldResponse field = text_field("kod", code, code_look());
      // Asks for the focus in the frames where the text is empty. From the first character on it
      // no longer asks, so the later keys show that the field kept the focus by itself.
      if (code.empty()) focus_field_when_free(field);
    });
  });
  ui.run(2);
  // One key per frame: if regaining the focus selected the whole text, the second key would
  // replace the first and the result would not be "123".
  for (const char* key : {"1", "2", "3"}) {
    ui.add_text(key);
    ui.run();
  }
  EXPECT_EQ(code, "123") << "typed without a click; the caret stays at the end";
  code.clear();
  ui.run(2);
  EXPECT_EQ(code, "") << "the field's own copy is not written back";
  ASSERT_TRUE(ui.control("000000"));
  // The recorded control text is the field's content, which is empty even though the control is
  // looked up by its hint.
  EXPECT_EQ(ui.control("000000")->text, "");
  ui.add_text("4");
  ui.run();
  EXPECT_EQ(code, "4");
}

// Characters above U+FFFF: the field shows U+FFFD for them, but the text
// keeps them until it is edited.
TEST(TextField, AnUntouchedTextKeepsWhatTheFieldCannotHold) {
  const std::string name = "5-A \xF0\x9F\x93\x9A";  // 📚
  std::string text = name;
  int changes = 0;
  UiFixture ui([&] {
    in_window([&] {
      FieldLook look;
      look.hint = "Ad";
      // The flag adds 1 for each frame that reports a change, so the count catches both a false
      // change on the click and a double report of the edit.
      changes += text_field("ad", text, look).changed;
    });
  });
  ui.run(2);
  ui.click("Ad");
  ui.run(3);
  EXPECT_EQ(text, name) << "clicked into, not edited";
  EXPECT_EQ(changes, 0);
  ui.add_text("x");
  ui.run();
  EXPECT_EQ(text, "5-A \xEF\xBF\xBDx") << "edited: what it cannot hold is U+FFFD";
  EXPECT_EQ(changes, 1);
}

TEST(TextField, PasswordShowsMasksAndEnterEndsEditing) {
  std::string pin;
  bool entered = false;
  UiFixture ui([&] {
    in_window([&] {
      FieldLook look;
      look.hint = "PIN";
      look.password = true;
      look.max_chars = 4;
      FieldResponse r = text_field("pin", pin, look);
      // Both flags have to arrive in the same frame: Enter ends the editing and the response still
      // says that Enter was the cause.
      if (r.lost_focus && r.enter_pressed) entered = true;
    });
  });
  ui.run(2);
  ui.type_into("PIN", "4321");
  EXPECT_EQ(pin, "4321");
  const DrawnText* field = ui.control("PIN");
  ASSERT_TRUE(field);
  // The recorder holds one mask character for each character typed, not the PIN itself.
  EXPECT_EQ(field->text, "****");
  ui.press(ImGuiKey_Enter);
  EXPECT_TRUE(entered);
}

// The tooltip of a cut 200-character name reads in a few lines of about
// 35 em, kept inside the window, the compact view's 320 x 330 as well.
TEST(LabelFitted, TheWholeTextIsInATooltipWiderThanTallInsideTheWindow) {
  std::string name;
  while (name.size() < 200) name += "Fen Bilimleri Laboratuvarı ";
  // Eight repeats of 28 bytes make 224, and the cut at 200 falls just after a "Fen ", so no
  // two-byte letter is split.
  name.resize(200);
  for (ImVec2 display : {ImVec2(1000, 720), ImVec2(320, 330)}) {
    std::string where = std::to_string(int(display.x)) + "x" + std::to_string(int(display.y));
    UiFixture ui([&] { in_window([&] { label_fitted(bold_text(name, 16), 200); }); }, display);
    ui.run(2);
    ASSERT_EQ(ui.texts().size(), 1u) << where;
    // Copied before the next frames, which add the tooltip's text to the recorded ones.
    DrawnText cut = ui.texts()[0];
    ASSERT_TRUE(cut.text.ends_with("…")) << where;
    ui.move_mouse(ImVec2((cut.min.x + cut.max.x) / 2, (cut.min.y + cut.max.y) / 2));
    ui.run(3);
    const DrawnText* whole = ui.find_text(name);
    ASSERT_TRUE(whole) << where;
    ImGuiWindow* tooltip = nullptr;
    // ImGui keeps windows in this list after they are last shown, so the Active flag is needed to
    // find a tooltip of the current frame.
    for (ImGuiWindow* window : GImGui->Windows)
      if (window->Active && (window->Flags & ImGuiWindowFlags_Tooltip)) tooltip = window;
    ASSERT_TRUE(tooltip) << where;
    EXPECT_GT(tooltip->Size.x, tooltip->Size.y) << where;
    // 35 em at 15 per em is 525, and the 1 leaves room for rounding.
    EXPECT_LE(whole->max.x - whole->min.x, 35 * 15 + 1) << where;
    EXPECT_GE(tooltip->Pos.x, 0) << where;
    EXPECT_GE(tooltip->Pos.y, 0) << where;
    EXPECT_LE(tooltip->Pos.x + tooltip->Size.x, display.x) << where;
    EXPECT_LE(tooltip->Pos.y + tooltip->Size.y, display.y) << where;
  }
}

TEST(Recorder, HeadingsAndLabelsKeepTheirLook) {
  UiFixture ui([&] {
    in_window([&] {
      section_heading("Tahtalarım");
      label(bold_text("Henüz tahta eklemediniz", 17));
      icon_tile("📄", TILE_BLUE, ACCENT_BLUE);
    });
  });
  ui.run(2);
  // Compares the whole list, so an extra text or a changed drawing order fails as well as a
  // missing one.
  EXPECT_EQ(ui.shown_texts(), (std::vector<std::string>{"Tahtalarım", "Henüz tahta eklemediniz", "📄"}));
  const DrawnText* heading = ui.find_text("Tahtalarım");
  EXPECT_EQ(heading->colour, TEXT_MUTED);
  EXPECT_EQ(heading->size, 15.0f);
  const DrawnText* bold = ui.find_text("Henüz tahta eklemediniz");
  EXPECT_EQ(bold->family, FontFamily::kalin);
  EXPECT_EQ(bold->colour, TEXT_DARK);
  EXPECT_GT(bold->min.y, heading->max.y);
  const DrawnText* glyph = ui.find_text("📄");
  EXPECT_GT(glyph->max.x - glyph->min.x, 8.0f) << "the pictograph has a glyph of its own";
}

// The box shows the current choice as its label, so the same label can stand on the box and on an
// entry. While "Ekran 1" is on the box, finding "Ekran 2" proves the list open; after the choice,
// "Ekran 2" is the box itself.
TEST(Dropdown, EntryPressedClosesAndReportsOnce) {
  int chosen = -1;
  UiFixture ui([&] {
    in_window([&] {
      if (begin_dropdown("ekran", chosen == 1 ? "Ekran 2" : "Ekran 1")) {
        if (dropdown_entry("Ekran 1", chosen != 1).pressed) chosen = 0;
        if (dropdown_entry("Ekran 2", chosen == 1).pressed) chosen = 1;
        end_dropdown();
      }
    });
  });
  ui.run(2);
  ui.click("Ekran 1");
  ASSERT_TRUE(ui.control("Ekran 2")) << "the drop-down is open";
  // Found by kind and position, because the label alone does not tell the box from an entry.
  ui.click_control(*ui.controls("entry").at(1));
  EXPECT_EQ(chosen, 1);
  ui.run(2);
  EXPECT_TRUE(ui.controls("entry").empty()) << "closed after the choice";
  EXPECT_TRUE(ui.control("Ekran 2"));
}

}  // namespace

namespace {

TEST(Theme, LightWithTheProgramsColoursAndSpacing) {
  // Sets up the ImGui context whose style is read below, so it has to come before the styles are
  // installed.
  testing_support::HeadlessImGui imgui;
  gorunum::install_text_styles();
  const ImGuiStyle& style = ImGui::GetStyle();
  EXPECT_EQ(style.ItemSpacing.x, 10);
  EXPECT_EQ(style.ItemSpacing.y, 10);
  EXPECT_EQ(style.FramePadding.x, 14);
  EXPECT_EQ(style.FramePadding.y, 8);
  EXPECT_EQ(style.WindowRounding, 20);
  EXPECT_EQ(style.FrameRounding, 18);
  EXPECT_EQ(style.FrameBorderSize, 1);
  struct Case {
    ImGuiCol slot;
    ImU32 colour;
  };
  // The style keeps its colours as floats; converting them back to 8 bits per channel makes an
  // exact comparison possible.
  for (Case c : {Case{ImGuiCol_Text, gorunum::TEXT_DARK}, Case{ImGuiCol_FrameBg, gorunum::INPUT_FILL},
                 Case{ImGuiCol_ScrollbarBg, gorunum::INPUT_FILL}, Case{ImGuiCol_WindowBg, gorunum::PANEL_FILL},
                 Case{ImGuiCol_PopupBg, gorunum::WHITE}, Case{ImGuiCol_TextSelectedBg, gorunum::TILE_BLUE},
                 Case{ImGuiCol_Button, gorunum::CHIP_BLUE}, Case{ImGuiCol_Border, gorunum::OUTLINE_GREY},
                 Case{ImGuiCol_ButtonHovered, gorunum::rgb(0xDCDCDC)}, Case{ImGuiCol_ButtonActive, gorunum::rgb(0xA5A5A5)},
                 Case{ImGuiCol_Separator, gorunum::rgb(0xBEBEBE)}, Case{ImGuiCol_PlotHistogram, gorunum::TILE_BLUE}})
    EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(style.Colors[c.slot]), c.colour) << ImGui::GetStyleColorName(c.slot);
  EXPECT_EQ(gorunum::text_style_size(gorunum::TextStyle::small), 12.5f);
  EXPECT_EQ(gorunum::text_style_family(gorunum::TextStyle::heading), gorunum::FontFamily::kalin);
}

}  // namespace
