// The layout layer: the column rule, cards, right-aligned tails, wrapping rows.
#include <gtest/gtest.h>

#include "gorunum/gorunum_internal.h"
#include "support/headless_imgui.h"

namespace {

using namespace gorunum;
using testing_support::in_window;
using testing_support::UiFixture;

TEST(ColumnRule, TwoColumnsFrom840AndANarrowColumnOfAtMost640) {
  // The limit itself counts as wide. Below it the column takes the whole width up to 640, so 839
  // gives 640 and 500 stays 500.
  EXPECT_TRUE(wide_layout(840));
  EXPECT_FALSE(wide_layout(839.5f));
  EXPECT_EQ(narrow_column_width(839), 640);
  EXPECT_EQ(narrow_column_width(500), 500);
}

TEST(Card, HoldsItsContentInsideTheMarginsAndPushesWhatFollows) {
  // The lambda runs once per frame, so these hold the values of the last frame.
  float inner_width = 0;
  ImVec2 card_min, after;
  UiFixture ui([&] {
    in_window([&] {
      card_min = ImGui::GetCursorScreenPos();
      {
        // The card ends when this object goes out of scope, so the cursor is read after the block
        // to find where the next item goes.
        Card card(white_card(), 300);
        inner_width = ImGui::GetContentRegionAvail().x;
        label(plain_text("Tahta listede görünmüyorsa (ağ yayını engelli) tahtanın adresini yazın. Adres tahtanın "
                         "bekleme ekranında yazar."));
      }
      after = ImGui::GetCursorScreenPos();
      label(plain_text("sonra"));
    });
  });
  ui.run(2);
  // The white card has a margin of 16 on each side, which leaves 268 for the content.
  EXPECT_EQ(inner_width, 300 - 32);
  const DrawnText* text = ui.find_text(
      "Tahta listede görünmüyorsa (ağ yayını engelli) tahtanın adresini yazın. Adres tahtanın bekleme ekranında yazar.");
  ASSERT_TRUE(text);
  EXPECT_EQ(text->min.x, card_min.x + 16);
  EXPECT_EQ(text->min.y, card_min.y + 16);
  EXPECT_LE(text->max.x, card_min.x + 300 - 16) << "the label wraps inside the card";
  EXPECT_GT(text->max.y - text->min.y, 40) << "more than one line";
  EXPECT_EQ(after.y, text->max.y + 16 + ITEM_SPACING) << "bottom margin, then the item spacing";
}

TEST(RightTail, SettlesAgainstTheRightEdge) {
  UiFixture ui([&] {
    in_window([&] {
      Card card(white_card(), 400);
      label_nowrap(bold_text("Sınıf 7-B", 17));
      // What is drawn while the tail is alive belongs to it, so it is declared after the title and
      // before the two buttons.
      RightTail tail("eylemler", INTERACT_HEIGHT);
      pill_button("Bağlan", ACCENT_BLUE, WHITE, 100, 38);
      text_button("⋮", TEXT_DARK);
    });
  });
  // The tail has to be measured before it can be placed at the right, so one frame is not enough.
  ui.run(3);
  const DrawnText* connect = ui.control("Bağlan");
  const DrawnText* menu = ui.control("⋮");
  const DrawnText* title = ui.find_text("Sınıf 7-B");
  ASSERT_TRUE(connect && menu && title);
  float right = ImGui::GetStyle().WindowPadding.x + 400 - 16;
  // Taking the larger edge leaves open which of the two buttons stands last.
  EXPECT_EQ(std::max(connect->item_max.x, menu->item_max.x), right);
  EXPECT_EQ(connect->item_min.y, title->min.y) << "the tail starts on the title's row";
  // Reading a request clears it. One may be left over from the earlier frames; if so, one more
  // frame is run, and that one must not ask again.
  EXPECT_FALSE(take_animation_request() && (ui.run(), take_animation_request())) << "settled";
}

TEST(RightTail, ASizeThatNeverSettlesStopsAskingForFrames) {
  int frame = 0;
  UiFixture ui([&] {
    in_window([&] {
      RightTail tail("eylemler");
      // Each frame the tail is measured at another width than the last.
      ImGui::Dummy(ImVec2(frame++ % 2 ? 40.0f : 80.0f, 20.0f));
    });
  });
  int asked = 0;
  for (int i = 0; i < 50; ++i) {
    // Of 50 such frames at least one and at most nine may ask for another.
    ui.run();
    if (take_animation_request()) ++asked;
  }
  EXPECT_GT(asked, 0) << "a changed size is drawn once more";
  EXPECT_LT(asked, 10) << "but not for ever";
}

TEST(WrapRow, GoesOnToANewLineWhenTheNextItemDoesNotFit) {
  UiFixture ui([&] {
    in_window([&] {
      WidthLimit limit(300);
      WrapRow row;
      for (const char* chip : {"15 sn", "30 sn", "1 dk", "2 dk", "5 dk", "10 dk"}) {
        ButtonLook look;
        look.min_size = ImVec2(64, 36);
        // The row is told the width before the button is drawn, so that it can break the line
        // first. It has to agree with min_size.
        row.next(64);
        button(chip, look);
      }
    });
  });
  ui.run(2);
  auto chips = ui.controls("button");
  ASSERT_EQ(chips.size(), 6u);
  // 4 x 64 + 3 x 10 = 286 fits in 300; a fifth does not.
  for (int i = 1; i < 4; ++i) EXPECT_EQ(chips[i]->item_min.y, chips[0]->item_min.y);
  // Five chips would need 5 x 64 + 4 x 10 = 360. The fifth starts a second line at the left edge,
  // and the sixth stays beside it.
  EXPECT_GT(chips[4]->item_min.y, chips[0]->item_max.y);
  EXPECT_EQ(chips[4]->item_min.x, chips[0]->item_min.x);
  EXPECT_EQ(chips[5]->item_min.y, chips[4]->item_min.y);
}

TEST(Columns, TwoEqualColumnsAndACentredSingleOne) {
  UiFixture ui([&] {
    in_window([&] {
      two_columns("##iki", [] { label(plain_text("sol")); }, [] { label(plain_text("sağ")); });
      centred_column(400, [] { pill_button("orta", ACCENT_BLUE, WHITE, ImGui::GetContentRegionAvail().x, 38); });
    });
  });
  ui.run(2);
  // The test window is 1000 wide, less the padding on both sides. The right column starts half an
  // item spacing past the middle, since the gap is shared between the columns.
  float left = ImGui::GetStyle().WindowPadding.x, width = 1000 - 2 * left;
  EXPECT_NEAR(ui.find_text("sol")->min.x, left, 1);
  EXPECT_NEAR(ui.find_text("sağ")->min.x, left + width / 2 + ITEM_SPACING / 2, 2);
  const DrawnText* centre = ui.control("orta");
  EXPECT_EQ(centre->item_max.x - centre->item_min.x, 400);
  EXPECT_NEAR(centre->item_min.x, left + (width - 400) / 2, 1);
}

}  // namespace

