// The mirroring worker over a screen of the test's own, a link that keeps
// what it is sent and a clock that moves only when the screen waits; the
// encoder is OpenH264, fetched through the provisioning seam.
#include "ekran/mirroring.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "donanim/donanim.h"
#include "ekran/mirroring_internal.h"
#include "log.h"
#include "secure/messages.h"
#include "support/eventually.h"
#include "support/fake_screen.h"
#include "support/h264.h"
#include "support/manual_clock.h"
#include "support/recording_link.h"
#include "support/served_codec.h"

// GoogleTest finds PrintTo by argument-dependent lookup, so it stands at the scope of
// MirroringStatus and not in the unnamed namespace below. With it, a failed status comparison
// shows the kind and the text instead of GoogleTest's fallback output.
void PrintTo(const MirroringStatus& status, std::ostream* out) { *out << status.kind << " \"" << status.text << '"'; }

namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;
using testing_support::eventually;
using testing_support::SentMessage;
using Bytes = std::vector<std::uint8_t>;

// ---- the pure parts ----

struct SizeCase {
  // Doubles as the suffix of the generated test name, so it keeps to letters, digits and
  // underscores and must be unique within its table. The other case tables here follow the same
  // rule.
  const char* name;
  std::uint32_t w, h;
  OutputSize want;
};

class OutputSizes : public testing::TestWithParam<SizeCase> {};

