// The touch worker's decisions with recording devices: where a touch lands,
// which contacts each injection carries, the mouse fall-back, the refresh of
// held contacts and the release at the end.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "dokunma_internal.h"
#include "log.h"
#include "support/manual_clock.h"
#include "support/recording_input.h"

namespace {

using namespace std::chrono_literals;
using baglanti::TouchEvent;
using dokunma::TouchInjector;
using testing_support::InputRecording;
using testing_support::recording_devices;
using testing_support::TouchSupport;

// Takes kind and contact first, while TouchEvent itself starts with x and y. The kinds used by the
// helpers below are 0 down, 1 move, 2 up and 3 cancel.
TouchEvent touch(std::uint8_t kind, std::uint8_t contact, float x, float y) { return {x, y, kind, contact}; }
TouchEvent down(std::uint8_t contact, float x, float y) { return touch(0, contact, x, y); }
TouchEvent move(std::uint8_t contact, float x, float y) { return touch(1, contact, x, y); }
TouchEvent up(std::uint8_t contact, float x, float y) { return touch(2, contact, x, y); }
TouchEvent cancel(std::uint8_t contact, float x, float y) { return touch(3, contact, x, y); }

constexpr ScreenRect kRight{1920, 0, 1920, 1080};  // a monitor right of the primary one
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

constexpr auto kTouch = TouchSupport::works;
constexpr auto kMouse = TouchSupport::cannot_open;

struct InjectCase {
  const char* name;
  TouchSupport touch;
  ScreenRect rect;
  std::vector<TouchEvent> events;
  // One string per device call. In touch mode a string is a whole injection, with its contacts
  // separated by " | "; in mouse mode cursor moves and button changes are separate strings.
  std::vector<std::string> want;  // after the devices were opened
};

class InjectTouchEvent : public testing::TestWithParam<InjectCase> {};

TEST_P(InjectTouchEvent, DrivesTheDevices) {
  const InjectCase& c = GetParam();
  logging::ScopedCapture log{logging::Level::warn};
  auto recording = std::make_shared<InputRecording>();
  TouchInjector injector = dokunma::new_touch_injector(recording_devices(recording, c.touch));
  EXPECT_EQ(injector.touch_available, c.touch != kMouse);
  for (const auto& event : c.events) dokunma::inject_touch_event(injector, event, c.rect);
  auto calls = recording->lines();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.front(), "open touch for 5");
  EXPECT_EQ(std::vector<std::string>(calls.begin() + 1, calls.end()), c.want);
  // Whenever the mouse takes over, the log says so once.
  bool mouse = c.touch == kMouse || c.touch == TouchSupport::never_made;
  EXPECT_EQ(log.lines().size(), mouse ? 1u : 0u) << log.joined();
  EXPECT_EQ(log.contains("Dokunma enjeksiyonu kullanılamıyor; tahtadan dokunma fareye çevrilecek"), mouse);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InjectTouchEvent,
    testing::Values(
        // round(0.5 x 1079) = 540: halves away from zero; x = 1 is the last column.
        InjectCase{"last_column_of_a_monitor_at_1920", kTouch, kRight, {down(0, 1, 0.5f)}, {"0 down 3839,540"}},
        InjectCase{"first_pixel", kTouch, kRight, {down(0, 0, 0)}, {"0 down 1920,0"}},
        InjectCase{"out_of_range_is_clamped", kTouch, kRight, {down(0, -0.3f, 2)}, {"0 down 1920,1079"}},
        InjectCase{"nan_counts_as_zero", kTouch, kRight, {down(0, kNaN, kNaN)}, {"0 down 1920,0"}},
        InjectCase{"empty_monitor_gives_its_corner", kTouch, {-5, 7, 0, 0}, {down(1, 0.7f, 0.2f)}, {"1 down -5,7"}},
        InjectCase{"a_second_down_on_a_held_contact_lifts_it_first",
                   kTouch,
                   {0, 0, 101, 101},
                   {down(2, 0.1f, 0.1f), down(2, 0.5f, 0.5f)},
                   {"2 down 10,10", "2 up 10,10", "2 down 50,50"}},
        InjectCase{"moving_one_of_two_fingers_sends_both",
                   kTouch,
                   {0, 0, 101, 101},
                   {down(0, 0.1f, 0.1f), down(1, 0.9f, 0.9f), move(1, 0.8f, 0.7f)},
                   {"0 down 10,10", "0 move 10,10 | 1 down 90,90", "0 move 10,10 | 1 move 80,70"}},
        InjectCase{"up_and_cancel_at_the_new_place_then_the_slot_is_empty",
                   kTouch,
                   {0, 0, 101, 101},
                   {down(0, 0, 0), down(1, 0, 0), up(0, 0.2f, 0.2f), cancel(1, 0.3f, 0.3f), move(0, 1, 1)},
                   {"0 down 0,0", "0 move 0,0 | 1 down 0,0", "0 up 20,20 | 1 move 0,0", "1 cancel 30,30"}},
        InjectCase{"moves_and_ups_of_free_contacts_are_dropped",
                   kTouch,
                   kRight,
                   {move(0, 0.5f, 0.5f), up(1, 0.5f, 0.5f), cancel(2, 0.5f, 0.5f)},
                   {}},
        InjectCase{"contacts_above_4_and_unknown_kinds_are_dropped",
                   kTouch,
                   {0, 0, 101, 101},
                   {down(5, 0, 0), down(0, 0, 0), touch(4, 0, 1, 1), touch(255, 0, 1, 1)},
                   {"0 down 0,0"}},
        InjectCase{"mouse_moves_and_presses_once",
                   kMouse,
                   kRight,
                   {down(0, 1, 0.5f), down(0, 0, 0), move(0, 0.5f, 0), up(0, 0, 1)},
                   {"cursor 3839,540", "left down", "cursor 1920,0", "cursor 2880,0", "cursor 1920,1079",
                    "left up"}},
        InjectCase{"mouse_ignores_other_contacts", kMouse, kRight, {down(1, 0, 0), up(1, 0, 0)}, {}},
        InjectCase{"mouse_cancel_releases_and_an_up_without_press_only_moves",
                   kMouse,
                   {0, 0, 101, 101},
                   {up(0, 0.1f, 0.1f), down(0, 0.2f, 0.2f), cancel(0, 0.3f, 0.3f), touch(9, 0, 0.4f, 0.4f)},
                   {"cursor 10,10", "cursor 20,20", "left down", "cursor 30,30", "left up", "cursor 40,40"}},
        // A device that opened but takes no report was never made: the
        // mouse plays the first touch and every later one.
        InjectCase{"a_device_never_made_gives_way_to_the_mouse_at_the_first_touch",
                   TouchSupport::never_made,
                   kRight,
                   {down(0, 1, 0.5f), move(0, 0, 0), down(1, 0, 0), up(0, 0, 1)},
                   {"refused 0 down 3839,540", "cursor 3839,540", "left down", "cursor 1920,0", "cursor 1920,1079",
                    "left up"}},
        InjectCase{"a_device_never_made_hands_a_second_finger_to_the_mouse_which_drops_it",
                   TouchSupport::never_made,
                   {0, 0, 101, 101},
                   {down(1, 0, 0), down(0, 0.5f, 0.5f)},
                   {"refused 1 down 0,0", "cursor 50,50", "left down"}},
        InjectCase{"a_device_that_took_a_report_stays_when_later_ones_fail",
                   TouchSupport::breaks_later,
                   {0, 0, 101, 101},
                   {down(0, 0.1f, 0.1f), move(0, 0.2f, 0.2f), up(0, 0.3f, 0.3f), down(0, 0, 0)},
                   {"0 down 10,10", "refused 0 move 20,20", "refused 0 up 30,30", "refused 0 down 0,0"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TouchContact, CarriesTheContactAreaOrientationAndPressure) {
  platform::TouchContact c = dokunma::touch_contact(3, dokunma::FLAGS_DOWN, 100, 200);
  EXPECT_EQ(c.id, 3u);
  EXPECT_EQ(c.flags, 0x10006u);
  // The contact area reaches two pixels from the point on each side: 100 gives 98 to 102 and 200
  // gives 198 to 202.
  EXPECT_EQ(c.area, (platform::ContactArea{98, 198, 102, 202}));
  EXPECT_EQ(c.orientation, 90u);
  EXPECT_EQ(c.pressure, 32000u);
  // Down and move share the low bits 0x6, which up and cancel do not have; cancel is up with
  // 0x8000 added.
  EXPECT_EQ((std::array{dokunma::FLAGS_MOVE, dokunma::FLAGS_UP, dokunma::FLAGS_CANCEL}),
            (std::array{0x20006u, 0x40000u, 0x48000u}));
}

// The worker on its own thread, with recording devices and a clock of the test's.
class TouchWorker : public testing::Test {
 protected:
  Sender<TouchEvent> start(bool touch_works) {
    dokunma::TouchOptions options;
    // This wait runs in real time and is short so that the worker looks at the clock often. The
    // clock itself is the test's and stands still between calls to advance, so a slow machine does
    // not cause refreshes by itself.
    options.timing.wait = 2ms;
    options.timing.now = clock.fn();
    options.devices = recording_devices(recording, touch_works);
    return dokunma::start_touch_worker(rect, std::move(options));
  }
  bool saw(const std::string& line) { return recording->saw(line); }

  testing_support::ManualClock clock;
  std::shared_ptr<InputRecording> recording = std::make_shared<InputRecording>();
  // The test changes the rectangle through this handle while the worker is already running.
  ScreenRectHandle rect = std::make_shared<SharedScreenRect>();
};

TEST_F(TouchWorker, ReadsTheMonitorForEveryTouch) {
  auto sender = start(true);
  rect->set({0, 0, 11, 11});
  sender.send(down(0, 1, 1));
  // This has to be seen before the rectangle changes. Otherwise the worker might take up the first
  // touch late and place it on the new monitor.
  ASSERT_TRUE(saw("0 down 10,10"));
  rect->set({100, 200, 11, 11});
  sender.send(move(0, 1, 1));
  EXPECT_TRUE(saw("0 move 110,210"));
}

TEST_F(TouchWorker, RefreshesAHeldContactOnceTheRefreshTimeHasPassed) {
  auto sender = start(true);
  rect->set({0, 0, 11, 11});
  sender.send(down(1, 0.5f, 0.5f));
  ASSERT_TRUE(saw("1 down 5,5"));
  clock.advance(51ms);
  // No event was sent for this move. The worker repeats the held contact at its last place once
  // the clock has passed the refresh time.
  ASSERT_TRUE(saw("1 move 5,5"));
  // Marks where the refresh ended. The clock stands still until the up has been seen, so nothing
  // but the up and the marker may follow from here.
  auto refreshed = recording->lines().size();
  sender.send(up(1, 0.5f, 0.5f));
  ASSERT_TRUE(saw("1 up 5,5"));
  // With nothing held, waits that run out inject nothing, however late it is.
  clock.advance(1s);
  sender.send(move(1, 0, 0));  // a move of a free contact: dropped
  sender.send(down(4, 0, 0));  // a marker behind it
  // The channel keeps its order, so once the marker has landed the move before it has been handled
  // too, and its absence from the list is final.
  ASSERT_TRUE(saw("4 down 0,0"));
  auto calls = recording->lines();
  EXPECT_EQ(std::vector<std::string>(calls.begin() + refreshed, calls.end()),
            (std::vector<std::string>{"1 up 5,5", "4 down 0,0"}));
}

TEST_F(TouchWorker, CancelsHeldContactsWhenTheLastSenderGoes) {
  auto sender = start(true);
  rect->set({0, 0, 11, 11});
  sender.send(down(0, 0, 0));
  sender.send(down(3, 1, 1));
  ASSERT_TRUE(saw("0 move 0,0 | 3 down 10,10"));
  { auto drop = std::move(sender); }
  // Waiting for the last injection first makes sure that the two lines compared below have both
  // been recorded.
  ASSERT_TRUE(saw("3 cancel 10,10"));
  auto calls = recording->lines();
  // Held contacts are cancelled one per injection, lowest first. While 0 is cancelled, 3 is still
  // held and goes along as a move; then 3 is cancelled alone.
  EXPECT_EQ(std::vector<std::string>(calls.end() - 2, calls.end()),
            (std::vector<std::string>{"0 cancel 0,0 | 3 move 10,10", "3 cancel 10,10"}));
}

TEST_F(TouchWorker, LetsGoOfTheMouseButtonWhenTheLastSenderGoes) {
  auto sender = start(false);
  rect->set({0, 0, 11, 11});
  sender.send(down(0, 1, 0));
  ASSERT_TRUE(saw("left down"));
  { auto drop = std::move(sender); }
  // The release comes without a cursor line before it, so the button goes up where the pointer
  // stands.
  ASSERT_TRUE(saw("left up"));
  // The mouse never gets refreshes, however long it is held.
  EXPECT_EQ(recording->lines(), (std::vector<std::string>{"open touch for 5", "cursor 10,0", "left down", "left up"}));
}

}  // namespace
