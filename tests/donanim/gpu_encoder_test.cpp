// The video processor and the hardware encoder over a graphics card played
// by OpenH264.
#include "donanim/gpu_encoder.h"

#include <gtest/gtest.h>

#include "donanim/donanim.h"
#include "donanim/video_processor.h"
#include "log.h"
#include "support/codec_home.h"
#include "support/test_video_backend.h"

namespace {

using testing_support::TestVideoBackend;
using testing_support::VideoFault;

// Each test builds its own TestVideoBackend with the fault it needs; the home supplies the
// OpenH264 library for those that encode.
class OnTestCard : public testing::Test {
 protected:
  // Opens adapter 0 and dereferences the result unchecked, so it is meant for backends that do
  // have a device.
  std::shared_ptr<platform::VideoDevice> device(TestVideoBackend& video) { return *video.open_device(0); }
  std::shared_ptr<platform::VideoSurface> bgra(platform::VideoDevice& d, std::uint32_t w, std::uint32_t h) {
    return *d.create_surface({w, h, platform::PixelFormat::bgra, platform::BIND_RENDER_TARGET});
  }
  testing_support::CodecHome home;
};

TEST_F(OnTestCard, ConvertsIntoAFreshSurfaceAndKeepsTheInputView) {
  // No codec library is passed in: this test only converts and never creates an encoder.
  TestVideoBackend video(std::nullopt);
  auto card = device(video);
  auto processor = create_video_processor(card, 1920, 1080, 1280, 720);
  ASSERT_TRUE(processor.has_value()) << processor.error();
  EXPECT_EQ(processor->nv12_bind_flags, platform::BIND_RENDER_TARGET | platform::BIND_VIDEO_ENCODER);
  auto screen = bgra(*card, 1920, 1080), other = bgra(*card, 1920, 1080);
  auto first = convert_to_nv12(*processor, screen);
  auto second = convert_to_nv12(*processor, screen);
  ASSERT_TRUE(first && second);
  // Each conversion gets a surface of its own, so a later one cannot overwrite a picture that is
  // still in use.
  EXPECT_NE(*first, *second);
  EXPECT_EQ((*first)->desc().width, 1280u);
  EXPECT_EQ((*first)->desc().height, 720u);
  EXPECT_EQ((*first)->desc().format, platform::PixelFormat::nv12);
  // The view belongs to the source surface. Two conversions of `screen` need one view, and
  // changing to `other` makes the second.
  EXPECT_EQ(video.counters().input_views, 1);
  ASSERT_TRUE(convert_to_nv12(*processor, other));
  EXPECT_EQ(video.counters().input_views, 2);
  // The processor remembers the last source it converted, which is how a change of surface is
  // noticed.
  EXPECT_EQ(processor->input_texture, other);
}

// When surfaces cannot also be bound for the encoder, creation still succeeds and the flags fall
// back to the render target alone.
TEST_F(OnTestCard, TakesRenderTargetsWhenEncoderBindingIsRefused) {
  TestVideoBackend video(std::nullopt, VideoFault::refuses_encoder_binding);
  auto processor = create_video_processor(device(video), 1280, 720, 1280, 720);
  ASSERT_TRUE(processor.has_value()) << processor.error();
  EXPECT_EQ(processor->nv12_bind_flags, platform::BIND_RENDER_TARGET);
}

TEST_F(OnTestCard, EncoderIsSetForLowLatencyConstantRateAndAGopOfTenSeconds) {
  TestVideoBackend video(home.library());
  auto encoder = create_gpu_encoder(device(video), 1280, 720, 6'000'000, 30);
  ASSERT_TRUE(encoder.has_value()) << encoder.error();
  EXPECT_EQ(encoder->name, testing_support::TEST_ENCODER_NAME);
  // 30 pictures a second times 10 seconds gives 300.
  EXPECT_EQ(video.counters().gop_size, 300u);
  // B pictures refer to later pictures and so would hold output back, against the low latency
  // asked for.
  EXPECT_EQ(video.counters().b_pictures, 0u);
  EXPECT_EQ(video.counters().rate_control, platform::RATE_CONTROL_CBR);
  EXPECT_TRUE(video.counters().low_latency);
  // The parameter sets are already stored after creation, before any picture has gone in.
  EXPECT_FALSE(encoder->sequence_header.empty());
  // Nothing is waiting: an empty list at once.
  auto polled = poll_gpu_encoder(*encoder);
  ASSERT_TRUE(polled.has_value());
  EXPECT_TRUE(polled->empty());
}

// Encodes `count` pictures, asking for key frames where `keys` says; the
// key flags of what came out for each.
std::vector<std::vector<bool>> encode(GpuEncoder& encoder, VideoProcessor& processor,
                                      const std::shared_ptr<platform::VideoSurface>& source,
                                      const std::vector<bool>& keys) {
  // One inner list for each picture handed in, not for each packet; it stays empty when that call
  // gave no output.
  std::vector<std::vector<bool>> out;
  for (std::size_t k = 0; k < keys.size(); ++k) {
    auto nv12 = convert_to_nv12(processor, source);
    EXPECT_TRUE(nv12.has_value());
    // Time stamps rise by one sample duration per picture, starting at 0, so picture 3 carries 3 *
    // GPU_SAMPLE_DURATION.
    auto packets = encode_gpu_frame(encoder, *nv12, static_cast<std::int64_t>(k) * GPU_SAMPLE_DURATION, keys[k]);
    EXPECT_TRUE(packets.has_value()) << packets.error();
    std::vector<bool> flags;
    for (const auto& p : *packets) {
      flags.push_back(p.key);
      NalScan scan = scan_nal_units(p.bytes);
      if (p.key) {
        // NAL type 7 is the sequence parameter set. A decoder that joins at a key frame needs it
        // there, so every key packet must carry one.
        EXPECT_NE(std::find(scan.types.begin(), scan.types.end(), 7), scan.types.end());
      }
    }
    out.push_back(flags);
  }
  return out;
}

// `encoders` counts how many encoders the backend made: 1 when the first one lasts, 2 when it had
// to be replaced.
struct KeyCase {
  const char* name;
  VideoFault fault;
  std::vector<std::vector<bool>> want;  // per picture, the key flags out
  int encoders;
};

class RequestedKeyFrame : public OnTestCard, public testing::WithParamInterface<KeyCase> {};

// A key frame asked for at picture 3 (a board's request); the second case's
// encoder ignores it, so the encoder is made anew three pictures later.
TEST_P(RequestedKeyFrame, ComesWithinAFewPictures) {
  const auto& c = GetParam();
  TestVideoBackend video(home.library(), c.fault);
  auto card = device(video);
  auto processor = create_video_processor(card, 64, 64, 64, 64);
  auto encoder = create_gpu_encoder(card, 64, 64, 2'000'000, 30);
  ASSERT_TRUE(processor && encoder);
  auto source = bgra(*card, 64, 64);
  logging::ScopedCapture log;
  // Key frames are requested at pictures 0 and 3 only; any other key frame in the result has come
  // without a request for that picture.
  auto got = encode(*encoder, *processor, source, {true, false, false, true, false, false, false, false});
  EXPECT_EQ(got, c.want);
  EXPECT_EQ(video.counters().encoders_made, c.encoders);
  // The warning has to appear exactly when the encoder was replaced, so the honoured case also
  // checks that it stays out of the log.
  EXPECT_EQ(log.contains("İstenen anahtar kare 3 karedir gelmedi; ekran kartı kodlayıcısı yeniden açılıyor"),
            c.encoders > 1)
      << log.joined();
  // No request may be left open at the end, whether the key frame came from the first encoder or
  // from its replacement. One left open could bring on another reopening.
  EXPECT_FALSE(encoder->key_frame_pending);
}

// In the ignored case the request at picture 3 brings nothing for pictures 3, 4 and 5. Picture 6
// then goes to a new encoder, whose first output is a key frame, so the flag shows at index 6 and
// two encoders were made. Picture 0 is a key frame in both cases because it also starts a new
// stream.
INSTANTIATE_TEST_SUITE_P(
    Cases, RequestedKeyFrame,
    testing::Values(KeyCase{"honoured", VideoFault::none,
                            {{true}, {false}, {false}, {true}, {false}, {false}, {false}, {false}}, 1},
                    KeyCase{"ignored", VideoFault::ignores_key_requests,
                            {{true}, {false}, {false}, {false}, {false}, {false}, {true}, {false}}, 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(OnTestCard, FailingInputIsReportedWithItsText) {
  // The 1 is the number of pictures accepted before the input fails: the first goes in, the second
  // is refused.
  TestVideoBackend video(home.library(), VideoFault::fails_after_frames, 1);
  auto card = device(video);
  auto processor = create_video_processor(card, 64, 64, 64, 64);
  GpuEncoderTiming quick;
  // With no wait for output the first call may come back without a packet. Only its success is
  // checked, not what it returned.
  quick.output_wait = std::chrono::milliseconds(0);
  auto encoder = create_gpu_encoder(card, 64, 64, 2'000'000, 30, quick);
  ASSERT_TRUE(processor && encoder);
  auto source = bgra(*card, 64, 64);
  auto nv12 = convert_to_nv12(*processor, source);
  ASSERT_TRUE(encode_gpu_frame(*encoder, *nv12, 0, true).has_value());
  // The same surface is handed in again; the failure depends on the count of pictures and not on
  // their content.
  auto failed = encode_gpu_frame(*encoder, *nv12, GPU_SAMPLE_DURATION, false);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "Aygıt kaldırıldı. (0x887a0005)");
}

struct ErrorTextCase {
  const char* name;
  platform::VideoError error;
  const char* want;
};

class WindowsErrorText : public testing::TestWithParam<ErrorTextCase> {};

TEST_P(WindowsErrorText, IsTheMessageAndTheCode) { EXPECT_EQ(windows_error_text(GetParam().error), GetParam().want); }

// White space at the end of the system's message is cut off before the code is added. Without a
// message the code stands alone, without parentheses and in capital hex digits, whereas the
// failing input above gives small letters after its message. An error with nothing set still
// yields eight digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, WindowsErrorText,
    testing::Values(ErrorTextCase{"message", {0x80004005u, "Belirtilmemiş hata \t\r\n"}, "Belirtilmemiş hata (0x80004005)"},
                    ErrorTextCase{"no_message", {0x887A0005u, ""}, "0x887A0005"},
                    ErrorTextCase{"no_object", {}, "0x00000000"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
