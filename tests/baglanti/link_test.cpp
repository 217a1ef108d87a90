// The live link against the simulated board over loopback TCP: dispatch,
// concurrent senders, the keep-alive's silence limit and resumption.
#include "baglanti/link.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <thread>

#include "baglanti/link_internal.h"
#include "board.h"
#include "log.h"
#include "platform/thread.h"
#include "secure/messages.h"
#include "support/eventually.h"
#include "support/live_board.h"
#include "support/manual_clock.h"
#include "support/threads.h"

namespace {

using namespace std::chrono_literals;
using baglanti::BoardEvent;
using baglanti::BoardLink;
using baglanti::LinkStatus;
using secure::Bytes;
using testing_support::eventually;

constexpr std::uint8_t kMarker = 0xee;  // a timer notice that ends each dispatched batch

// Each test gets a board, a link already connected to it and the receiving ends for touches and
// file replies. The link's threads run in real time while its time limits follow `clock`, so tests
// wait with eventually() for what the threads do and advance the clock to reach a limit.
class LiveLink : public testing::Test {
 protected:
  void SetUp() override {
    sim::BoardConfig config;
    config.name = "Kimya Lab";
    baglanti::LinkTiming timing;
    // Far shorter than the defaults of 2 s and 1.5 s, so a test that waits for several pings or
    // attempts takes milliseconds.
    timing.keepalive_period = 10ms;
    timing.resume_pause = 10ms;
    // Time for the link moves only when a test advances it; the silence limit and the resume
    // window can then be hit to the nanosecond.
    timing.now = clock.fn();
    // The callback holds its own share of the counter, so the counter lives as long as the
    // callback does, even past the fixture.
    auto live = testing_support::connect_live_board(config, timing, [repaints = repaints] { ++*repaints; });
    ASSERT_TRUE(live) << live.error();
    board = std::move(live->board);
    link = std::move(live->link);
    auto [touch_in, touch_out] = make_channel<baglanti::TouchEvent>();
    baglanti::set_touch_sender(*link, std::move(touch_in));
    touches = std::move(touch_out);
    replies = baglanti::open_file_reply_channel(*link);
  }

  // Closes the link while the board, the clock and the channels still exist, and turns a thread
  // that does not end into a test failure.
  void TearDown() override { EXPECT_TRUE(testing_support::close_and_wait(link)); }

  // A failed ASSERT leaves only this helper; the calling test goes on, with the failure recorded.
  void board_says(std::uint8_t kind, Bytes payload = {}) { ASSERT_TRUE(board->live().send(kind, payload)); }

  // What the board sent before the marker, once the marker has been dispatched.
  std::vector<BoardEvent> events_until_marker() {
    // The marker travels behind all that the board sent earlier on the same connection, so once
    // its event shows up, those messages have been dispatched too, including ones that leave no
    // event.
    board_says(secure::MSG_TIMER_NOTICE, {kMarker});
    // Kept outside the polling, because each take_events empties the queue and the events may come
    // spread over several polls.
    std::vector<BoardEvent> got;
    bool marked = eventually([&] {
      for (auto& event : baglanti::take_events(*link)) {
        // Events behind the marker in the same batch are dropped here, so a test must not have the
        // board send more until this returns.
        if (event == BoardEvent(baglanti::TimerNotice{kMarker})) return true;
        got.push_back(std::move(event));
      }
      return false;
    });
    EXPECT_TRUE(marked);
    return got;
  }

  // Counts from the start of the test, so a wait for something new has to compare with a count
  // taken before.
  std::size_t received(std::uint8_t kind) const {
    std::size_t count = 0;
    for (const auto& message : board->received()) count += message.kind == kind;
    return count;
  }
  // The third payload byte tells a resuming hello from a first one; the size test comes before it
  // so that a short hello is not read past its end.
  std::size_t resume_hellos() const {
    std::size_t count = 0;
    for (const auto& message : board->received())
      count +=
          message.kind == secure::MSG_HELLO && message.payload.size() > 2 && message.payload[2] == secure::kHelloResume;
    return count;
  }
  // Waits until the keep-alive has made at least one whole pass from here.
  void wait_for_keepalive_pass() {
    // Two more pings are needed: the first may belong to a pass that began before the count or
    // before a clock change, the second comes from a later pass.
    auto pings = received(secure::MSG_PING);
    ASSERT_TRUE(eventually([&] { return received(secure::MSG_PING) >= pings + 2; }));
  }
  // True once the reader and keep-alive threads have let go of the link.
  bool threads_ended() const { return link.use_count() == 1; }
  // Compares the kind alone; the status also carries a text.
  bool status_is(LinkStatus::Kind kind) const { return baglanti::link_status(*link).kind == kind; }

