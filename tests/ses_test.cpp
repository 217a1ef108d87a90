// The PC's sound to the board: conversion and chunking of captured samples,
// the MSG_AUDIO payload, and the whole path from a PulseAudio server of the
// test's own to the board simulator.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <thread>

#include "board.h"
#include "log.h"
#include "secure/messages.h"
#include "ses_internal.h"
#include "support/eventually.h"
#include "support/live_board.h"
#include "support/pulse_server.h"
#include "support/threads.h"

namespace {

using namespace std::chrono_literals;
using testing_support::eventually;
using testing_support::threads_named;

// The first tests drive ses::take_samples directly: feed() wraps a CallbackState around a bounded
// channel and returns both the chunks sent and the samples still waiting in the state. The later
// ones use the SoundToBoard fixture, where sound passes from a PulseServer through
// ses::start_audio_capture and the link to the simulated board, and audio_received() decodes what
// arrived. There the server, or the address that replaces it, has to be set up before the capture
// starts, and a board must be connected because TearDown closes the link.
template <typename Sample>
std::span<const std::byte> bytes_of(const std::vector<Sample>& samples) {
  return std::as_bytes(std::span(samples));
}

// `chunks` holds what went through the channel, `pending` the started chunk that was not yet full.
struct Chunked {
  std::vector<std::vector<std::int16_t>> chunks;
  std::vector<std::int16_t> pending;
};

// Feeds `samples` to a callback state of `channels` channels and `frames`
// frames a chunk, in buffers of `buffer` samples; what reached the channel.
template <typename Sample>
Chunked feed(const std::vector<Sample>& samples, std::uint16_t channels, std::uint32_t frames,
             std::size_t buffer = std::numeric_limits<std::size_t>::max()) {
  // The channel is drained only after all input is fed, so input that makes more than
  // AUDIO_QUEUE_CHUNKS chunks would lose the later ones.
  auto [sender, receiver] = make_bounded_channel<ses::AudioChunk>(ses::AUDIO_QUEUE_CHUNKS);
  ses::CallbackState state;
  state.sender = std::move(sender);
  state.channels = channels;
  state.frames_per_chunk = frames;
  // With the default `buffer`, n is the whole input and `at` then jumps to the largest size_t,
  // which ends the loop after one pass.
  for (std::size_t at = 0; at < samples.size(); at += buffer) {
    std::size_t n = std::min(buffer, samples.size() - at);
    ses::take_samples<Sample>(state, bytes_of(samples).subspan(at * sizeof(Sample), n * sizeof(Sample)));
  }
  Chunked out;
  while (auto chunk = receiver.try_recv()) out.chunks.push_back(chunk->samples);
  out.pending = state.current.samples;
  return out;
}

TEST(AudioConversion, SixteenBitSamples) {
  // The results fit x / 32768 * 32767 cut toward zero: 16384 gives 16383.5 and so 16383, and 1
  // gives just under 1 and so 0. Three frames stay far below the 100 of a chunk, so everything is
  // found in `pending`.
  auto got = feed<std::int16_t>({32767, -32768, 16384, 0, -16384, 1}, 2, 100);
  EXPECT_EQ(got.pending, (std::vector<std::int16_t>{32766, -32767, 16383, 0, -16383, 0}));
}

TEST(AudioConversion, ThirtyTwoBitSamples) {
  // The largest value comes out as 32767, not 32766, which fits a conversion through float: there
  // 2^31 - 1 rounds up to 2^31, exactly full scale.
  auto got = feed<std::int32_t>({std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::min(),
                                 1 << 30, -(1 << 30)},
                                2, 100);
  EXPECT_EQ(got.pending, (std::vector<std::int16_t>{32767, -32767, 16383, -16383}));
}

TEST(AudioConversion, FloatSamplesAreClampedAndNaNIsSilence) {
  float nan = std::numeric_limits<float>::quiet_NaN();
  float inf = std::numeric_limits<float>::infinity();
  // Half scale is 0.5 * 32767 = 16383.5, cut to 16383. Values beyond full scale, infinity
  // included, stop at ±32767, and 1e-6 is too small to reach 1.
  auto got = feed<float>({1.0f, -1.0f, 0.5f, -0.5f, 2.0f, -inf, nan, 1e-6f}, 2, 100);
  EXPECT_EQ(got.pending, (std::vector<std::int16_t>{32767, -32767, 16383, -16383, 32767, -32767, 0, 0}));
}

// Below, a positive 16-bit sample 2k + 1 comes out as 2k, so the places are easy to follow.

TEST(AudioConversion, MonoIsDoubledAndChannelsBeyondTwoAreDropped) {
  EXPECT_EQ(feed<std::int16_t>({101, -201}, 1, 100).pending, (std::vector<std::int16_t>{100, 100, -200, -200}));
  std::vector<std::int16_t> six{3, 5, 7, 9, 11, 13, 23, 25, 27, 29, 31, 33};
  // Two frames of six: they start at 3 and at 23, and only the first two samples of each survive.
  EXPECT_EQ(feed<std::int16_t>(six, 6, 100).pending, (std::vector<std::int16_t>{2, 4, 22, 24}));
}

TEST(AudioConversion, SamplesAfterTheLastWholeFrameAreIgnored) {
  // Seven samples make three stereo frames; the 15 has no partner and must not reach the pending
  // chunk, or left and right would swap from there on.
  std::vector<std::int16_t> seven{3, 5, 7, 9, 11, 13, 15};
  EXPECT_EQ(feed<std::int16_t>(seven, 2, 100).pending, (std::vector<std::int16_t>{2, 4, 6, 8, 10, 12}));
}

TEST(AudioChunking, FullChunksLeaveForTheChannelAcrossBuffers) {
  std::vector<std::int16_t> samples;
  for (int i = 0; i < 14; ++i) samples.push_back(static_cast<std::int16_t>(2 * i + 1));
  // Three frames a chunk, fed in buffers of 4 samples (two frames).
  auto got = feed<std::int16_t>(samples, 2, 3, 4);
  // Seven frames in chunks of three leave one over. The first chunk fills in the middle of the
  // second buffer, so a chunk has to carry over between calls.
  EXPECT_EQ(got.chunks, (std::vector<std::vector<std::int16_t>>{{0, 2, 4, 6, 8, 10}, {12, 14, 16, 18, 20, 22}}));
  EXPECT_EQ(got.pending, (std::vector<std::int16_t>{24, 26}));
}

TEST(AudioChunking, BelowFiftyHertzEveryFrameIsAChunk) {
  // Chunks last a fiftieth of a second, so a rate of 49 Hz gives 49 / 50 = 0 frames in integer
  // division. Zero must still let each frame leave at once.
  auto got = feed<std::int16_t>({3, 5, 7, 9}, 2, 49 / 50);
  EXPECT_EQ(got.chunks, (std::vector<std::vector<std::int16_t>>{{2, 4}, {6, 8}}));
}

TEST(AudioChunking, AFullChannelDropsNewChunks) {
  auto [sender, receiver] = make_bounded_channel<ses::AudioChunk>(ses::AUDIO_QUEUE_CHUNKS);
  ses::CallbackState state;
  state.sender = std::move(sender);
  state.channels = 2;
  state.frames_per_chunk = 1;
  std::vector<std::int16_t> frames;
  // The left sample tells the chunks apart: frame i comes out as 2i on the left and 0 on the
  // right.
  for (int i = 0; i < 60; ++i) frames.insert(frames.end(), {static_cast<std::int16_t>(2 * i + 1), 0});
  ses::take_samples<std::int16_t>(state, bytes_of(frames));
  // `chunks` counts the dropped ones too: 60 were made, 50 fit in the queue and 10 were lost.
  EXPECT_EQ(state.counters->chunks.load(), 60u);
  EXPECT_EQ(state.counters->dropped.load(), 10u);
  // The first 50 wait in order; once one is taken out, there is room again.
  ASSERT_EQ(receiver.try_recv()->samples, (std::vector<std::int16_t>{0, 0}));
  // This chunk takes the freed place, so the count of drops must stay at 10.
  std::vector<std::int16_t> one{201, 0};
  ses::take_samples<std::int16_t>(state, bytes_of(one));
  EXPECT_EQ(state.counters->dropped.load(), 10u);
}

TEST(AudioPayload, IsTheRateTwoChannelsAndLittleEndianSamples) {
  // The samples cover both signs and byte order: -2 is 0xFFFE, sent as FE FF, and -32767 is
  // 0x8001, sent as 01 80.
  ses::AudioChunk chunk{{1, -2, 0x1234, -32767}};
  EXPECT_EQ(ses::encode_audio_payload(48000, chunk),
            (std::vector<std::uint8_t>{0x80, 0xBB, 0x00, 0x00,  // 48,000 Hz, u32 LE
                                       0x02,                    // channels
                                       0x01, 0x00, 0xFE, 0xFF, 0x34, 0x12, 0x01, 0x80}));
  // At 48,000 Hz a chunk is 960 frames, so the payload is 4 + 1 + 960 * 2 * 2 = 3845 bytes.
  ses::AudioChunk twenty_ms{std::vector<std::int16_t>(2 * 960)};
  EXPECT_EQ(ses::encode_audio_payload(48000, twenty_ms).size(), 3845u);
}

TEST(SampleFormatName, IsTheKindsLetterAndTheBits) {
  using platform::SampleKind;
  // The refusal cases further down expect names of this form at the end of their error texts.
  EXPECT_EQ(ses::sample_format_name({SampleKind::unsigned_int, 16}), "U16");
  EXPECT_EQ(ses::sample_format_name({SampleKind::signed_int, 24}), "I24");
  EXPECT_EQ(ses::sample_format_name({SampleKind::floating, 64}), "F64");
}

// ---- against a real server and the board simulator ----

struct AudioMessage {
  std::uint32_t rate = 0;
  std::uint8_t channels = 0;
  std::vector<std::int16_t> samples;
};

std::vector<AudioMessage> audio_received(const sim::Board& board) {
  std::vector<AudioMessage> out;
  for (const auto& m : board.received()) {
    // Payloads shorter than the five header bytes are skipped, which keeps the indexing below in
    // range.
    if (m.kind != secure::MSG_AUDIO || m.payload.size() < 5) continue;
    AudioMessage a;
    // Widening each byte to 32 bits before the shift keeps a high top byte from overflowing a
    // signed int.
    for (int i = 0; i < 4; ++i) a.rate |= std::uint32_t{m.payload[i]} << (8 * i);
    a.channels = m.payload[4];
    // The bound i + 1 leaves out an odd last byte rather than reading past the end.
    for (std::size_t i = 5; i + 1 < m.payload.size(); i += 2)
      a.samples.push_back(static_cast<std::int16_t>(m.payload[i] | (m.payload[i + 1] << 8)));
    out.push_back(std::move(a));
  }
  return out;
}

// The power of `signal` at `f` Hz (Goertzel).
double power_at(const std::vector<double>& signal, double rate, double f) {
  double coefficient = 2 * std::cos(2 * std::numbers::pi * f / rate);
  double s1 = 0, s2 = 0;
  for (double x : signal) {
    double s = x + coefficient * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  return s1 * s1 + s2 * s2 - coefficient * s1 * s2;
}

// The strongest frequency from 100 Hz to 4 kHz, in steps of 10 Hz.
double dominant_frequency(const std::vector<double>& signal, double rate) {
  double best = 0, best_power = -1;
  for (double f = 100; f <= 4000; f += 10) {
    double power = power_at(signal, rate, f);
    if (power > best_power) {
      best_power = power;
      best = f;
    }
  }
  return best;
}

std::vector<double> left_channel(const AudioMessage& m) {
  std::vector<double> left;
  for (std::size_t i = 0; i < m.samples.size(); i += 2) left.push_back(m.samples[i]);
  return left;
}

class SoundToBoard : public testing::Test {
 protected:
  void start_server(testing_support::PulseServer::Options options) {
    auto started = testing_support::PulseServer::start(std::move(options));
    ASSERT_TRUE(started) << started.error();
    server = std::move(*started);
  }
  void connect_board() {
    baglanti::LinkTiming timing;
    timing.keepalive_period = 50ms;  // the link's threads end soon after it is closed
    auto live = testing_support::connect_live_board({}, timing);
    ASSERT_TRUE(live) << live.error();
    board = std::move(live->board);
    link = std::move(live->link);
  }
  void TearDown() override {
    // The link is closed and waited for while the board still exists. A test's own capture is a
    // local variable, so it is already gone by now.
    EXPECT_TRUE(testing_support::close_and_wait(link));
    board.reset();
  }

  std::unique_ptr<testing_support::PulseServer> server;
  std::unique_ptr<sim::Board> board;
  std::shared_ptr<baglanti::BoardLink> link;
};

struct SinkCase {
  const char* name;
  const char* format;
  std::uint32_t rate;
  int channels;
  friend void PrintTo(const SinkCase& c, std::ostream* out) { *out << c.name; }
};

class SoundFromSink : public SoundToBoard, public testing::WithParamInterface<SinkCase> {};

TEST_P(SoundFromSink, ArrivesAsTwentyMillisecondChunksOfTheTone) {
  const SinkCase& c = GetParam();
  start_server({c.format, c.rate, c.channels});
  connect_board();
  // At the sink's own rate: the server would otherwise switch the idle sink to the tone's.
  auto tone = testing_support::TonePlayer::start(1000, 1500, c.rate);
  ASSERT_TRUE(tone) << tone.error();
  auto started = ses::start_audio_capture(link);
  ASSERT_TRUE(started) << started.error();
  // The optional lets the test end the capture at a chosen moment with reset().
  std::optional<ses::AudioCapture> capture(std::move(*started));

  // One second of sound after the first message that is not silent.
  auto heard = [&] {
    auto messages = audio_received(*board);
    auto first = std::find_if(messages.begin(), messages.end(), [](const AudioMessage& m) {
      return std::any_of(m.samples.begin(), m.samples.end(), [](std::int16_t s) { return std::abs(s) > 1000; });
    });
    // Fifty messages of 20 ms make the second. Until that many have followed the first loud one,
    // the result is empty and the caller polls again; with no loud message the distance is 0.
    return std::distance(first, messages.end()) >= 50 ? std::vector<AudioMessage>(first, first + 50)
                                                      : std::vector<AudioMessage>{};
  };
  std::vector<AudioMessage> second;
  // The assignment inside the condition keeps the very messages that ended the wait for the checks
  // below.
  ASSERT_TRUE(eventually([&] { return !(second = heard()).empty(); }));
  tone->reset();
  capture.reset();
  EXPECT_TRUE(eventually([] { return threads_named("ses-gonder") == 0; }));

  std::vector<double> left, right;
  for (const auto& m : second) {
    EXPECT_EQ(m.rate, c.rate);
    EXPECT_EQ(m.channels, 2);
    // At 44,100 Hz this is 2 * 882 = 1764 samples. It has to be an ASSERT, because the loop below
    // reads samples in pairs.
    ASSERT_EQ(m.samples.size(), 2 * (c.rate / 50));
    for (std::size_t i = 0; i < m.samples.size(); i += 2) {
      left.push_back(m.samples[i]);
      right.push_back(m.samples[i + 1]);
    }
  }
  if (c.channels == 1) {
    EXPECT_EQ(left, right);  // the mono mix, twice
  } else {
    // Exact comparison works because the 50 chunks hold exactly one second, so both tones complete
    // whole cycles, and the search steps through both 1000 and 1500.
    EXPECT_EQ(dominant_frequency(left, c.rate), 1000);
    EXPECT_EQ(dominant_frequency(right, c.rate), 1500);
  }
}

INSTANTIATE_TEST_SUITE_P(Sinks, SoundFromSink,
                         testing::Values(SinkCase{"s16_48000_stereo", "s16le", 48000, 2},
                                         SinkCase{"float_44100_stereo", "float32le", 44100, 2},
                                         SinkCase{"s32_32000_six_channels", "s32le", 32000, 6},
                                         SinkCase{"s16_48000_mono", "s16le", 48000, 1},
                                         // The server converts formats the chunking does not read itself.
                                         SinkCase{"s24_48000_stereo", "s24le", 48000, 2},
                                         SinkCase{"u8_44100_stereo", "u8", 44100, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

struct OutputChange {
  const char* name;
  std::expected<void, std::string> (*change)(testing_support::PulseServer& server);
  friend void PrintTo(const OutputChange& c, std::ostream* out) { *out << c.name; }
};

class SoundFollowsTheDefault : public SoundToBoard, public testing::WithParamInterface<OutputChange> {};

TEST_P(SoundFollowsTheDefault, WithoutABreakInTheFirstOutputsFormat) {
  // The second output has another rate and sample format; the server converts for the capture.
  start_server({"s16le", 48000, 2, {{"s24le", 44100, 2}}});
  connect_board();
  auto first_tone = testing_support::TonePlayer::start(400, 400, 48000, "cikis");
  ASSERT_TRUE(first_tone) << first_tone.error();
  auto second_tone = testing_support::TonePlayer::start(1000, 1500, 44100, "ikinci");
  ASSERT_TRUE(second_tone) << second_tone.error();
  auto started = ses::start_audio_capture(link);
  ASSERT_TRUE(started) << started.error();
  std::optional<ses::AudioCapture> capture(std::move(*started));

  // Each chunk by what its left channel carries: 'b' the second output's
  // tone (the first one's may go along: players follow the default output
  // too), 'a' the first output's alone, '.' neither.
  auto heard = [&] {
    std::string out;
    for (const auto& m : audio_received(*board)) {
      auto left = left_channel(m);
      double energy = 0;
      for (double x : left) energy += x * x;
      // A sine that fills the chunk has a power of about half its length times its energy.
      auto carries = [&](double hz) { return power_at(left, 48000, hz) > 0.2 * (left.size() / 2.0) * energy; };
      bool loud = energy > left.size() * 1000.0 * 1000.0;
      out += !loud ? '.' : carries(1000) ? 'b' : carries(400) ? 'a' : '.';
    }
    return out;
  };
  ASSERT_TRUE(eventually([&] { return std::ranges::count(heard(), 'a') >= 10; })) << heard();
  std::size_t switched_at = audio_received(*board).size();
  ASSERT_TRUE(GetParam().change(*server));

  std::string got;
  ASSERT_TRUE(eventually([&] {
    got = heard();
    auto first_b = got.find('b', switched_at);
    return first_b != std::string::npos && got.size() >= first_b + 50;
  })) << got;
  auto first_b = got.find('b', switched_at);
  auto last_a = got.rfind('a', first_b);
  ASSERT_NE(last_a, std::string::npos) << got;
  EXPECT_LE(first_b - last_a, 50u) << "more than a second without sound: " << got;
  EXPECT_EQ(got.substr(first_b, 50), std::string(50, 'b')) << got;
  for (const auto& m : audio_received(*board)) {
    EXPECT_EQ(m.rate, 48000u);
    ASSERT_EQ(m.samples.size(), 2u * 960);
  }
  capture.reset();
  EXPECT_TRUE(eventually([] { return threads_named("ses-gonder") == 0; }));
}

INSTANTIATE_TEST_SUITE_P(
    Changes, SoundFollowsTheDefault,
    testing::Values(OutputChange{"switched_by_the_user",
                                 [](testing_support::PulseServer& s) { return s.set_default_sink("ikinci"); }},
                    // The server takes the one left as its default.
                    OutputChange{"first_output_unplugged",
                                 [](testing_support::PulseServer& s) { return s.remove_sink("cikis"); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SoundToBoard, ALinkThatStopsReadingDropsChunksWhileTheCaptureGoesOn) {
  start_server({"s16le", 48000, 2});
  connect_board();
  auto started = ses::start_audio_capture(link);
  ASSERT_TRUE(started) << started.error();
  std::optional<ses::AudioCapture> capture(std::move(*started));
  ASSERT_TRUE(eventually([&] { return audio_received(*board).size() >= 5; }));

  // The board stops reading after the frame in hand, then a large message
  // fills the connection: every send, the sound's included, waits until the
  // write times out.
  board->live().set_stalled(true);
  // The board must have stopped reading before the large message is sent, or it could take that
  // message in and nothing would block.
  ASSERT_TRUE(eventually([&] { return board->live().links_stalled() == 1; }));
  // The send needs its own thread because it blocks, and its own shared_ptr to keep the link alive
  // meanwhile. A jthread joins by itself if an assertion ends the test early.
  std::jthread blocked([link = link] {
    baglanti::send_message(*link, secure::MSG_PRESENTATION, std::vector<std::uint8_t>(32 << 20));
  });
  ASSERT_TRUE(eventually([&] { return capture->chunks_dropped() > 0; }));
  // Drops happen only while the queue is full; that they go on shows the
  // capture going on behind the blocked sender.
  auto dropped = capture->chunks_dropped();
  // With the sender blocked no place in the queue comes free, so 25 more drops stand for about
  // half a second of captured sound.
  EXPECT_TRUE(eventually([&] { return capture->chunks_dropped() >= dropped + 25; }));

  // Reading again before the write times out: the link stays and the sound flows on.
  board->live().set_stalled(false);
  // Joining before the board reads again would wait for the write to time out, which the test must
  // avoid.
  blocked.join();
  // Counted only now, so that the five further messages are ones that arrived after the blocked
  // send had ended.
  auto before = audio_received(*board).size();
  EXPECT_TRUE(eventually([&] { return audio_received(*board).size() >= before + 5; }));
}

TEST_F(SoundToBoard, AServerThatGoesAwayIsLoggedAndTheCaptureStillStops) {
  // The log capture has to exist before the start, since the line with rate and channels is
  // expected as soon as the start has returned.
  logging::ScopedCapture log{logging::Level::info};
  start_server({"float32le", 44100, 2});
  connect_board();
  auto started = ses::start_audio_capture(link);
  ASSERT_TRUE(started) << started.error();
  std::optional<ses::AudioCapture> capture(std::move(*started));
  EXPECT_TRUE(log.contains("Ses yakalanıyor: 44100 Hz, 2 kanal"));

  // The server goes while the capture is running, so the error can reach the test only through the
  // log and not as a return value.
  server.reset();
  EXPECT_TRUE(eventually([&] { return log.contains("Ses yakalama hatası: "); }));
  capture.reset();
  EXPECT_TRUE(eventually([] { return threads_named("ses-gonder") == 0; }));
}

struct RefusalCase {
  const char* name;
  // Without a format the server offers no output at all.
  std::optional<std::string> sink_format;
  std::string error;
  friend void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }
};

class SoundRefused : public SoundToBoard, public testing::WithParamInterface<RefusalCase> {};

TEST_P(SoundRefused, WithItsTextAndNoSenderLeft) {
  start_server({GetParam().sink_format, 48000, 2});
  connect_board();
  auto capture = ses::start_audio_capture(link);
  ASSERT_FALSE(capture);
  EXPECT_EQ(capture.error(), GetParam().error);
  // A refused start must not leave its sending thread behind; the check polls, so the thread may
  // take a moment to end.
  EXPECT_TRUE(eventually([] { return threads_named("ses-gonder") == 0; }));
}

INSTANTIATE_TEST_SUITE_P(Outputs, SoundRefused,
                         testing::Values(RefusalCase{"no_output", std::nullopt, "ses çıkışı bulunamadı"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SoundToBoard, NoServerMeansNoOutput) {
  testing_support::TempDir nowhere;
  // Nothing listens at this path, so the connection fails. The variable must be set before the
  // capture starts, and the error is the same as for a server without an output.
  testing_support::ScopedEnv address("PULSE_SERVER", "unix:" + (nowhere.path() / "native").string());
  connect_board();
  auto capture = ses::start_audio_capture(link);
  ASSERT_FALSE(capture);
  EXPECT_EQ(capture.error(), "ses çıkışı bulunamadı");
}

}  // namespace