namespace {

TEST(CentredRow, CentresEveryItemOnTheTallestAndPushesWhatFollows) {
  ImVec2 after;
  UiFixture ui([&] {
    testing_support::in_window([&] {
      {
        CentredRow row("satir");
        // next() comes before each item, the tail included, so that the row can place the item
        // before it is drawn.
        row.next();
        gorunum::label_nowrap(gorunum::plain_text("Tahta bilgisayarı kapatılıyor."));
        row.next();
        gorunum::pill_button("Kapat", gorunum::DANGER_RED, gorunum::WHITE, 110, 60);
        row.next();
        gorunum::status_dot(gorunum::SUCCESS_GREEN);
        row.next();
        // Declared last, the tail is destroyed before the row, and so closes inside it.
        RightTail tail("kuyruk");
        gorunum::text_button("✕", gorunum::TEXT_DARK);
      }
      after = ImGui::GetCursorScreenPos();
    });
  });
  ui.run(3);
  const DrawnText* text = ui.find_text("Tahta bilgisayarı kapatılıyor.");
  const DrawnText* pill = ui.control("Kapat");
  ASSERT_TRUE(text && pill);
  EXPECT_NEAR((text->min.y + text->max.y) / 2, (pill->item_min.y + pill->item_max.y) / 2, 1.0f);
  EXPECT_GT(pill->item_min.x, text->max.x);
  const DrawnText* close = ui.control("✕");
  ASSERT_TRUE(close);
  EXPECT_NEAR((close->item_min.y + close->item_max.y) / 2, (pill->item_min.y + pill->item_max.y) / 2, 1.0f);
  EXPECT_EQ(close->item_max.x, 1000 - ImGui::GetStyle().WindowPadding.x) << "the tail sits at the right edge";
  // The pill, 60 high, is the tallest item, so its bottom is the bottom of the row.
  EXPECT_EQ(after.y, pill->item_max.y + ITEM_SPACING);
}

}  // namespace

namespace {

TEST(Card, FitsItsContentWhenAsked) {
  ImVec2 card_min, after;
  UiFixture ui([&] {
    testing_support::in_window([&] {
      card_min = ImGui::GetCursorScreenPos();
      {
        CardLook pill;
        pill.margin = ImVec4(12, 6, 12, 6);
        Card card(pill, FIT_CONTENT);
        gorunum::label_nowrap(gorunum::plain_text("Yansıtılıyor"));
      }
      // SameLine with no spacing puts the cursor at the card's right edge, which makes the fitted
      // width readable from after.x.
      ImGui::SameLine(0, 0);
      after = ImGui::GetCursorScreenPos();
    });
  });
  ui.run(2);
  const DrawnText* text = ui.find_text("Yansıtılıyor");
  ASSERT_TRUE(text);
  EXPECT_EQ(after.x, text->max.x + 12) << "the card ends one margin after its text";
}

TEST(Dialog, OnlyItsOwnButtonsEndIt) {
  bool open = true;
  UiFixture ui([&] {
    testing_support::in_window([&] {
      gorunum::label(gorunum::plain_text("arkada"));
      // end_dialog is called just when begin_dialog returned true.
      if (open && begin_dialog("kapat")) {
        gorunum::label(gorunum::bold_text("Tahta bilgisayarı kapatılsın mı?", 20));
        // Clearing open here takes effect in the next frame; the current one still reaches
        // end_dialog.
        if (gorunum::outline_button("Vazgeç", gorunum::ACCENT_BLUE, 110).pressed) open = false;
        end_dialog();
      }
    });
  });
  ui.run(3);
  ASSERT_TRUE(ui.control("Vazgeç"));
  // The press and the release fall in separate frames at a point beside the dialog, so ImGui sees
  // a whole click there.
  ui.move_mouse({5, 5});
  ui.mouse_button(true);
  ui.run();
  ui.mouse_button(false);
  ui.run();
  ui.press(ImGuiKey_Escape);
  EXPECT_TRUE(ui.control("Vazgeç")) << "a click beside it and Escape leave it open";
  ui.click("Vazgeç");
  EXPECT_FALSE(open);
  EXPECT_FALSE(ui.control("Vazgeç"));
}

}  // namespace