  // Captures the log from info upwards, for the tests that check which messages were or were not
  // written.
  logging::ScopedCapture log{logging::Level::info};
  testing_support::ManualClock clock;
  std::shared_ptr<std::atomic<int>> repaints = std::make_shared<std::atomic<int>>(0);
  std::unique_ptr<sim::Board> board;
  std::shared_ptr<BoardLink> link;
  Receiver<baglanti::TouchEvent> touches;
  Receiver<baglanti::FileReply> replies;
};

// ---- dispatch ----

Bytes f32_bytes(float x) {
  // Copies the bits of the float unchanged and writes them little-endian: 0.25f is 0x3e800000 and
  // goes out as 00 00 80 3e.
  std::uint32_t bits;
  std::memcpy(&bits, &x, 4);
  Bytes out;
  secure::put_u32(out, bits);
  return out;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// The expected touch. The coordinates are compared exactly, so use fractions that a float holds
// without rounding, such as 0.25 and 0.75.
struct Touch {
  std::uint8_t kind, contact;
  float x, y;
};

// One board message and all it may cause. Every effect defaults to "nothing happens", and the test
// checks all of them, so a row that names one effect also asserts that the others stay away.
struct DispatchCase {
  const char* name = "";
  std::uint8_t kind = 0;
  Bytes payload = {};
  std::vector<BoardEvent> events = {};
  std::optional<Touch> touch = {};
  std::optional<baglanti::FileReply> reply = {};
  std::optional<std::uint64_t> session_number = {};  // none: unchanged
  bool keyframe = false;
};

// Failures then print the case's name instead of its raw bytes.
void PrintTo(const DispatchCase& c, std::ostream* out) { *out << c.name; }

class Dispatch : public LiveLink, public testing::WithParamInterface<DispatchCase> {};

// Sends one message, waits for the marker behind it and then looks at every place an effect could
// show: events, touches, file replies, session number and keyframe flag.
TEST_P(Dispatch, TurnsEachBoardMessageIntoItsEffect) {
  const auto& want = GetParam();
  std::uint64_t session_before;
  {
    // The link's threads share the session number under this lock. The inner block releases it
    // before the board speaks, so the test does not hold up the thread that stores a new number.
    std::lock_guard guard(link->resume_lock);
    session_before = link->session_number;
  }
  board_says(want.kind, want.payload);
  // Has to come before the checks below: only after the marker is it certain that a missing touch
  // or reply was dropped and is not merely late.
  EXPECT_EQ(events_until_marker(), want.events);

  auto touch = touches.try_recv();
  // An ASSERT, because the block below dereferences the expected touch and must not run when only
  // one side has a value.
  ASSERT_EQ(touch.has_value(), want.touch.has_value());
  if (touch) {
    EXPECT_EQ(touch->kind, want.touch->kind);
    EXPECT_EQ(touch->contact, want.touch->contact);
    EXPECT_EQ(touch->x, want.touch->x);
    EXPECT_EQ(touch->y, want.touch->y);
  }
  // Compares optionals, so for a row without a reply this demands an empty channel.
  EXPECT_EQ(replies.try_recv(), want.reply);
  {
    std::lock_guard guard(link->resume_lock);
    EXPECT_EQ(link->session_number, want.session_number.value_or(session_before));
  }
  EXPECT_EQ(link->keyframe_request.load(), want.keyframe);
}

// Kind, contact and two floats: 1 + 1 + 4 + 4 = 10 bytes, the shortest touch that is accepted.
const Bytes kTouchTen = concat({{1, 2}, f32_bytes(0.25f), f32_bytes(0.75f)});

// Rows come in pairs around a limit where there is one: a payload a byte too short has no effect,
// a longer one is read up to its last field. In file_rejected_with_its_reason, 01 01 00 00 is
// 0x0101 = 257, the next byte is reason 2 and the 9 is ignored. The last three rows are kinds that
// must leave a running link untouched.
INSTANTIATE_TEST_SUITE_P(
    BoardToPc, Dispatch,
    testing::Values(
        DispatchCase{.name = "touch_of_9_bytes_is_dropped",
                     .kind = secure::MSG_TOUCH,
                     .payload = Bytes(kTouchTen.begin(), kTouchTen.end() - 1)},
        DispatchCase{.name = "touch_of_12_bytes_forwards_its_first_10",
                     .kind = secure::MSG_TOUCH,
                     .payload = concat({kTouchTen, {9, 9}}),
                     .touch = Touch{1, 2, 0.25f, 0.75f}},
        DispatchCase{.name = "key_command",
                     .kind = secure::MSG_KEY_COMMAND,
                     .payload = {3, 7},
                     .events = {baglanti::KeyCommand{3}}},
        DispatchCase{.name = "empty_key_command_is_dropped", .kind = secure::MSG_KEY_COMMAND},
        DispatchCase{.name = "keyframe_request", .kind = secure::MSG_KEYFRAME_REQUEST, .keyframe = true},
        DispatchCase{.name = "mirror_closed",
                     .kind = secure::MSG_MIRROR_CLOSED,
                     .payload = {1},
                     .events = {baglanti::MirrorClosed{}}},
        DispatchCase{.name = "image_with_a_name_and_no_data",
                     .kind = secure::MSG_IMAGE,
                     .payload = {0x05, 0x02, 0x00, 0x61, 0x62},
                     .events = {baglanti::Image{"ab", {}}}},
        DispatchCase{.name = "image_shorter_than_its_name_is_dropped",
                     .kind = secure::MSG_IMAGE,
                     .payload = {0x05, 0x02, 0x00, 0x61}},
        DispatchCase{.name = "image_data_and_a_bad_name_byte",
                     .kind = secure::MSG_IMAGE,
                     .payload = {0x00, 0x01, 0x00, 0xff, 1, 2, 3},
                     .events = {baglanti::Image{"\xef\xbf\xbd", {1, 2, 3}}}},
        DispatchCase{.name = "file_accepted_of_4_bytes_has_reason_0",
                     .kind = secure::MSG_FILE_ACCEPTED,
                     .payload = {7, 0, 0, 0},
                     .reply = baglanti::FileReply{7, secure::MSG_FILE_ACCEPTED, 0}},
        DispatchCase{.name = "file_rejected_with_its_reason",
                     .kind = secure::MSG_FILE_REJECTED,
                     .payload = {1, 1, 0, 0, 2, 9},
                     .reply = baglanti::FileReply{257, secure::MSG_FILE_REJECTED, 2}},
        DispatchCase{.name = "file_saved_of_3_bytes_is_dropped", .kind = secure::MSG_FILE_SAVED, .payload = {1, 0, 0}},
        DispatchCase{
            .name = "empty_board_name_is_a_name", .kind = secure::MSG_BOARD_NAME, .events = {baglanti::BoardName{""}}},
        DispatchCase{.name = "session_number",
                     .kind = secure::MSG_SESSION_NUMBER,
                     .payload = {1, 2, 3, 4, 5, 6, 7, 8, 9},
                     .session_number = 0x0807060504030201ull},
        DispatchCase{.name = "session_number_of_7_bytes_is_dropped",
                     .kind = secure::MSG_SESSION_NUMBER,
                     .payload = {1, 2, 3, 4, 5, 6, 7}},
        DispatchCase{.name = "network_length_byte_beyond_the_payload",
                     .kind = secure::MSG_BOARD_NETWORK,
                     .payload = concat({{200}, Bytes(10, 'a')}),
                     .events = {baglanti::BoardNetwork{"aaaaaaaaaa", ""}}},
        DispatchCase{.name = "network_with_an_empty_name",
                     .kind = secure::MSG_BOARD_NETWORK,
                     .payload = {0, 'p', 'w', 'd'},
                     .events = {baglanti::BoardNetwork{"", "pwd"}}},
        DispatchCase{.name = "empty_network_is_dropped", .kind = secure::MSG_BOARD_NETWORK},
        DispatchCase{.name = "timer_notice",
                     .kind = secure::MSG_TIMER_NOTICE,
                     .payload = {1},
                     .events = {baglanti::TimerNotice{1}}},
        DispatchCase{
            .name = "pairing_keys_change_nothing", .kind = secure::MSG_PAIRING_KEYS, .payload = Bytes(64, 0x42)},
        DispatchCase{.name = "reject_changes_nothing", .kind = secure::MSG_REJECT, .payload = {4, 0, 0}},
        DispatchCase{.name = "unknown_kind_changes_nothing", .kind = 200, .payload = {1, 2, 3}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LiveLink, EmptyQueueGivesNoEventsAndEventsAskForARepaint) {
  EXPECT_TRUE(baglanti::take_events(*link).empty());
  int before = *repaints;
  board_says(secure::MSG_MIRROR_CLOSED);
  EXPECT_EQ(events_until_marker().size(), 1u);
  // The closed mirror and the marker ask for one repaint each, hence 2; further requests are
  // allowed, so the check is a lower bound.
  EXPECT_GE(*repaints, before + 2);
}

TEST_F(LiveLink, TouchesStopWhenTheSenderIsRemoved) {
  baglanti::set_touch_sender(*link, std::nullopt);
  board_says(secure::MSG_TOUCH, kTouchTen);
  events_until_marker();
  // Means something only after the marker, when the touch has been through dispatch.
  EXPECT_FALSE(touches.try_recv());
  EXPECT_TRUE(touches.closed());  // the link held the only sender
}

// ---- sending ----

TEST_F(LiveLink, TwoThreadsSendingAtOnceGiveWholeFramesInCounterOrder) {
  constexpr int kEach = 40;
  // Big enough that one frame takes several socket writes.
  auto sender = [&](std::uint8_t tag) {
    for (int i = 0; i < kEach; ++i) {
      Bytes payload(300000, tag);
      // The first byte numbers the message and the rest carries the sender's tag, so the check
      // below can read the sender from byte 1 and spot bytes mixed in from the other thread.
      payload[0] = static_cast<std::uint8_t>(i);
      EXPECT_TRUE(baglanti::send_message(*link, secure::MSG_PRESENTATION, payload));
    }
  };
  std::thread a(sender, 0xa1), b(sender, 0xb2);
  a.join();
  b.join();
  // The board decrypts each frame with the next counter: a torn or reordered
  // frame would end the connection instead.
  ASSERT_TRUE(eventually([&] { return received(secure::MSG_PRESENTATION) == 2 * kEach; }));
  // Next expected number for each sender, starting at 0. The two threads may interleave in any
  // way; only the order within one thread is fixed.
  std::map<std::uint8_t, int> next;
  for (const auto& message : board->received()) {
    if (message.kind != secure::MSG_PRESENTATION) continue;
    std::uint8_t tag = message.payload[1];
    EXPECT_EQ(message.payload, ([&] {
                Bytes want(300000, tag);
                want[0] = static_cast<std::uint8_t>(next[tag]);
                return want;
              }()));
    ++next[tag];
  }
  // A second link would mean that a broken frame had cut the connection and the link had quietly
  // resumed.
  EXPECT_EQ(board->live().links_started(), 1);
}

TEST_F(LiveLink, CloseSaysGoodbyeAndEndsWithoutResuming) {
  // The board stops reading when an answer fails; a ping answered after the
  // close would then hide the goodbye queued behind it.
  board->live().set_silent(true);
  baglanti::close_link(*link);
  EXPECT_EQ(baglanti::link_status(*link), (LinkStatus{LinkStatus::Closed, {}}));
  // Refused from the moment close_link returns, even though the link object still exists.
  EXPECT_FALSE(baglanti::send_message(*link, secure::MSG_PING, {}));
  // The threads have to be gone before the absence of resume hellos below proves anything.
  ASSERT_TRUE(eventually([&] { return threads_ended(); }));
  // The board reads the goodbye on a thread of its own.
  EXPECT_TRUE(eventually([&] { return received(secure::MSG_BYE) == 1; }));
  EXPECT_EQ(resume_hellos(), 0u);
  // This is the message of a dropped connection; a wanted close must not be logged as one.
  EXPECT_FALSE(log.contains("Bağlantı koptu"));
}

TEST_F(LiveLink, WindowMessagesGoOutInOrderAndBeforeALaterSendOfAnotherThread) {
  // Posting only queues the message; another thread of the link writes it.
  for (std::uint8_t i = 0; i < 20; ++i) ASSERT_TRUE(baglanti::post_message(*link, secure::MSG_PRESENTATION, Bytes{i}));
  // Sent by a worker after the posts: it may not overtake them.
  ASSERT_TRUE(baglanti::send_message(*link, secure::MSG_VIDEO_STOP, {}));
  ASSERT_TRUE(eventually([&] { return received(secure::MSG_VIDEO_STOP) == 1; }));
  std::vector<Bytes> order;
  for (const auto& message : board->received())
    if (message.kind == secure::MSG_PRESENTATION || message.kind == secure::MSG_VIDEO_STOP) order.push_back(message.payload);
  // 20 posts and the one stop message. The stop has an empty payload, which tells it apart from
  // the posts.
  ASSERT_EQ(order.size(), 21u);
  for (std::uint8_t i = 0; i < 20; ++i) EXPECT_EQ(order[i], Bytes{i});
  EXPECT_TRUE(order.back().empty()) << "the worker's message comes last";
}

// A worker's write waits on a board that stopped reading; the window's
// posts and the close return at once, and the board gets them, in order and
// the goodbye last, once it reads again.
TEST_F(LiveLink, TheWindowNeverWaitsForAWriteThatIsStuck) {
  board->live().set_stalled(true);
  // Gives the board a frame to read, after which it stops reading; the next line waits until it
  // has.
  ASSERT_TRUE(baglanti::send_message(*link, secure::MSG_PRESENTATION, Bytes{0xff}));
  ASSERT_TRUE(eventually([&] { return board->live().links_stalled() == 1; }));
  std::atomic<bool> stuck_done{false};
  std::thread stuck([&] {
    // The name is how thread_waits_to_write finds this thread.
    platform::set_current_thread_name("takili-yazan");
    // More than the socket buffers hold: it waits for the board, holding the send lock.
    baglanti::send_message(*link, secure::MSG_PRESENTATION, Bytes(32 << 20, 0xaa));
    stuck_done = true;
  });
  // Without this wait the posts could run before the large write holds the send lock, and the test
  // would prove nothing.
  ASSERT_TRUE(eventually([] { return testing_support::thread_waits_to_write("takili-yazan"); }));

  auto t0 = std::chrono::steady_clock::now();
  // Fills the queue exactly. As the next post must fail, a message has to keep its place in the
  // queue while the stuck write holds the lock. The number in the payload wraps at 256, and the
  // check at the end wraps the same way.
  for (std::size_t i = 0; i < baglanti::POSTED_LIMIT; ++i)
    ASSERT_TRUE(baglanti::post_message(*link, secure::MSG_TIMER_STATUS, Bytes{static_cast<std::uint8_t>(i)}));
  EXPECT_FALSE(baglanti::post_message(*link, secure::MSG_TIMER_STATUS, Bytes{0})) << "the queue is full";
  baglanti::close_link(*link);
  // Covers all the posts, the refused one and the close, so none of them may wait for the send
  // lock.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
  EXPECT_FALSE(stuck_done.load()) << "the write was still waiting";
  EXPECT_TRUE(status_is(LinkStatus::Closed));
  EXPECT_FALSE(baglanti::post_message(*link, secure::MSG_PRESENTATION, Bytes{1}));
  EXPECT_FALSE(baglanti::send_message(*link, secure::MSG_PRESENTATION, Bytes{1}));
  EXPECT_FALSE(baglanti::wait_for_goodbyes(50ms)) << "the goodbye waits behind the stuck write";

  // Must come before the join: the stuck thread can finish its write only when the board reads
  // again.
  board->live().set_stalled(false);
  stuck.join();
  EXPECT_TRUE(baglanti::wait_for_goodbyes(30s));
  ASSERT_TRUE(eventually([&] { return received(secure::MSG_BYE) == 1; }));
  std::vector<Bytes> timer;
  // Walks the messages in the order of arrival, so at the goodbye every timer message has to be
  // counted already.
  for (const auto& message : board->received()) {
    if (message.kind == secure::MSG_TIMER_STATUS) timer.push_back(message.payload);
    if (message.kind == secure::MSG_BYE) {
      EXPECT_EQ(timer.size(), baglanti::POSTED_LIMIT) << "the goodbye comes last";
    }
  }
  // Stops the test on a wrong count, since the loop below relies on one entry for each post.
  ASSERT_EQ(timer.size(), baglanti::POSTED_LIMIT);
  for (std::size_t i = 0; i < timer.size(); ++i) EXPECT_EQ(timer[i], Bytes{static_cast<std::uint8_t>(i)});
  EXPECT_TRUE(eventually([&] { return threads_ended(); }));
}

// A worker's send with a cancel flag, stopped where the board's stall finds
// it: it returns at once, the connection stays, and the board, once it reads
// again, gets whole frames only: the stopped message not at all when it had
// not begun, whole when it had.
struct CancelCase {
  const char* name;
  // Where the worker is when it is told to stop: before it does anything, in the queue for the
  // send lock, or with part of its frame already written.
  enum Where { flag_already_set, waiting_for_the_lock, in_its_own_write } where;
  bool heard;  // the stopped message reaches the board
};

void PrintTo(const CancelCase& c, std::ostream* out) { *out << c.name; }

// Joins the live link with the case as parameter, so each case starts on a fresh connection.
class CancelledSend : public LiveLink, public testing::WithParamInterface<CancelCase> {};

TEST_P(CancelledSend, ReturnsAtOnceAndKeepsTheStreamWhole) {
  const auto where = GetParam().where;
  // Set from the start in the first case only; the other two set it once the worker is where they
  // want it.
  std::atomic<bool> cancel{where == CancelCase::flag_already_set};
  // More than the socket buffers hold: a write of it waits for the board.
  Bytes large(32 << 20, 0xaa), mine(where == CancelCase::in_its_own_write ? 32 << 20 : 16, 0xcc);
  std::thread stuck;
  // In the first case the board goes on reading, so nothing but the flag can make the send fail.
  if (where != CancelCase::flag_already_set) {
    board->live().set_stalled(true);
    // No message is sent to bring the stall about, as it would turn up among the presentation
    // messages compared below; a ping of the keep-alive, due every 10 ms, can be the frame the
    // board stops after.
    ASSERT_TRUE(eventually([&] { return board->live().links_stalled() == 1; }));
  }
  // A second thread fills the socket and keeps the send lock, so the worker can get no further
  // than waiting for it.
  if (where == CancelCase::waiting_for_the_lock) {
    stuck = std::thread([&] {
      platform::set_current_thread_name("takili-yazan");
      EXPECT_TRUE(baglanti::send_message(*link, secure::MSG_PRESENTATION, large));
    });
    ASSERT_TRUE(eventually([] { return testing_support::thread_waits_to_write("takili-yazan"); }));
  }

  // Polled while the worker runs, hence atomic; `sent` is a plain bool and is read only after the
  // join.
  std::atomic<bool> returned{false};
  bool sent = true;
  std::thread worker([&] {
    platform::set_current_thread_name("iptalli-yazan");
    sent = baglanti::send_message(*link, secure::MSG_PRESENTATION, mine, &cancel);
    returned = true;
  });
  // The flag may be set only once the worker has reached its place, or the case would turn into
  // the first one. The first case has nothing to wait for.
  if (where == CancelCase::waiting_for_the_lock) {
    ASSERT_TRUE(eventually([&] { return link->send_lock.cancellable_waiters() == 1; }));
  } else if (where == CancelCase::in_its_own_write) {
    ASSERT_TRUE(eventually([] { return testing_support::thread_waits_to_write("iptalli-yazan"); }));
  }
  auto t0 = std::chrono::steady_clock::now();
  cancel = true;
  ASSERT_TRUE(eventually([&] { return returned.load(); }));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s) << "long before the write time-out";
  worker.join();
  // False also where the board later gets the whole message: the caller learns that the send gave
  // way, not that nothing arrived.
  EXPECT_FALSE(sent);
  // Giving way is no failure of the connection, so the link must not start to reconnect.
  EXPECT_TRUE(status_is(LinkStatus::Connected));
  if (where == CancelCase::in_its_own_write) {
    // The next holder of the send lock (the link's writer or the keep-alive) finishes the frame.
    EXPECT_TRUE(eventually([] {
      return testing_support::thread_waits_to_write("tahta-yazma") || testing_support::thread_waits_to_write("ping");
    }));
  }
  // Behind it, in order: a message of the window and one of another worker.
  ASSERT_TRUE(baglanti::post_message(*link, secure::MSG_TIMER_STATUS, Bytes{1}));
  // On a thread of its own, because this send has to wait behind the unfinished frame until the
  // stall is lifted two lines further on.
  std::thread later([&] { EXPECT_TRUE(baglanti::send_message(*link, secure::MSG_TIMER_STATUS, Bytes{2})); });

  board->live().set_stalled(false);
  later.join();
  // Started only in the case that waits for the lock.
  if (stuck.joinable()) stuck.join();
  // Both timer messages were queued last, so when they have arrived, whatever comes before them
  // has too.
  ASSERT_TRUE(eventually([&] { return received(secure::MSG_TIMER_STATUS) == 2; }));
  std::vector<Bytes> heard;
  for (const auto& message : board->received())
    if (message.kind == secure::MSG_PRESENTATION || message.kind == secure::MSG_TIMER_STATUS)
      heard.push_back(message.payload);
  // Expected order: {1}, {2} for the flag already set; the large message, {1}, {2} for the wait on
  // the lock; the worker's own message, {1}, {2} for its own write.
  std::vector<Bytes> want;
  if (where == CancelCase::waiting_for_the_lock) want.push_back(large);
  if (GetParam().heard) want.push_back(mine);
  want.push_back({1});
  want.push_back({2});
  // Equal sizes first, so that the loop stays inside both lists.
  ASSERT_EQ(heard.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_TRUE(heard[i] == want[i]) << "message " << i;
  EXPECT_EQ(board->live().links_started(), 1) << "the connection was cut";
  // The log line of a failed write, which a cancelled one must not leave.
  EXPECT_FALSE(log.contains("Gönderilemedi"));
}

// Only a frame that has begun is heard: dropping its rest would leave the board in the middle of a
// frame.
INSTANTIATE_TEST_SUITE_P(Where, CancelledSend,
                         testing::Values(CancelCase{"flag_already_set", CancelCase::flag_already_set, false},
                                         CancelCase{"waiting_for_the_lock", CancelCase::waiting_for_the_lock, false},
                                         CancelCase{"in_its_own_write", CancelCase::in_its_own_write, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A sender that takes the send lock again at once (the file worker, chunk
// after chunk) lets one that was waiting for it go first: a keep-alive never
// waits behind a whole file.
TEST(SendLock, AWaiterGoesBeforeAHolderThatComesBackAtOnce) {
  baglanti::SendLock lock;
  std::atomic<bool> never{false};
  std::vector<std::string> order;  // under `lock`
  lock.lock();
  std::thread waiter([&] {
    // `never` stays false, so this waits for as long as it takes; using lock_unless makes the
    // thread show up in cancellable_waiters.
    if (!lock.lock_unless(never)) return;
    order.push_back("waiting");
    lock.unlock();
  });
  // The thread must be counted as waiting before the unlock, or taking the lock again would
  // rightly come first.
  ASSERT_TRUE(eventually([&] { return lock.cancellable_waiters() == 1; }));
  // Unlock and lock follow each other with no pause. The test demands that the lock passes to the
  // waiter here, so the second lock has to wait for it.
  lock.unlock();
  lock.lock();
  order.push_back("back at once");
  lock.unlock();
  // After the join nobody else touches `order`, so it can be read without the lock.
  waiter.join();
  EXPECT_EQ(order, (std::vector<std::string>{"waiting", "back at once"}));
}

// ---- keep-alive ----

TEST_F(LiveLink, SilenceOfExactlyTheLimitKeepsTheLinkAndOneNanosecondMoreCutsIt) {
  // The board stays connected but stops answering pings, so silence can build up.
  board->live().set_silent(true);
  events_until_marker();  // every keep-alive answer sent before is in
  // Lands exactly on the limit, which still counts as alive: only more than 15 s of silence cuts
  // the link.
  clock.advance(15s);
  // Lets the keep-alive look at the clock at this time; without it the checks below could pass
  // before any decision was made.
  wait_for_keepalive_pass();
  EXPECT_TRUE(status_is(LinkStatus::Connected));
  EXPECT_EQ(link->reconnect_count.load(), 0u);

  clock.advance(1ns);
  // The count goes up when a resumption has succeeded, so the cut and the new connection are both
  // behind it.
  ASSERT_TRUE(eventually([&] { return link->reconnect_count.load() == 1; }));
  EXPECT_TRUE(log.contains("Tahtadan 15 sn haber yok"));
  EXPECT_TRUE(status_is(LinkStatus::Connected));
}

TEST_F(LiveLink, ABoardThatSpeaksJustInsideTheLimitKeepsTheLink) {
  board->live().set_silent(true);
  events_until_marker();
  // Three rounds of 14 s make 42 s, well over the limit of 15 s. The link can live through them
  // only if each frame from the board starts the silence anew.
  for (int round = 0; round < 3; ++round) {
    clock.advance(14s);
    events_until_marker();  // one board frame, dispatched
    // Gives the keep-alive the chance to cut the link by mistake before the clock moves on.
    wait_for_keepalive_pass();
  }
  EXPECT_EQ(link->reconnect_count.load(), 0u);
  EXPECT_EQ(board->live().links_started(), 1);
  EXPECT_FALSE(log.contains("haber yok"));
}

// ---- resumption ----

TEST_F(LiveLink, ADroppedConnectionIsResumedOnTheSameLink) {
  board->live().refuse_resumes(2, -1);  // the board is busy until told otherwise
  // Removes events of the first connection, so that the comparison after the resumption sees only
  // new ones.
  baglanti::take_events(*link);
  board->drop_connections();
  // Two hellos show that a refusal with code 2 leads to another attempt.
  ASSERT_TRUE(eventually([&] { return resume_hellos() >= 2; }));
  EXPECT_TRUE(status_is(LinkStatus::Reconnecting));
  // Between two connections a message is refused, not kept for later.
  EXPECT_FALSE(baglanti::send_message(*link, secure::MSG_PRESENTATION, Bytes{1}));

  // Lifts the refusal, so the next attempt goes through.
  board->live().refuse_resumes(0, 0);
  ASSERT_TRUE(eventually([&] { return link->reconnect_count.load() == 1; }));
  EXPECT_TRUE(status_is(LinkStatus::Connected));
  EXPECT_TRUE(log.contains("Bağlantı koptu: "));
  EXPECT_TRUE(log.contains("Yeniden bağlandı"));
  // The board gives its name again on the new connection, and it must be the only event.
  EXPECT_EQ(events_until_marker(), (std::vector<BoardEvent>{baglanti::BoardName{"Kimya Lab"}}));
  // The first connection and the resumed one; the refused attempts do not count as links.
  EXPECT_EQ(board->live().links_started(), 2);

  // The new sender starts from counter 0 with the new keys: the board reads it.
  ASSERT_TRUE(baglanti::send_message(*link, secure::MSG_PRESENTATION, Bytes{5}));
  ASSERT_TRUE(eventually([&] { return received(secure::MSG_PRESENTATION) == 1; }));
  // And the board's own messages reach the new reader.
  board_says(secure::MSG_KEY_COMMAND, {2});
  EXPECT_EQ(events_until_marker(), (std::vector<BoardEvent>{baglanti::KeyCommand{2}}));
}

TEST_F(LiveLink, AWriteThatTimesOutCutsTheConnectionAndTheLinkResumes) {
  board->live().set_stalled(true);
  board->live().hold_resumes(true);  // so nothing can resume before the next send is tried
  // The board stops reading after the frame in hand (this one, unless a ping
  // came first).
  ASSERT_TRUE(baglanti::send_message(*link, secure::MSG_PRESENTATION, Bytes{0}));
  // The large write must not start while the board still reads, or it could go through.
  ASSERT_TRUE(eventually([&] { return board->live().links_stalled() == 1; }));
  // Far more than the socket buffers hold: the write runs into its 5 s time-out.
  EXPECT_FALSE(baglanti::send_message(*link, secure::MSG_PRESENTATION, Bytes(32 << 20)));
  // The clock is not advanced in this test, so the time-out passes in real seconds.
  EXPECT_TRUE(log.contains("Gönderilemedi: "));
  // Fails because the connection is already cut; the resumption held back above keeps this from
  // racing with a new connection.
  EXPECT_FALSE(baglanti::send_message(*link, secure::MSG_PRESENTATION, Bytes{1}));
  board->live().hold_resumes(false);
  board->live().set_stalled(false);
  ASSERT_TRUE(eventually([&] { return link->reconnect_count.load() == 1; }));
  EXPECT_TRUE(status_is(LinkStatus::Connected));
  // The message that timed out left its frame unfinished on the old connection; this one goes out
  // on the new one.
  EXPECT_TRUE(baglanti::send_message(*link, secure::MSG_PRESENTATION, Bytes{2}));
}

TEST_F(LiveLink, ABusyBoardIsRetriedWhileFiftyFourWholeSecondsHavePassed) {
  board->live().refuse_resumes(2, -1);
  board->drop_connections();
  // The resumption must have begun before the clock moves, so that its window counts from the time
  // of the drop.
  ASSERT_TRUE(eventually([&] { return resume_hellos() >= 1; }));
  // 54.9 s count as 54 whole seconds, which is still inside the window of 54.
  clock.advance(54900ms);
  // Counted after the advance, and two more are asked for: one hello may already have been on its
  // way, the second was decided at the new time.
  auto hellos = resume_hellos();
  ASSERT_TRUE(eventually([&] { return resume_hellos() >= hellos + 2; }));
  EXPECT_TRUE(status_is(LinkStatus::Reconnecting));

  // Now 55 s have passed, 55 is more than 54, and the link gives up.
  clock.advance(100ms);
  ASSERT_TRUE(eventually([&] { return !status_is(LinkStatus::Reconnecting); }));
  EXPECT_EQ(baglanti::link_status(*link), (LinkStatus{LinkStatus::Lost, "Tahtayla bağlantı koptu."}));
  EXPECT_EQ(link->reconnect_count.load(), 0u);
}

TEST_F(LiveLink, ARefusalWithAnotherCodeEndsTheLinkAtOnce) {
  // Code 2 is the busy board that is tried again; 4 stands for a refusal that more attempts cannot
  // change.
  board->live().refuse_resumes(4);
  board->drop_connections();
  ASSERT_TRUE(eventually([&] { return status_is(LinkStatus::Lost); }));
  EXPECT_EQ(baglanti::link_status(*link).text, "Tahtayla bağlantı koptu.");
  // One hello only: the refusal itself ends the link, without the resume window running out.
  EXPECT_EQ(resume_hellos(), 1u);
  EXPECT_TRUE(log.contains("Yeniden bağlanılamadı: 4"));

  // The keep-alive ends too, and nothing tries again.
  ASSERT_TRUE(eventually([&] { return threads_ended(); }));
  // Asked again after the threads have ended, when no one is left to send another hello.
  EXPECT_EQ(resume_hellos(), 1u);
  EXPECT_TRUE(status_is(LinkStatus::Lost));
}

TEST_F(LiveLink, CloseDuringAResumptionStaysClosedAndStartsNoReader) {
  board->live().refuse_resumes(2, -1);
  board->drop_connections();
  // Makes sure that the close falls into a running resumption and not before it.
  ASSERT_TRUE(eventually([&] { return resume_hellos() >= 1; }));
  baglanti::close_link(*link);
  board->live().refuse_resumes(0, 0);  // a last attempt would now succeed

  // The resuming thread has to notice the close and end, although the board would now accept it.
  ASSERT_TRUE(eventually([&] { return threads_ended(); }));
  EXPECT_TRUE(status_is(LinkStatus::Closed));
  // An attempt already under way may still get through; its link is dropped.
  EXPECT_TRUE(eventually([&] { return !board->live().send(secure::MSG_TIMER_NOTICE, Bytes{kMarker}); }));
  // Even an attempt that got through must not be reported as a new connection.
  EXPECT_FALSE(log.contains("Yeniden bağlandı"));
}

TEST_F(LiveLink, AResumptionThatSucceedsJustAfterTheCloseIsCutAtOnce) {
  board->live().hold_resumes(true);
  board->drop_connections();
  // The PC's attempt has reached the board and waits for its answer, the last moment at which a
  // close can still overtake it.
  ASSERT_TRUE(eventually([&] { return board->live().resumes_held() == 1; }));
  // The order matters: closed first, answered after, so the handshake succeeds on a link that is
  // already closed.
  baglanti::close_link(*link);
  board->live().hold_resumes(false);  // the handshake in hand now completes

  // Confirms that the late handshake did complete; otherwise the next check could pass with no new
  // connection at all.
  ASSERT_TRUE(eventually([&] { return board->live().links_started() == 2; }));
  // The board must not count the new connection as a live session: the PC
  // ends it at once, although the test still holds the link.
  EXPECT_TRUE(eventually([&] { return board->live().links_open() == 0; }));
  ASSERT_TRUE(eventually([&] { return threads_ended(); }));
  EXPECT_TRUE(status_is(LinkStatus::Closed));
  // The late connection never became the link's own, so it is not counted.
  EXPECT_EQ(link->reconnect_count.load(), 0u);
  EXPECT_FALSE(baglanti::send_message(*link, secure::MSG_PING, {}));
  EXPECT_FALSE(log.contains("Yeniden bağlandı"));
}

TEST_F(LiveLink, FileRepliesThatNobodyTakesKeepOnlyTheNewest) {
  // Four times what the channel holds, so the oldest three quarters must give way.
  const std::uint32_t sent = baglanti::FILE_REPLY_QUEUE * 4;
  for (std::uint32_t id = 1; id <= sent; ++id) {
    Bytes payload;
    secure::put_u32(payload, id);
    board_says(secure::MSG_FILE_SAVED, payload);
  }
  // All replies were sent before the marker, so the channel has its final content when this
  // returns.
  events_until_marker();
  std::vector<std::uint32_t> kept;
  while (auto reply = replies.try_recv()) kept.push_back(reply->transfer_id);
  ASSERT_EQ(kept.size(), baglanti::FILE_REPLY_QUEUE);
  // If the queue held 16, ids 1 to 64 would be sent and 49 to 64 kept: 64 - 16 + 1 = 49. Old
  // replies make room, so the reader thread does not wait for a slow taker.
  EXPECT_EQ(kept.front(), sent - baglanti::FILE_REPLY_QUEUE + 1);
  EXPECT_EQ(kept.back(), sent);
}

// The fixture shortens the keep-alive period and the resume pause but leaves the silence limit and
// the resume window alone, so the tests above depend on the 15 s and 54 s checked here.
TEST(LinkTiming, DefaultsAreTheProgramsRhythm) {
  baglanti::LinkTiming timing;
  EXPECT_EQ(timing.keepalive_period, 2s);
  EXPECT_EQ(timing.silence_limit, 15s);
  EXPECT_EQ(timing.resume_window, 54s);
  EXPECT_EQ(timing.resume_pause, 1500ms);
}

TEST(LinkTiming, WholeSecondsCutFractionsOff) {
  // Cutting off instead of rounding is what keeps the resume window open until a full 55 s have
  // passed.
  EXPECT_EQ(baglanti::whole_seconds(54999ms), 54);
  EXPECT_EQ(baglanti::whole_seconds(55s), 55);
}

}  // namespace
