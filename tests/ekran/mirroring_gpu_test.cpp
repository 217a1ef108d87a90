// Mirroring on the graphics card to the simulated board: the verdict comes
// from the real gate and its child (the test build whose card is played by
// OpenH264), the worker's card is the test back-end, misbehaving as each
// test asks.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "donanim/donanim.h"
#include "ekran/mirroring.h"
#include "log.h"
#include "main/app_internal.h"
#include "platform/thread.h"
#include "received_media.h"
#include "secure/messages.h"
#include "support/codec_files.h"
#include "support/codec_home.h"
#include "support/eventually.h"
#include "support/fake_screen.h"
#include "support/h264.h"
#include "support/live_board.h"
#include "support/manual_clock.h"
#include "support/run_program.h"
#include "support/served_codec.h"
#include "support/test_video_backend.h"
#include "support/threads.h"

namespace {

using testing_support::eventually;
using testing_support::VideoFault;

// Runs the mirroring worker against a card back-end that fails in one chosen way, and judges it by
// the messages the board got, the encoder's name, the log and the crash counter. SetUp prepares
// the encoder gate and the board's link first; start() then builds the back-end and the worker,
// which runs on its own while the test polls with eventually(). A card that breaks in mid-stream,
// one that ignores key-frame requests and one that cannot serve at the start lead to different
// message orders, which the tests tell apart by counting format messages.
constexpr const char* CARD_NAME = "Ekran kartı (OpenH264 sınama kodlayıcısı)";

// The first payload byte is 3 for a key frame and 0 for another picture. The kind is tested first,
// so at(0) is not reached for messages with no payload.
bool is_key_packet(const secure::Message& m) { return m.kind == secure::MSG_VIDEO_PACKET && m.payload.at(0) == 3; }
// The stream starts after 9 bytes: one flag byte and an eight-byte time. The span points into m,
// so m must outlive it.
std::span<const std::uint8_t> stream_of(const secure::Message& m) { return std::span(m.payload).subspan(9); }

// The gate's child is the test build; the worker mirrors a screen of the
// test's own to the simulated board.
class CardToTheBoard : public testing::Test {
 protected:
  // Even and well under 1920 x 1080, so the picture is sent unscaled.
  static constexpr std::uint32_t width = 64, height = 48;

  void SetUp() override {
    EncoderGateOptions gate;
    gate.program = testing_support::built_program("program_with_test_encoder");
    configure_gpu_encoder_gate(gate);
    sim::BoardConfig config;
    config.state_dir = board_dir.path();
    auto connected = testing_support::connect_live_board(config, {});
    ASSERT_TRUE(connected) << connected.error();
    live = std::move(*connected);
  }
  void TearDown() override {
    screen.release();
    handle.reset();
    EXPECT_TRUE(testing_support::close_and_wait(live.link));
  }
  // `card` plays the card's encoder; `codec` is the software encoder's.
  void start_with(OpenH264Library card, const CodecSource& codec, VideoFault fault, int fail_after = 0) {
    video.emplace(std::move(card), fault, fail_after);
    MirroringOptions options;
    options.now = clock.fn();
    options.codec = codec;
    options.open_screen = screen.opener();
    options.video = &*video;
    handle.emplace(start_mirroring_worker(live.link, monitor, std::make_shared<SharedScreenRect>(), {}, options));
  }
  std::vector<secure::Message> received() const { return live.board->received(); }
  std::size_t count_of(std::uint8_t kind) const {
    auto all = received();
    return static_cast<std::size_t>(std::count_if(all.begin(), all.end(), [&](auto& m) { return m.kind == kind; }));
  }
  std::size_t key_packets() const {
    auto all = received();
    return static_cast<std::size_t>(std::count_if(all.begin(), all.end(), is_key_packet));
  }

  // The self-test child passes.
  testing_support::ScopedEnv child_fault{"SINAMA_EKRAN_KARTI_HATASI", "none"};
  logging::ScopedCapture log;
  testing_support::ManualClock clock;
  testing_support::FakeScreen screen{clock, width, height};
  testing_support::TempDir board_dir;
  testing_support::LiveBoard live;
  MonitorInfo monitor{"Ekran 1", 0, 0, static_cast<std::int32_t>(width), static_cast<std::int32_t>(height),
                      0,         0, true, {}};
  std::optional<testing_support::TestVideoBackend> video;
  std::optional<MirroringHandle> handle;
};

class MirroringOnTheCard : public CardToTheBoard {
 protected:
  void start(VideoFault fault, int fail_after = 0) { start_with(home.library(), home.source(), fault, fail_after); }

