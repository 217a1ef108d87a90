// The whole self-test in this process: a graphics card played by OpenH264
// converts and encodes, the real OpenH264 decoder and the comparison with
// the software conversion judge it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "donanim/donanim.h"
#include "donanim/gpu_encoder.h"
#include "log.h"
#include "support/codec_home.h"
#include "support/test_video_backend.h"

namespace {

using testing::MatchesRegex;
using testing_support::VideoFault;

// `want` is compared exactly on a pass but used as a regular expression on a failure, which is why
// parentheses in the failing texts are escaped.
struct SelfTestCase {
  const char* name;
  VideoFault fault;
  const char* want;  // the name on a pass, else the error (a pattern where the figure varies)
  bool passes;
};

class SelfTest : public testing::TestWithParam<SelfTestCase> {
 protected:
  // Only a pointer to the backend is stored, so the backend has to outlive the self-test that uses
  // these options.
  EncoderSelfTestOptions options(platform::VideoBackend& video) const {
    EncoderSelfTestOptions o;
    o.codec = home.source();
    o.video = &video;
    return o;
  }
  testing_support::CodecHome home;
};

TEST_P(SelfTest, Judges) {
  const auto& c = GetParam();
  // The 3 matters to fails_after_frames: a few pictures are accepted first, so the failure strikes
  // an encoder that is already running.
  testing_support::TestVideoBackend video(home.library(), c.fault, 3);
  logging::ScopedCapture log;
  GpuEncoderVerdict got = encoder_self_test(options(video));
  if (c.passes) {
    // Both branches assert before going on, because reading the value of a failed result, or the
    // error of a good one, is undefined behaviour.
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(*got, c.want);
    // The measured difference follows the open parenthesis and varies, so only the text before it
    // is compared.
    EXPECT_THAT(log.joined(), testing::HasSubstr("Ekran kartı kodlayıcısı sınandı: OpenH264 sınama kodlayıcısı (fark "));
    // Cases that pass by falling back, such as a refused constrained baseline, must not leave a
    // line about something that could not be opened.
    EXPECT_FALSE(log.contains("açılamadı")) << log.joined();
  } else {
    ASSERT_FALSE(got.has_value());
    EXPECT_THAT(got.error(), MatchesRegex(c.want));
  }
}

// The first five cases are quirks the self-test has to live with; the rest must end in a refusal.
// No device, no encoder and an encoder on another adapter share one text, since all three leave
// the card without a usable encoder. The wrong size of 640x360 is half of 1280x720 in each
// direction.
INSTANTIATE_TEST_SUITE_P(
    Cases, SelfTest,
    testing::Values(
        SelfTestCase{"passes", VideoFault::none, testing_support::TEST_ENCODER_NAME, true},
        SelfTestCase{"key_frames_get_the_stored_parameter_sets", VideoFault::headers_apart,
                     testing_support::TEST_ENCODER_NAME, true},
        SelfTestCase{"stream_change_gives_no_packet", VideoFault::stream_change, testing_support::TEST_ENCODER_NAME,
                     true},
        SelfTestCase{"baseline_when_constrained_refused", VideoFault::refuses_constrained_baseline,
                     testing_support::TEST_ENCODER_NAME, true},
        SelfTestCase{"render_targets_when_encoder_binding_refused", VideoFault::refuses_encoder_binding,
                     testing_support::TEST_ENCODER_NAME, true},
        SelfTestCase{"full_range_conversion", VideoFault::full_range,
                     "görüntü işlemcinin çevirdiğinden farklı \\(ortalama fark [0-9]+\\.[0-9]\\)", false},
        SelfTestCase{"main_profile", VideoFault::high_profile, "temel profil değil \\(profil 77\\)", false},
        SelfTestCase{"no_parameter_sets", VideoFault::no_parameter_sets,
                     "kodlayıcı çıktısında SPS veya anahtar kare yok", false},
        SelfTestCase{"wrong_size", VideoFault::half_size, "beklenmeyen boyut 640x360", false},
        SelfTestCase{"no_output", VideoFault::no_output, "kodlayıcı hiç kare vermedi", false},
        SelfTestCase{"failure_event", VideoFault::error_event, "kodlayıcı hatası \\(0x80004005\\)", false},
        SelfTestCase{"never_asks_for_input", VideoFault::never_asks_input, "ekran kartı kodlayıcısı yanıt vermiyor",
                     false},
        SelfTestCase{"failing_input", VideoFault::fails_after_frames, "Aygıt kaldırıldı. \\(0x887a0005\\)", false},
        SelfTestCase{"no_device", VideoFault::no_device, NO_H264_ENCODER_TEXT, false},
        SelfTestCase{"no_encoder", VideoFault::no_encoders, NO_H264_ENCODER_TEXT, false},
        SelfTestCase{"encoder_of_another_adapter", VideoFault::other_adapter, NO_H264_ENCODER_TEXT, false},
        SelfTestCase{"no_video_processing", VideoFault::no_video, "ekran kartı video işlemiyor", false},
        SelfTestCase{"no_bgra_input", VideoFault::no_bgra_input, "video işlemcisi BGRA girişi desteklemiyor", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SelfTest, NeedsOpenH264ToJudge) {
  testing_support::TestVideoBackend video(home.library());
  auto o = options(video);
  // Only the decoder that judges the output is taken away; the test card still gets its own
  // library and could encode. Output that nobody can judge must count as a failure.
  o.codec.file_name = "baska-bir-kitaplik.so";
  GpuEncoderVerdict got = encoder_self_test(o);
  ASSERT_FALSE(got.has_value());
  // The rest of the message tells why the library did not load and differs between systems.
  EXPECT_THAT(got.error(), testing::StartsWith("OpenH264 yok, sınanamadı: "));
}

TEST(SelfTestPicture, HasBarsRampAndAnAlternatingCheckerboard) {
  auto at = [](const std::vector<std::uint8_t>& p, std::uint32_t x, std::uint32_t y) {
    // Rows are 1280 pixels of four bytes, so pixel (160, 359) starts at byte (359 * 1280 + 160) *
    // 4. Memory order is blue, green, red, alpha; the helper returns red first.
    const std::uint8_t* px = &p[(std::size_t{y} * 1280 + x) * 4];
    return std::vector<int>{px[2], px[1], px[0], px[3]};
  };
  auto first = self_test_picture(0), fifth = self_test_picture(4), last = self_test_picture(11);
  // The bars fill the rows up to 359: white at the left edge, yellow from x = 160 at the latest,
  // black in the last column.
  EXPECT_EQ(at(first, 0, 0), (std::vector<int>{255, 255, 255, 255}));
  EXPECT_EQ(at(first, 160, 359), (std::vector<int>{255, 255, 0, 255}));
  EXPECT_EQ(at(first, 1279, 100), (std::vector<int>{0, 0, 0, 255}));
  // Row 360 already belongs to the ramp. It ends at 254 and not 255, which fits 1279 * 255 / 1280
  // = 254.8 with the fraction cut off.
  EXPECT_EQ(at(first, 1279, 360), (std::vector<int>{254, 254, 254, 255}));
  // Square (0, 135) of the checkerboard is odd in pictures 0 to 3 and 8 to 11.
  EXPECT_EQ(at(first, 0, 540), (std::vector<int>{235, 235, 235, 255}));
  // Squares are four pixels wide, so x = 4 lies in column 1 and row 540 in row 135. 1 + 135 is
  // even, which gives the dark value 20; column 0 gives 135, odd and light.
  EXPECT_EQ(at(first, 4, 540), (std::vector<int>{20, 20, 20, 255}));
  // The board flips every four pictures. Picture 4 adds 1 to the sum, so 135 becomes 136 and the
  // square turns dark; picture 11 adds 2, giving 137 and light again.
  EXPECT_EQ(at(fifth, 0, 540), (std::vector<int>{20, 20, 20, 255}));
  EXPECT_EQ(at(last, 0, 540), at(first, 0, 540));
}

// `types` lists the units in stream order with repeats kept; `profile` is empty when no sequence
// parameter set was followed by a profile byte.
struct NalCase {
  const char* name;
  std::vector<std::uint8_t> data;
  std::vector<std::uint8_t> types;
  std::optional<std::uint8_t> profile;
};

class ScanNalUnits : public testing::TestWithParam<NalCase> {};

TEST_P(ScanNalUnits, FindsTypesAndTheFirstProfile) {
  NalScan got = scan_nal_units(GetParam().data);
  EXPECT_EQ(got.types, GetParam().types);
  EXPECT_EQ(got.profile, GetParam().profile);
}

// The type is the low five bits of the byte after a start code: 0x67 gives 7, 0x68 gives 8, 0x65
// gives 5 and 0x41 gives 1. Start codes of three and four bytes both count, but one at the very
// end has no header byte and adds no entry. With two parameter sets the first decides, so 77 wins
// over 66. A set cut off before its profile byte still counts as a type.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScanNalUnits,
    testing::Values(
        NalCase{"sps_pps_idr",
                {0, 0, 0, 1, 0x67, 0x42, 0, 0x1F, 0, 0, 1, 0x68, 0, 0, 1, 0x65},
                {7, 8, 5},
                0x42},
        NalCase{"start_code_alone", {0, 0, 1}, {}, std::nullopt},
        NalCase{"sps_without_profile_byte", {0, 0, 0, 1, 0x67}, {7}, std::nullopt},
        NalCase{"first_sps_gives_the_profile", {0, 0, 1, 0x67, 77, 0, 0, 1, 0x67, 66, 0, 0, 1, 0x41}, {7, 7, 1}, 77},
        NalCase{"long_start_code_at_the_end", {0, 0, 1, 0x41, 0, 0, 0, 1}, {1}, std::nullopt},
        NalCase{"no_start_code", {0x67, 0x42, 0, 0}, {}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
