// The Linux input decisions without a device: the evdev reports of the
// virtual touch screen and the key symbols of the board's chords.
#include <gtest/gtest.h>
#include <linux/input.h>

#include <algorithm>

#include "platform/linux/input_rules.h"

namespace {

using platform::TouchContact;
using platform::linux_input::EvdevEvent;
using platform::linux_input::MultitouchSlots;

// kCancel holds the kUp bit and 0x8000 besides, so a cancel also reads as a lift.
constexpr std::uint32_t kDown = 0x10006, kMove = 0x20006, kUp = 0x40000, kCancel = 0x48000;

// The box reaches 2 to each side of the point, which is where the width and height of 4 in
// placed() come from. Pressure and orientation are fixed, so placed() can repeat them.
TouchContact contact(std::uint32_t id, std::uint32_t flags, std::int32_t x, std::int32_t y) {
  return {id, flags, x, y, {x - 2, y - 2, x + 2, y + 2}, 90, 32000};
}

EvdevEvent abs(std::uint16_t code, std::int32_t value) { return {EV_ABS, code, value}; }
constexpr EvdevEvent kSyn{EV_SYN, SYN_REPORT, 0};

// What one contact that is down must report after its slot is selected. The tests compare whole
// vectors, so this order is part of what they check.
std::vector<EvdevEvent> placed(std::int32_t x, std::int32_t y) {
  return {abs(ABS_MT_POSITION_X, x), abs(ABS_MT_POSITION_Y, y), abs(ABS_MT_PRESSURE, 32000),
          abs(ABS_MT_TOUCH_MAJOR, 4),  abs(ABS_MT_TOUCH_MINOR, 4),  abs(ABS_MT_ORIENTATION, 90)};
}

std::vector<EvdevEvent> join(std::initializer_list<std::vector<EvdevEvent>> parts) {
  std::vector<EvdevEvent> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(MultitouchSlots, ADownGetsANewTrackingIdAndTouchesTheScreen) {
  MultitouchSlots slots(5);
  std::vector<TouchContact> first{contact(0, kDown, 100, 200)};
  // The slot is chosen first because the ABS_MT events after it apply to that slot. BTN_TOUCH and
  // the plain ABS_X and ABS_Y serve readers that know a single touch, and kSyn closes the frame.
  EXPECT_EQ(slots.report(first),
            join({{abs(ABS_MT_SLOT, 0), abs(ABS_MT_TRACKING_ID, 0)},
                  placed(100, 200),
                  {{EV_KEY, BTN_TOUCH, 1}, abs(ABS_X, 100), abs(ABS_Y, 200), kSyn}}));

  // A second finger: the first goes along as an update, the second gets id 1.
  std::vector<TouchContact> second{contact(0, kMove, 100, 200), contact(3, kDown, 7, 8)};
  // The slot follows the contact's id, 3, while the tracking id is simply the next unused number,
  // 1. BTN_TOUCH is not sent again, since the screen was already touched, and the single-touch
  // position stays with the first finger.
  EXPECT_EQ(slots.report(second),
            join({{abs(ABS_MT_SLOT, 0)},
                  placed(100, 200),
                  {abs(ABS_MT_SLOT, 3), abs(ABS_MT_TRACKING_ID, 1)},
                  placed(7, 8),
                  {abs(ABS_X, 100), abs(ABS_Y, 200), kSyn}}));
}

TEST(MultitouchSlots, UpsAndCancelsLiftTheirSlotsAndTheLastLiftEndsTheTouch) {
  MultitouchSlots slots(5);
  std::vector<TouchContact> down{contact(1, kDown, 1, 1)};
  // The slots remember who is down between reports, so these two calls are needed before a lift
  // means anything; their events are not checked here.
  slots.report(down);
  std::vector<TouchContact> more{contact(1, kMove, 1, 1), contact(2, kDown, 5, 5)};
  slots.report(more);

  // Contact 1 lifts; contact 2 is now the first one down and gives the single-touch position.
  std::vector<TouchContact> lift{contact(1, kUp, 1, 1), contact(2, kMove, 6, 6)};
  // Tracking id -1 frees slot 1, and no position follows for it. BTN_TOUCH stays down because
  // contact 2 is still on the screen.
  EXPECT_EQ(slots.report(lift), join({{abs(ABS_MT_SLOT, 1), abs(ABS_MT_TRACKING_ID, -1), abs(ABS_MT_SLOT, 2)},
                                      placed(6, 6),
                                      {abs(ABS_X, 6), abs(ABS_Y, 6), kSyn}}));

  std::vector<TouchContact> cancel{contact(2, kCancel, 6, 6)};
  // With no contact left, BTN_TOUCH goes to 0 and no single-touch position is sent.
  EXPECT_EQ(slots.report(cancel),
            (std::vector<EvdevEvent>{abs(ABS_MT_SLOT, 2), abs(ABS_MT_TRACKING_ID, -1), {EV_KEY, BTN_TOUCH, 0}, kSyn}));
}

TEST(MultitouchSlots, LeavesOutUpdatesOfFreeSlotsAndContactsBeyondTheSlots) {
  MultitouchSlots slots(2);
  std::vector<TouchContact> contacts{contact(0, kMove, 1, 1), contact(2, kDown, 1, 1)};
  // Two slots take ids 0 and 1, so id 2 is dropped, and the move of 0 has no earlier down to
  // update. The frame still ends with its kSyn.
  EXPECT_EQ(slots.report(contacts), (std::vector<EvdevEvent>{kSyn}));
}

TEST(AxisValue, IsTheMiddleOfThePixelsShareOfTheAxis) {
  using platform::linux_input::axis_value;
  // 32768 axis steps over 1600 pixels: 20.48 a pixel.
  EXPECT_EQ(axis_value(0, 1600), 10);
  EXPECT_EQ(axis_value(800, 1600), 16394);
  EXPECT_EQ(axis_value(1599, 1600), 32757);
  // Mapped back onto the side (value x side / 32768, rounded down), every pixel comes home.
  // Sides of up to 16384 pixels get two steps or more a pixel.
  for (std::int32_t extent : {1, 2, 1080, 1366, 3840, 7680, 16384})
    for (std::int32_t pixel = 0; pixel < extent; pixel += std::max(1, extent / 97))
      ASSERT_EQ(std::int64_t{axis_value(pixel, extent)} * extent / 32768, pixel) << pixel << " of " << extent;
  EXPECT_EQ(axis_value(-5, 1600), axis_value(0, 1600));
  EXPECT_EQ(axis_value(1600, 1600), axis_value(1599, 1600));
  EXPECT_EQ(axis_value(10, 0), 0);
}

TEST(KeysymOfVirtualKey, CoversTheBoardsChords) {
  using platform::linux_input::keysym_of_virtual_key;
  EXPECT_EQ(keysym_of_virtual_key(platform::VK_MENU), 0xffe9u);  // Alt_L
  EXPECT_EQ(keysym_of_virtual_key(platform::VK_LEFT), 0xff51u);  // Left
  EXPECT_EQ(keysym_of_virtual_key(platform::VK_LWIN), 0xffebu);  // Super_L
  EXPECT_EQ(keysym_of_virtual_key(platform::VK_TAB), 0xff09u);   // Tab
  // Letters give the lower-case symbol, whose value equals the ASCII code; 'D' is 0x44 and the
  // result 0x64.
  EXPECT_EQ(keysym_of_virtual_key('D'), static_cast<std::uint32_t>('d'));
  EXPECT_EQ(keysym_of_virtual_key('7'), static_cast<std::uint32_t>('7'));
  // A key without a mapping gives 0, which is X's NoSymbol.
  EXPECT_EQ(keysym_of_virtual_key(0xFF), 0u);
}

}  // namespace