  testing_support::CodecHome home;
};

// The card fails at its fourth picture: the board is told the format again
// and the next picture is a key frame from OpenH264.
TEST_F(MirroringOnTheCard, FallsBackToOpenH264AfterACardError) {
  // A still screen would yield one picture and never reach the fourth, where the card fails.
  screen.set_moving(true);
  start(VideoFault::fails_after_frames, 3);
  ASSERT_TRUE(eventually([&] {
    auto all = received();
    auto second = std::find_if(all.begin(), all.end(), [&, n = 0](auto& m) mutable {
      return m.kind == secure::MSG_VIDEO_FORMAT && ++n == 2;
    });
    // The search starts at the second format message, so the card's own first key frame cannot
    // satisfy the wait.
    return second != all.end() && std::any_of(second, all.end(), is_key_packet);
  })) << log.joined() << " packets " << count_of(secure::MSG_VIDEO_PACKET) << " inputs " << video->counters().inputs
      << " formats " << count_of(secure::MSG_VIDEO_FORMAT);
  EXPECT_TRUE(log.contains("Yansıtma: Ekran 1 64x48 -> 64x48, " + std::string(CARD_NAME))) << log.joined();
  EXPECT_TRUE(log.contains("Ekran kartıyla kodlama hatası, işlemciye geçiliyor: Aygıt kaldırıldı. (0x887a0005)"));
  EXPECT_EQ(mirroring_encoder_name(*handle), "İşlemci (OpenH264)");
  EXPECT_EQ(mirroring_status(*handle).kind, MirroringStatus::Running);
  // The worker still runs here, yet the counter is already 0: it follows the card's encoder, which
  // is gone after the fall-back.
  EXPECT_EQ(read_encoder_crash_counter(), 0u);

  auto all = received();
  std::vector<secure::Message> formats, packets_before, packets_after;
  for (const auto& m : all) {
    if (m.kind == secure::MSG_VIDEO_FORMAT) formats.push_back(m);
    // Packets are sorted by how many formats came before them: under two means the card made them,
    // otherwise OpenH264 did.
    if (m.kind == secure::MSG_VIDEO_PACKET) (formats.size() < 2 ? packets_before : packets_after).push_back(m);
  }
  ASSERT_GE(formats.size(), 2u);
  EXPECT_EQ(formats[1].payload, formats[0].payload);
  ASSERT_EQ(packets_before.size(), 3u) << "the card's three good pictures";
  EXPECT_TRUE(is_key_packet(packets_before[0]));
  ASSERT_FALSE(packets_after.empty());
  EXPECT_TRUE(is_key_packet(packets_after[0]));
  // H.264 unit types 7 and 8 are the sequence and picture parameter sets and 5 is an IDR slice, so
  // a decoder can start afresh here.
  EXPECT_THAT(testing_support::nal_types(stream_of(packets_after[0])), testing::IsSupersetOf({7, 8, 5}));
  // Three good pictures and the failing one make 4 inputs.
  EXPECT_EQ(video->counters().inputs, 4) << "nothing more went to the card";
}

// A still screen, a board's key-frame request and a card that ignores it:
// pictures go on until the encoder, made anew, gives the key frame.
TEST_F(MirroringOnTheCard, StillScreenGetsTheKeyFrameAnEncoderIgnored) {
  start(VideoFault::ignores_key_requests);
  ASSERT_TRUE(eventually([&] { return key_packets() >= 1; })) << log.joined();
  EXPECT_EQ(mirroring_encoder_name(*handle), CARD_NAME);
  EXPECT_EQ(read_encoder_crash_counter(), 1u) << "raised while the card's encoder lives";
  ASSERT_TRUE(live.board->live().send(secure::MSG_KEYFRAME_REQUEST, {}));
  ASSERT_TRUE(eventually([&] { return key_packets() >= 2; })) << log.joined();
  EXPECT_TRUE(log.contains("İstenen anahtar kare 3 karedir gelmedi; ekran kartı kodlayıcısı yeniden açılıyor"));
  // One encoder from the start and one made after the ignored request.
  EXPECT_EQ(video->counters().encoders_made, 2);
  EXPECT_EQ(count_of(secure::MSG_VIDEO_FORMAT), 1u) << "no fall-back";
  EXPECT_EQ(mirroring_encoder_name(*handle), CARD_NAME);

  // Stopping first fixes the number of packets, which is compared below with the frames ffprobe
  // counts in the board's file.
  stop_mirroring_worker(*handle);
  EXPECT_EQ(read_encoder_crash_counter(), 0u) << "back to 0 at a normal end";
  auto probe = testing_support::run_program(
      "/usr/bin/ffprobe", {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                           "stream=width,height,nb_read_frames", "-of", "csv=p=0",
                           (board_dir.path() / sim::VIDEO_FILE_NAME).string()});
  ASSERT_EQ(probe.exit_code, 0) << probe.err;
  EXPECT_EQ(probe.out, "64,48," + std::to_string(count_of(secure::MSG_VIDEO_PACKET)) + "\n");
}

// Stopped while the board reads nothing and another sender's write holds
// the send lock, the worker waiting behind it with a picture: the stop waits
// for neither, and the end is all there: the card's encoder released (its
// crash counter back to 0), the status, and MSG_VIDEO_STOP once the board
// reads again.
TEST_F(MirroringOnTheCard, AStopOnAStalledBoardEndsAtOnceAndWhole) {
  start(VideoFault::none);
  ASSERT_TRUE(eventually([&] { return key_packets() >= 1; })) << log.joined();
  EXPECT_EQ(read_encoder_crash_counter(), 1u);
  live.board->live().set_stalled(true);
  ASSERT_TRUE(baglanti::send_message(*live.link, secure::MSG_PING, {}));  // the board parks after it
  ASSERT_TRUE(eventually([&] { return live.board->live().links_stalled() == 1; }));
  std::thread stuck([&] {
    platform::set_current_thread_name("takili-yazan");
    // More than the socket buffers hold.
    EXPECT_TRUE(baglanti::send_message(*live.link, secure::MSG_PRESENTATION, secure::Bytes(32 << 20, 0xaa)));
  });
  ASSERT_TRUE(eventually([] { return testing_support::thread_waits_to_write("takili-yazan"); }));
  screen.change();
  ASSERT_TRUE(eventually([&] { return live.link->send_lock.cancellable_waiters() == 1; }));

  auto t0 = std::chrono::steady_clock::now();
  stop_mirroring_worker(*handle);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2)) << "the stop waited for the board";
  EXPECT_TRUE(testing_support::thread_waits_to_write("takili-yazan")) << "the board was stalled throughout";
  EXPECT_EQ(mirroring_status(*handle), (MirroringStatus{MirroringStatus::Stopped, ""}));
  EXPECT_EQ(read_encoder_crash_counter(), 0u) << "back to 0 at a normal end";
  // Joined; but the writer it started for its STOP bears its name until it
  // names itself, and the kernel lists a joined thread for a moment.
  EXPECT_TRUE(eventually([] { return testing_support::threads_named("yansitma") == 0; }));

  live.board->live().set_stalled(false);
  stuck.join();
  EXPECT_TRUE(eventually([&] { return count_of(secure::MSG_VIDEO_STOP) == 1; }));
  EXPECT_EQ(live.board->live().links_started(), 1) << "the connection was cut";
}