// A picture larger than the box shrinks by the tighter of the two ratios and keeps its shape:
// 3440x1440 is limited by its width, 1440 * 1920 / 3440 is 803.7, and the height becomes 804. A
// picture that fits is not enlarged, but odd sides lose a pixel (1365x767 gives 1364x766), and a
// side does not fall below 2.
TEST_P(OutputSizes, FitInto1920x1080WithEvenSides) {
  EXPECT_EQ(mirror_output_size(GetParam().w, GetParam().h), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(Examples, OutputSizes,
                         testing::Values(SizeCase{"uhd", 3840, 2160, {1920, 1080}},
                                         SizeCase{"qhd", 2560, 1440, {1920, 1080}},
                                         SizeCase{"wide_1080", 2560, 1080, {1920, 810}},
                                         SizeCase{"ultra_wide", 3440, 1440, {1920, 804}},
                                         SizeCase{"wuxga", 1920, 1200, {1728, 1080}},
                                         SizeCase{"portrait", 1080, 1920, {608, 1080}},
                                         SizeCase{"laptop_unscaled", 1366, 768, {1366, 768}},
                                         SizeCase{"odd_sides", 1365, 767, {1364, 766}},
                                         SizeCase{"one_pixel", 1, 1, {2, 2}}),
                         [](const auto& info) { return std::string(info.param.name); });

struct WaitCase {
  const char* name;
  // Time since the last encode; nullopt means that nothing has been encoded yet.
  std::optional<std::chrono::nanoseconds> since;
  std::uint32_t want;
};

class CaptureWaits : public testing::TestWithParam<WaitCase> {};

// The wait is what remains of the frame period of about 33.3 ms, cut to whole milliseconds and
// kept at 5 or more. With 10 ms gone, 23.3 ms remain and the result is 23; with 40 ms gone nothing
// remains, so the floor of 5 applies, as it does before the first encode.
TEST_P(CaptureWaits, EndAboutWhenTheNextPictureMayBeEncoded) {
  EXPECT_EQ(capture_wait_ms(GetParam().since, MirroringTiming{}), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, CaptureWaits,
    testing::Values(WaitCase{"before_any_encode", std::nullopt, 5}, WaitCase{"right_after_an_encode", 0ns, 33},
                    WaitCase{"rest_rounded_down", 10'000'000ns, 23},
                    WaitCase{"rest_of_just_over_5ms", 28'333'334ns, 5},
                    WaitCase{"rest_of_exactly_5ms", 28'333'335ns, 5}, WaitCase{"period_over", 40'000'000ns, 5}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(VideoPayloads, AreLaidOutByteForByte) {
  // Integers are little-endian: 1920 is 0x0780 and goes out as 80 07 00 00, and 1080 is 0x0438 and
  // goes out as 38 04 00 00.
  EXPECT_EQ(video_format_payload(1920, 1080), (Bytes{0x80, 0x07, 0x00, 0x00,  // width
                                                     0x38, 0x04, 0x00, 0x00,  // height
                                                     0x00, 0x00}));
  // The number has eight different bytes, so a wrong byte order or a dropped byte shows. The state
  // takes one byte in front of it, nine bytes in total.
  EXPECT_EQ(video_state_payload(MIRROR_PAUSED, 0x0102030405060708),
            (Bytes{0x02, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}));
  Bytes packet;
  // The header is nine bytes: a flag byte, 3 for a key frame and 0 otherwise, then the time in
  // microseconds as a little-endian 64-bit number. 1,000,001 is 0x0F4241, hence 41 42 0f. The
  // encoded stream follows unchanged.
  video_packet_payload({{0x00, 0x00, 0x01, 0x65}, true}, 1'000'001, packet);
  EXPECT_EQ(packet, (Bytes{0x03, 0x41, 0x42, 0x0f, 0x00, 0x00, 0x00, 0x00, 0x00,  // key, 1,000,001 µs
                           0x00, 0x00, 0x01, 0x65}));
  // The same buffer is passed again on purpose: it holds 13 bytes from the call before, and the
  // result must be exactly the new 10, so the function replaces the contents and does not append.
  video_packet_payload({{0xaa}, false}, 0, packet);
  EXPECT_EQ(packet, (Bytes{0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0xaa}));
}

TEST(MirrorClockTest, CountsWholeMicrosecondsSinceItsStart) {
  testing_support::ManualClock clock;
  MirrorClock mirror(clock.fn());
  // 1,000,999 ns is 1000.999 µs; the fraction is cut off, so the answer is 1000 and not 1001.
  clock.advance(1'000'999ns);
  EXPECT_EQ(mirror.micros(), 1000u);
}

// ---- the worker ----

bool is_packet(const SentMessage& m) { return m.kind == secure::MSG_VIDEO_PACKET; }
// The flag byte tells a key frame. The kind is tested first, because other messages may have an
// empty payload, as MSG_VIDEO_STOP does, and at(0) would throw on them.
bool is_key(const SentMessage& m) { return is_packet(m) && m.payload.at(0) == 3; }
std::uint64_t micros_of(const SentMessage& m) { return secure::get_u64(m.payload.data() + 1); }
// A view into the message's own payload behind the nine header bytes, so the message must outlive
// it. A temporary list such as packets()[1] lasts just to the end of the full expression that uses
// it.
std::span<const std::uint8_t> stream_of(const SentMessage& m) { return std::span(m.payload).subspan(9); }

class MirroringWorker : public testing::Test {
 protected:
  // Small, even and inside 1920x1080, so the output has the same size as the screen and the tests
  // can compare against 64x48 directly.
  static constexpr std::uint32_t width = 64, height = 48;

  // Settings such as gone_grace and codec_source are read here, so a test changes them before it
  // calls start. Pass false to leave the codec uninstalled, which makes the worker fetch it.
  void start(bool install_codec = true) {
    if (install_codec) codec.install();
    MirroringOptions options;
    options.now = clock.fn();
    options.codec = codec_source ? *codec_source : codec.source();
    options.open_screen = screen.opener();
    options.timing.access_lost_pause = 1ms;
    options.timing.monitor_gone_grace = gone_grace;
    // The repaint callback captures the fixture and the worker uses the screen, the link and the
    // clock, so all of these must exist before this call and outlast the handle.
    handle.emplace(start_mirroring_worker(recording.link, monitor, rect, [this] { ++repaints; }, options));
  }
  void TearDown() override {
    // The screen is released first: a test may end while the worker is held in an acquire, and the
    // worker has to get out of there before dropping the handle can bring it to an end.
    screen.release();
    handle.reset();
  }

  std::vector<SentMessage> sent() const { return recording.log->messages(); }
  // Everything sent, once the MSG_VIDEO_STOP that the worker posts at its end is out.
  std::vector<SentMessage> sent_through_stop() const {
    // Waits for the stop message to be recorded before copying the log. A status that already
    // reads as ended is not taken as proof that the message is out.
    EXPECT_TRUE(recording.log->wait_for([](const auto& all) {
      return std::any_of(all.begin(), all.end(), [](const auto& m) { return m.kind == secure::MSG_VIDEO_STOP; });
    }));
    return sent();
  }
  std::vector<std::uint8_t> kinds_through_stop() const {
    std::vector<std::uint8_t> kinds;
    for (const auto& m : sent_through_stop()) kinds.push_back(m.kind);
    return kinds;
  }
  std::vector<SentMessage> packets() const {
    std::vector<SentMessage> out;
    for (auto& m : sent())
      if (is_packet(m)) out.push_back(m);
    return out;
  }
  std::size_t packet_count() const { return packets().size(); }
  // For a worker that runs freely; it waits until the log holds at least `count` packets. Tests
  // that hold the screen use step_to_packets instead, since a held worker would not get there by
  // itself.
  bool wait_for_packets(std::size_t count) {
    return recording.log->wait_for([&](const auto& all) {
      return static_cast<std::size_t>(std::count_if(all.begin(), all.end(), is_packet)) >= count;
    });
  }
  // Lets the held worker through acquires until `count` packets were sent.
  bool step_to_packets(std::size_t count, int most_steps = 20) {
    // The count is checked before each single step, so stepping ends with the acquire that brought
    // the wanted packet, and the last messages in the log are the ones around it. The limit keeps
    // a worker that sends nothing from looping here for good.
    for (int i = 0; i < most_steps && packet_count() < count; ++i)
      if (!screen.step()) return false;
    return packet_count() >= count;
  }
  MirroringStatus status() const { return mirroring_status(*handle); }
  // Accepts both ways of ending, so a test that expects Failed but gets Stopped goes on to a
  // readable status comparison instead of running into a time-out.
  bool wait_until_ended() {
    return eventually([&] {
      auto kind = status().kind;
      return kind == MirroringStatus::Stopped || kind == MirroringStatus::Failed;
    });
  }
  // The manual clock's time, not real time; the worker moves it on through the screen's waits,
  // which lets tests run through seconds of mirroring quickly.
  std::chrono::steady_clock::time_point now() const { return clock.fn()(); }
  std::size_t log_lines_with(std::string_view text) const {
    auto lines = log.lines();
    return static_cast<std::size_t>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != l.npos; }));
  }
  std::atomic<bool>& keyframe_request() { return recording.link->keyframe_request; }

  logging::ScopedCapture log;
  // The graphics card is refused before any self-test: OpenH264 encodes.
  testing_support::ScopedEnv cpu_only{ENCODER_VARIABLE, ENCODER_VARIABLE_CPU};
  // The screen and the recording link below are initialised from this clock, so it must stay
  // declared before them.
  testing_support::ManualClock clock;
  testing_support::ServedCodec codec;
  // Replaces the served codec's own source when set, for tests that need other time-outs.
  std::optional<CodecSource> codec_source;
  testing_support::FakeScreen screen{clock, width, height};
  testing_support::RecordingLink recording = testing_support::make_recording_link(clock.fn());
  // The position 10, 20 is not zero, so a touch rectangle that ignored the monitor's place would
  // be noticed.
  MonitorInfo monitor{"Ekran 1", 10, 20, static_cast<std::int32_t>(width), static_cast<std::int32_t>(height), 0, 0,
                      false, {}};
  ScreenRectHandle rect = std::make_shared<SharedScreenRect>();
  // Twenty milliseconds make the tests that wait for the end short. A test that needs the worker
  // to survive an absence raises it before start.
  std::chrono::milliseconds gone_grace = 20ms;
  std::atomic<int> repaints{0};
  // Declared last and therefore destroyed first, while the callback's counter, the link and the
  // screen still exist.
  std::optional<MirroringHandle> handle;
};

TEST_F(MirroringWorker, SendsTheFormatThenAKeyFrameAndStopLast) {
  start();
  ASSERT_TRUE(wait_for_packets(1));
  EXPECT_EQ(status(), (MirroringStatus{MirroringStatus::Running, ""}));
  EXPECT_EQ(mirroring_encoder_name(*handle), "İşlemci (OpenH264)");
  EXPECT_EQ(rect->get(), (ScreenRect{10, 20, 64, 48}));
  EXPECT_TRUE(log.contains(
      "INFO zerlavo_vedovizi::ekran: Ekran kartıyla kodlanamıyor, işlemciyle kodlanacak: ZERLAVO_KODLAYICI ayarı"));
  EXPECT_TRUE(log.contains("INFO zerlavo_vedovizi::ekran: Yansıtma: Ekran 1 64x48 -> 64x48, İşlemci (OpenH264)"));

  // The status is read straight after this call without polling, so the test also checks that
  // stopping returns only once the worker has reached its final state.
  stop_mirroring_worker(*handle);
  EXPECT_EQ(status(), (MirroringStatus{MirroringStatus::Stopped, ""}));
  auto all = sent_through_stop();
  ASSERT_EQ(all.size(), 3u);  // a still screen: one picture only
  EXPECT_EQ(all[0].kind, secure::MSG_VIDEO_FORMAT);
  EXPECT_EQ(all[0].payload, video_format_payload(width, height));
  EXPECT_TRUE(is_key(all[1]));
  // H.264 NAL types 7, 8 and 5 are the sequence parameters, the picture parameters and an IDR
  // slice. With all three in the first packet, a decoder can start from it alone.
  EXPECT_THAT(testing_support::nal_types(stream_of(all[1])), testing::IsSupersetOf({7, 8, 5}));
  EXPECT_EQ(all[2].kind, secure::MSG_VIDEO_STOP);
  EXPECT_TRUE(all[2].payload.empty());
  EXPECT_GE(repaints.load(), 2);  // running, then stopped
  // This line belongs to ends with an error; a requested stop must not log it.
  EXPECT_FALSE(log.contains("Yansıtma durdu"));
}

TEST_F(MirroringWorker, EncodesAMovingScreenAtMostOnceAFramePeriod) {
  screen.set_moving(true);
  start();
  // Runs for two seconds of the manual clock, which leaves a full first second to count in and a
  // later packet that is no longer the opening key frame.
  ASSERT_TRUE(recording.log->wait_for(
      [](const auto& all) { return !all.empty() && is_packet(all.back()) && micros_of(all.back()) >= 2'000'000; }));
  screen.set_moving(false);
  auto moving = packets();
  for (std::size_t i = 1; i < moving.size(); ++i)
    EXPECT_GE(micros_of(moving[i]) - micros_of(moving[i - 1]), 33'333u) << "packet " << i;
  // About 30 a second, never more.
  auto in_first_second = std::count_if(moving.begin(), moving.end(), [](auto& m) { return micros_of(m) < 1'000'000; });
  // With 33,333 µs or more between packets, at most 30 fit before 1,000,000 µs when the first goes
  // out near zero. The lower bound leaves room for polling steps that make some gaps a little
  // longer.
  EXPECT_GE(in_first_second, 25);
  EXPECT_LE(in_first_second, 30);
  EXPECT_TRUE(is_key(moving.front()));
  EXPECT_FALSE(is_key(moving.back()));

  // Still again: the change in hand goes out, then nothing.
  auto settled = now() + 100ms;
  // 100 ms is about three frame periods, enough for the last change to be encoded before the count
  // is taken. The five seconds after it must then add nothing.
  ASSERT_TRUE(eventually([&] { return now() > settled; }));
  auto count = packet_count();
  auto later = now() + 5s;
  ASSERT_TRUE(eventually([&] { return now() > later; }));
  EXPECT_EQ(packet_count(), count);
}

TEST_F(MirroringWorker, EncodesAStillScreenOnceAtStart) {
  start();
  // Ten seconds on the manual clock: a worker that encoded by time and not by change would have
  // sent hundreds of packets by then.
  auto later = now() + 10s;
  ASSERT_TRUE(eventually([&] { return now() > later; }));
  auto all = packets();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_TRUE(is_key(all[0]));
  EXPECT_GT(screen.acquires(), 100);  // it kept looking
}

TEST_F(MirroringWorker, AnswersAKeyFrameRequestOnceThePeriodIsOver) {
  // Holding the screen makes the worker advance by counted acquires, so the request can be placed
  // right after an encode and the pass that takes it can be looked at on its own.
  screen.hold();
  start();
  ASSERT_TRUE(step_to_packets(1));
  keyframe_request() = true;  // just after an encode, on a still screen
  ASSERT_TRUE(screen.step());
  EXPECT_FALSE(keyframe_request().load());  // taken, and remembered while the period runs
  EXPECT_EQ(packet_count(), 1u);
  ASSERT_TRUE(step_to_packets(2));
  auto all = packets();
  EXPECT_TRUE(is_key(all[1]));
  EXPECT_GE(micros_of(all[1]) - micros_of(all[0]), 33'333u);
  // Five more acquires on the still screen bring no further packet, so one request yields one key
  // frame.
  ASSERT_TRUE(screen.step(5));
  EXPECT_EQ(packet_count(), 2u);
}

TEST_F(MirroringWorker, SendsNothingWhilePausedAndAKeyFrameAfterResuming) {
  screen.hold();
  start();
  ASSERT_TRUE(step_to_packets(1));
  handle->set_state(MIRROR_PAUSED);
  ASSERT_TRUE(screen.step(2));
  auto all = sent();
  // The state message is the last one in the log, so no packet slipped out after the pause was
  // announced.
  ASSERT_EQ(all.back().kind, secure::MSG_VIDEO_STATE);
  EXPECT_EQ(all.back().payload.size(), 9u);
  EXPECT_EQ(all.back().payload[0], MIRROR_PAUSED);

  // Both reasons to encode, a changing picture and a key frame request, are present during the
  // pause; neither may produce a packet.
  screen.set_moving(true);
  keyframe_request() = true;
  int acquires = screen.acquires();
  ASSERT_TRUE(screen.step(10));
  EXPECT_EQ(screen.acquires(), acquires + 10);  // frames are still taken
  EXPECT_EQ(packet_count(), 1u);
  EXPECT_TRUE(keyframe_request().load());  // a request waits for the resume

  // Stepping ends at the second packet, so the last two messages must be the live state and the
  // key frame. That key frame also answers the request left from the pause, which is why the flag
  // is clear afterwards.
  handle->set_state(MIRROR_LIVE);
  ASSERT_TRUE(step_to_packets(2));
  all = sent();
  ASSERT_GE(all.size(), 2u);
  const auto& resumed = all[all.size() - 2];  // the key frame comes right after it
  EXPECT_EQ(resumed.kind, secure::MSG_VIDEO_STATE);
  EXPECT_EQ(resumed.payload.at(0), MIRROR_LIVE);
  EXPECT_TRUE(is_key(all.back()));
  EXPECT_FALSE(keyframe_request().load());
}

TEST_F(MirroringWorker, StartsTheStreamOverWithAFreshEncoderWhenTheLinkResumes) {
  screen.hold();
  start();
  ASSERT_TRUE(step_to_packets(1));
  keyframe_request() = true;
  ASSERT_TRUE(step_to_packets(2));
  // The IDR number counts up within one encoder: 2 here, and 1 again after the resumption. This is
  // how the test tells a fresh encoder from the old one being asked for another key frame.
  EXPECT_EQ(testing_support::idr_pic_id(stream_of(packets()[1])), 2u);  // the same encoder's second IDR

  // A resumption and a pause seen by one pass, in the pass's order.
  std::size_t before = sent().size();
  // The worker is held while both changes are made, so it meets them together. Exactly two
  // messages must follow: the format, which opens the stream anew, and then the pause, which
  // applies to that new stream.
  handle->set_state(MIRROR_PAUSED);
  recording.link->reconnect_count += 1;
  ASSERT_TRUE(screen.step(2));
  auto all = sent();
  ASSERT_EQ(all.size(), before + 2);
  EXPECT_EQ(all[before].kind, secure::MSG_VIDEO_FORMAT);
  EXPECT_EQ(all[before].payload, video_format_payload(width, height));
  EXPECT_EQ(all[before + 1].kind, secure::MSG_VIDEO_STATE);
  EXPECT_EQ(all[before + 1].payload[0], MIRROR_PAUSED);

  handle->set_state(MIRROR_LIVE);
  ASSERT_TRUE(step_to_packets(3));
  auto key = packets().back();
  EXPECT_TRUE(is_key(key));
  EXPECT_EQ(testing_support::idr_pic_id(stream_of(key)), 1u);  // a fresh encoder's first
}

struct EndCase {
  const char* name;
  baglanti::LinkStatus::Kind status;
};

class LinkEnds : public MirroringWorker, public testing::WithParamInterface<EndCase> {};

// The link's end and a higher reconnect count are both set while the worker is held. Were the
// count looked at first, a second format message would stand before the stop, and the list of
// kinds below would not match.
TEST_P(LinkEnds, StopsTheWorkerBeforeAResumptionIsLookedAt) {
  screen.hold();
  start();
  ASSERT_TRUE(step_to_packets(1));
  testing_support::set_link_status(*recording.link, {GetParam().status, ""});
  recording.link->reconnect_count += 1;
  screen.release();
  ASSERT_TRUE(wait_until_ended());
  // The end of the link counts as an ordinary stop and not as a failure, so the text is empty and
  // no warning is logged.
  EXPECT_EQ(status(), (MirroringStatus{MirroringStatus::Stopped, ""}));
  EXPECT_THAT(kinds_through_stop(),
              ElementsAre(secure::MSG_VIDEO_FORMAT, secure::MSG_VIDEO_PACKET, secure::MSG_VIDEO_STOP));
  EXPECT_FALSE(log.contains("Yansıtma durdu"));
}

INSTANTIATE_TEST_SUITE_P(Kinds, LinkEnds,
                         testing::Values(EndCase{"lost", baglanti::LinkStatus::Lost},
                                         EndCase{"closed", baglanti::LinkStatus::Closed}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MirroringWorker, ReopensALostCaptureAndEndsWhenItsSizeChanged) {
  screen.hold();
  start();
  ASSERT_TRUE(step_to_packets(1));
  screen.lose_access();
  screen.fail_opens(1, "henüz yok");  // the first reopen fails: tried again, no error
  ASSERT_TRUE(step_to_packets(2));
  // One open at the start, one that fails and one that succeeds make three.
  EXPECT_EQ(screen.opens(), 3);
  EXPECT_EQ(status().kind, MirroringStatus::Running);

  // The stream was announced as 64x48 and the reopened screen is 128x48. The worker ends with a
  // notice instead of continuing the stream at another size.
  screen.set_size(width * 2, height);
  screen.lose_access();
  screen.release();
  ASSERT_TRUE(wait_until_ended());
  EXPECT_EQ(status(), (MirroringStatus{MirroringStatus::Failed, "Ekran çözünürlüğü değişti; yansıtmayı yeniden başlatın."}));
  EXPECT_TRUE(log.contains(
      "WARN zerlavo_vedovizi::ekran: Yansıtma durdu: Ekran çözünürlüğü değişti; yansıtmayı yeniden başlatın."));
  EXPECT_EQ(sent_through_stop().back().kind, secure::MSG_VIDEO_STOP);
}

// A monitor that went from the desktop ends the mirroring once it has been
// missing for the grace, with the notice's text.
TEST_F(MirroringWorker, EndsWhenItsMonitorIsGone) {
  start();
  ASSERT_TRUE(wait_for_packets(1));
  screen.set_removed(true);
  // Losing access makes the worker reopen the capture, and it is there that the missing monitor is
  // noticed.
  screen.lose_access();
  ASSERT_TRUE(wait_until_ended());
  EXPECT_EQ(status(), (MirroringStatus{MirroringStatus::Failed, "Yansıtılan ekran çıkarıldı."}));
  EXPECT_TRUE(log.contains("WARN zerlavo_vedovizi::ekran: Yansıtma durdu: Yansıtılan ekran çıkarıldı."));
  EXPECT_EQ(sent_through_stop().back().kind, secure::MSG_VIDEO_STOP);
  EXPECT_GE(screen.opens(), 2);
}

// Missing for a moment (a display that blinks off, a change made in steps):
// the stream goes on once it is back.
TEST_F(MirroringWorker, OutlastsAMonitorMissingForAMoment) {
  // A minute, far longer than the test runs, so the grace cannot run out while the monitor is
  // away. It has to be set before start, which copies it into the options.
  gone_grace = 1min;
  screen.hold();
  start();
  ASSERT_TRUE(step_to_packets(1));
  screen.set_removed(true);
  screen.lose_access();
  ASSERT_TRUE(screen.step(3));
  // One open at the start and one for each of the three steps make four.
  EXPECT_EQ(screen.opens(), 4) << "looked for after each lost acquire";
  screen.set_removed(false);
  ASSERT_TRUE(step_to_packets(2));
  EXPECT_EQ(status().kind, MirroringStatus::Running);
  EXPECT_FALSE(log.contains("Yansıtma durdu"));
}

// A monitor that cannot be opened again, or whose picture cannot be read,
// longer than the grace ends the mirroring as a removed one does. The log
// tells the first failure and the end, not every try.
struct UnreadableCase {
  const char* name;
  void (*arrange)(testing_support::FakeScreen&);
  // Points to the counter that shows the retries of the case, opens or reads, so one test body can
  // serve both kinds of failure.
  int (testing_support::FakeScreen::*tries)() const;
  const char* first_line;
};

class UnreadableMonitor : public MirroringWorker, public testing::WithParamInterface<UnreadableCase> {};

TEST_P(UnreadableMonitor, EndsTheMirroringAfterTheGrace) {
  start();
  ASSERT_TRUE(wait_for_packets(1));
  // The count is taken before the failure is arranged, so the opens or reads of the healthy start
  // do not pass for retries.
  const int tries = (screen.*GetParam().tries)();
  GetParam().arrange(screen);
  ASSERT_TRUE(wait_until_ended());
  EXPECT_EQ(status(), (MirroringStatus{MirroringStatus::Failed, "Yansıtılan ekranın görüntüsü alınamıyor."}));
  EXPECT_EQ(sent_through_stop().back().kind, secure::MSG_VIDEO_STOP);
  EXPECT_GE((screen.*GetParam().tries)(), tries + 2) << "tried again";
  EXPECT_TRUE(log.contains(GetParam().first_line));
  EXPECT_EQ(log_lines_with("Ekran okunamadı"), 1u);
  EXPECT_TRUE(
      log.contains("WARN zerlavo_vedovizi::ekran: Yansıtma durdu: Yansıtılan ekranın görüntüsü alınamıyor."));
  EXPECT_EQ(log_lines_with("Yansıtma durdu"), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, UnreadableMonitor,
    testing::Values(UnreadableCase{"reopen_keeps_failing",
                                   [](testing_support::FakeScreen& screen) {
                                     // A million failures cannot be used up within the 20 ms grace
                                     // when the worker pauses 1 ms after a lost access, so no
                                     // reopen succeeds before the end.
                                     screen.fail_opens(1'000'000, "ekran alanı masaüstünün dışında");
                                     screen.lose_access();
                                   },
                                   &testing_support::FakeScreen::opens,
                                   "WARN zerlavo_vedovizi::ekran::capture: Ekran okunamadı: ekran yakalanamadı: "
                                   "ekran alanı masaüstünün dışında"},
                    UnreadableCase{"every_read_fails",
                                   [](testing_support::FakeScreen& screen) {
                                     // The failure stays until it is taken back with nullopt. The
                                     // change that follows gives the worker a new picture to read;
                                     // on a still screen it would have no reason to try.
                                     screen.fail_reads("görüntü alınamadı (X hata kodu 8)");
                                     screen.change();
                                   },
                                   &testing_support::FakeScreen::reads,
                                   "WARN zerlavo_vedovizi::ekran::capture: Ekran okunamadı: görüntü alınamadı "
                                   "(X hata kodu 8)"}),
    [](const auto& info) { return std::string(info.param.name); });

// A read that fails for a moment (a layout change under way): the last
// picture goes out meanwhile, the read is tried again at the next picture
// though nothing changed, and once it works the grace starts afresh.
TEST_F(MirroringWorker, OutlastsAPictureUnreadableForAMoment) {
  screen.hold();
  start();
  ASSERT_TRUE(step_to_packets(1));
  screen.fail_reads("görüntü alınamadı (X hata kodu 8)");
  screen.change();
  ASSERT_TRUE(step_to_packets(2));
  const int failed_reads = screen.reads();
  // Reads work again but change() is not called, so the third packet can come only from the worker
  // retrying the failed read by itself.
  screen.fail_reads(std::nullopt);
  ASSERT_TRUE(step_to_packets(3));
  EXPECT_GT(screen.reads(), failed_reads);

  // Longer than the grace since the first failure; the next one is a new moment.
  const auto past = std::chrono::steady_clock::now() + 3 * gone_grace;
  ASSERT_TRUE(eventually([&] { return std::chrono::steady_clock::now() > past; }));
  screen.fail_reads("görüntü alınamadı (X hata kodu 8)");
  screen.change();
  ASSERT_TRUE(step_to_packets(4));
  EXPECT_EQ(status().kind, MirroringStatus::Running);
  // Two lines, because each of the two separate moments logs its first failure; the retries within
  // a moment add none.
  EXPECT_EQ(log_lines_with("Ekran okunamadı"), 2u);
  EXPECT_FALSE(log.contains("Yansıtma durdu"));
}

// The same monitor at another place: the stream goes on, and touches land
// where the monitor is now.
TEST_F(MirroringWorker, FollowsAMovedMonitorWithTheTouchRectangle) {
  screen.hold();
  start();
  ASSERT_TRUE(step_to_packets(1));
  EXPECT_EQ(rect->get(), (ScreenRect{10, 20, static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)}));
  screen.move_to(700, 30);
  screen.lose_access();
  // The second packet proves that the reopened capture delivers, and the rectangle is read only
  // after it, when the new position must have been published.
  ASSERT_TRUE(step_to_packets(2));
  EXPECT_EQ(rect->get(), (ScreenRect{700, 30, static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)}));
  EXPECT_EQ(status().kind, MirroringStatus::Running);
  EXPECT_EQ(screen.opens(), 2);
}

TEST_F(MirroringWorker, EndsWithTheCapturesErrorText) {
  start();
  ASSERT_TRUE(wait_for_packets(1));
  // This acquire fails with an error and not with lost access, so the worker ends without trying
  // to reopen. The error text arrives in the status behind the capture's own prefix.
  screen.fail_next_acquire("kırık");
  ASSERT_TRUE(wait_until_ended());
  EXPECT_EQ(status(), (MirroringStatus{MirroringStatus::Failed, "ekran yakalanamadı: kırık"}));
  EXPECT_EQ(sent_through_stop().back().kind, secure::MSG_VIDEO_STOP);
}

struct StartFailure {
  const char* name;
  void (*arrange)(testing_support::FakeScreen&, testing_support::ServedCodec&);
  const char* text;
};

class FailedStarts : public MirroringWorker, public testing::WithParamInterface<StartFailure> {};

TEST_P(FailedStarts, SendOnlyStop) {
  GetParam().arrange(screen, codec);
  // The codec is left uninstalled, since a local copy would spare the worker the fetch and the 404
  // case would not fail. No format may be announced for a stream that never begins, so the stop
  // stands alone.
  start(false);
  ASSERT_TRUE(wait_until_ended());
  EXPECT_EQ(status(), (MirroringStatus{MirroringStatus::Failed, GetParam().text}));
  EXPECT_THAT(kinds_through_stop(), ElementsAre(secure::MSG_VIDEO_STOP));
  EXPECT_TRUE(log.contains(std::string("Yansıtma durdu: ") + GetParam().text));
  EXPECT_EQ(mirroring_encoder_name(*handle), "");
}

INSTANTIATE_TEST_SUITE_P(
    Causes, FailedStarts,
    testing::Values(StartFailure{"capture_cannot_open",
                                 [](testing_support::FakeScreen& screen, testing_support::ServedCodec&) {
                                   screen.fail_opens(1, "çıkış yok");
                                 },
                                 "ekran yakalanamadı: çıkış yok"},
                    StartFailure{"codec_cannot_be_fetched",
                                 [](testing_support::FakeScreen&, testing_support::ServedCodec& codec) {
                                   codec.server().serve(codec.path_on_server(),
                                                        {testing_support::HttpServer::Kind::answer, 404, ""});
                                 },
                                 "görüntü kodlayıcı indirilemedi: Cisco sunucusu 404 döndü"}),
    [](const auto& info) { return std::string(info.param.name); });

// Stopping joins the worker from the window's thread: a codec fetch in hand
// must give way at once, not after its time-outs (a stop that waited for
// them would hang this test until ctest ends it).
struct FetchCase {
  const char* name;
  bool another_fetch_first;  // the worker waits for that one's turn
};

class StopDuringCodecFetch : public MirroringWorker, public testing::WithParamInterface<FetchCase> {};

TEST_P(StopDuringCodecFetch, AbandonsItWithoutWritingAnything) {
  // The server takes the request and gives no answer. With the time-outs at 30 minutes, cancelling
  // is the one way for the fetch to end within the test.
  codec.server().serve(codec.path_on_server(), {testing_support::HttpServer::Kind::silent, 200, ""});
  CodecSource patient = codec.source();
  patient.connect_timeout = patient.overall_timeout = std::chrono::minutes(30);
  codec_source = patient;
  std::atomic<bool> other_cancel{false};
  // A default-constructed expected holds a value, so the has_value check at the end also proves
  // that the other thread stored its error here.
  std::expected<std::filesystem::path, std::string> other_result;
  std::thread other;
  if (GetParam().another_fetch_first) {
    other = std::thread([&] { other_result = ensure_codec(patient, &other_cancel); });
    // Waits until the other fetch has reached the server, so that it holds the turn before the
    // worker is started and the worker is the one that queues.
    ASSERT_TRUE(eventually([&] { return codec.server().requests().size() == 1; }));
  }
  start(false);
  // A queued worker sends no request of its own, so the server's count cannot show how far it has
  // come. The log line about encoding on the processor is the sign used instead.
  if (GetParam().another_fetch_first)
    ASSERT_TRUE(eventually([&] { return log.contains("işlemciyle kodlanacak"); }));
  else
    ASSERT_TRUE(eventually([&] { return codec.server().requests().size() == 1; }));

  stop_mirroring_worker(*handle);
  EXPECT_EQ(status(), (MirroringStatus{MirroringStatus::Stopped, ""}));
  EXPECT_THAT(kinds_through_stop(), ElementsAre(secure::MSG_VIDEO_STOP));
  EXPECT_FALSE(log.contains("Yansıtma durdu"));
  // One request in both cases: the worker's own, or the other fetch's, while the queued worker
  // gave up without contacting the server.
  EXPECT_EQ(codec.server().requests().size(), 1u);
  if (other.joinable()) {
    // The other fetch has its own cancel flag and is still waiting after the worker stopped. It is
    // cancelled and joined before its result is read, because that thread writes the variable.
    other_cancel = true;
    other.join();
    ASSERT_FALSE(other_result.has_value());
    EXPECT_EQ(other_result.error(), CODEC_CANCELLED_TEXT);
  }
  // Neither a finished codec nor a partial download may remain. The folder may be missing
  // altogether, and is_empty would throw on a missing path, so existence is tested first.
  auto folder = codec.local_copy().parent_path();
  EXPECT_TRUE(!std::filesystem::exists(folder) || std::filesystem::is_empty(folder));
}

INSTANTIATE_TEST_SUITE_P(Waits, StopDuringCodecFetch,
                         testing::Values(FetchCase{"while_fetching", false},
                                         FetchCase{"while_another_fetch_holds_the_turn", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