struct RefusedCase {
  const char* name;
  VideoFault fault;
  // The tail of the log line that tells why the card was not used.
  const char* reason;
};

class CardRefused : public MirroringOnTheCard, public testing::WithParamInterface<RefusedCase> {};

// The verdict allows the card but this capture's card cannot serve: OpenH264
// from the start, the crash counter back at 0.
TEST_P(CardRefused, MirrorsWithOpenH264) {
  start(GetParam().fault);
  ASSERT_TRUE(eventually([&] { return key_packets() >= 1; })) << log.joined();
  EXPECT_EQ(mirroring_encoder_name(*handle), "İşlemci (OpenH264)");
  EXPECT_TRUE(log.contains(std::string("Ekran kartıyla kodlanamıyor, işlemciyle kodlanacak: ") + GetParam().reason))
      << log.joined();
  EXPECT_EQ(read_encoder_crash_counter(), 0u);
  // The card is given up before the format is sent, so there is one format here against two after
  // a failure in mid-stream.
  EXPECT_EQ(count_of(secure::MSG_VIDEO_FORMAT), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CardRefused,
    testing::Values(RefusedCase{"capture_without_video", VideoFault::no_device,
                                "ekran yakalama aygıtı video desteklemiyor"},
                    RefusedCase{"no_encoder", VideoFault::no_encoders, "ekran kartında H.264 kodlayıcı yok"},
                    RefusedCase{"no_conversion", VideoFault::no_bgra_input,
                                "video işlemcisi BGRA girişi desteklemiyor"}),
    [](const auto& info) { return std::string(info.param.name); });

// The first start's codec preparation and a mirroring, with no codec on the
// machine yet: the self-test child decodes with OpenH264, so however the two
// meet, the card is judged only once the codec is there.
struct PreparationCase {
  const char* name;
  bool preparation_fails;  // its fetch fails and it ends before the mirroring; else a slow server
};

class CardJudgedWithTheCodec : public CardToTheBoard, public testing::WithParamInterface<PreparationCase> {
 protected:
  void SetUp() override {
    CardToTheBoard::SetUp();
    // The test's card is played by the same library under a name of its
    // own, there from the start.
    card_codec.file_name = "kart-" + card_codec.file_name;
    testing_support::put_file(*codec_path(card_codec), testing_support::system_openh264());
  }
  void TearDown() override {
    CardToTheBoard::TearDown();
    if (preparation.joinable()) preparation.join();
  }

  testing_support::ServedCodec codec;  // the machine's local folder, empty but for the card's library
  CodecSource card_codec = codec.source();
  testing_support::TempDir temp;
  testing_support::ScopedEnv temp_env{"TMPDIR", temp.path().string()};
  testing_support::ScopedEnv no_variable{ENCODER_VARIABLE, std::nullopt};
  testing_support::ScopedEnv child_base{"SINAMA_KODLAYICI_ADRESI", codec.source().base_address};
  testing_support::ScopedEnv child_digest{"SINAMA_KODLAYICI_OZETI", codec.source().digest};
  testing_support::ScopedEnv child_file{"SINAMA_KODLAYICI_DOSYASI", codec.source().file_name};
  std::thread preparation;
};

TEST_P(CardJudgedWithTheCodec, WhenAMirroringStartsBeforeTheCodecIsThere) {
  const std::string path = codec.path_on_server();
  const std::string packed = testing_support::bzip2(testing_support::system_openh264());
  if (GetParam().preparation_fails) {
    codec.server().serve(path, {testing_support::HttpServer::Kind::answer, 500, ""});
    codec_prepare_job(codec.source());
    EXPECT_TRUE(log.contains("Görüntü kodlayıcı hazırlanamadı: Cisco sunucusu 500 döndü")) << log.joined();
    codec.server().serve(path, {testing_support::HttpServer::Kind::answer, 200, packed});
  } else {
    codec.server().serve(path, {testing_support::HttpServer::Kind::answer, 200, packed, std::chrono::seconds(2)});
    preparation = std::thread([source = codec.source()] { codec_prepare_job(source); });
    ASSERT_TRUE(eventually([&] { return codec.server().requests().size() == 1; }));
  }
  ASSERT_FALSE(std::filesystem::exists(codec.local_copy()));

  start_with(load_codec(card_codec).value(), codec.source(), VideoFault::none);
  ASSERT_TRUE(eventually([&] {
    return key_packets() >= 1 || mirroring_status(*handle).kind == MirroringStatus::Failed;
  })) << log.joined();
  EXPECT_EQ(mirroring_encoder_name(*handle), CARD_NAME) << log.joined();
  EXPECT_TRUE(log.contains("Ekran kartıyla kodlama kullanılabilir: OpenH264 sınama kodlayıcısı")) << log.joined();
  EXPECT_FALSE(log.contains("Ekran kartıyla kodlama kullanılmayacak"));
  EXPECT_EQ(codec.server().requests().size(), GetParam().preparation_fails ? 2u : 1u);
}

INSTANTIATE_TEST_SUITE_P(Starts, CardJudgedWithTheCodec,
                         testing::Values(PreparationCase{"during_a_slow_download", false},
                                         PreparationCase{"after_the_preparations_fetch_failed", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
