// The encoder choice and OpenH264's encoding, on Debian's library served
// through the provisioning seam.
#include "ekran/encoder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ekran/mirroring_internal.h"
#include "log.h"
#include "secure/messages.h"
#include "support/h264.h"
#include "support/recording_link.h"
#include "support/served_codec.h"

namespace {

using testing::ElementsAre;
using testing::IsSupersetOf;

struct RateCase {
  const char* name;
  std::uint32_t width, height, want;
};

class BitRates : public testing::TestWithParam<RateCase> {};

// Both functions are checked against the same figure, so the rate given to OpenH264 cannot drift
// from mirror_bit_rate.
TEST_P(BitRates, AreFourBitsAPixelWithinTheirBounds) {
  EXPECT_EQ(mirror_bit_rate(GetParam().width, GetParam().height), GetParam().want);
  EXPECT_EQ(openh264_settings(GetParam().width, GetParam().height).target_bit_rate, GetParam().want);
}

// Full HD is 1920 * 1080 * 4 = 8,294,400 bits a second. 800 x 600 would give 1,920,000 and is
// raised to 2,000,000; 2560 x 1440 would give 14,745,600 and is cut to 10,000,000.
INSTANTIATE_TEST_SUITE_P(Sizes, BitRates,
                         testing::Values(RateCase{"full_hd", 1920, 1080, 8'294'400},
                                         RateCase{"laptop", 1366, 768, 4'196'352},
                                         RateCase{"svga_at_the_floor", 800, 600, 2'000'000},
                                         RateCase{"vga_at_the_floor", 640, 480, 2'000'000},
                                         RateCase{"over_the_ceiling", 2560, 1440, 10'000'000}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(OpenH264SettingsTest, HoldTheFixedValues) {
  // Compares the whole struct, so a change to any compared setting has to be made here as well.
  // openh264_settings may differ from the constant only in target_bit_rate.
  OpenH264Settings want{0, 0, 23, 30.0f, 4, 1, 0, 1, false, false};
  EXPECT_EQ(OPENH264_SETTINGS, want);
  want.target_bit_rate = 8'294'400;
  EXPECT_EQ(openh264_settings(1920, 1080), want);
}

class SoftwareEncoding : public testing::Test {
 protected:
  // The library has to be installed before a test asks choose_encoder for the software encoder.
  SoftwareEncoding() { codec.install(); }

  SoftwareEncoder make(std::uint32_t width, std::uint32_t height) {
    EncoderChoice choice{&codec.source(), nullptr};
    auto chosen = choose_encoder(DesktopCapture{}, width, height, false, choice);
    if (!chosen) ADD_FAILURE() << chosen.error();
    EXPECT_EQ(chosen->name, "İşlemci (OpenH264)");
    // Moves the encoder out of the choice. std::get throws if the choice holds another kind, so a
    // test cannot go on with the wrong one.
    return std::move(std::get<SoftwareEncoder>(chosen->encoder));
  }
  // A gradient with a bright square at `left`.
  static void paint(SoftwareEncoder& encoder, std::uint32_t left) {
    // Writes straight into the encoder's own I420 buffer, which encode_software_picture takes as
    // its input. The luma rises by one for each column from 16, and the chroma stays at a neutral
    // 128. Another left moves the square, so successive pictures really differ.
    const std::uint32_t w = encoder.width, h = encoder.height;
    for (std::uint32_t y = 0; y < h; ++y)
      for (std::uint32_t x = 0; x < w; ++x)
        encoder.i420[y * w + x] = (x >= left && x < left + 16 && y < 16) ? 235 : static_cast<std::uint8_t>(16 + x);
    std::fill(encoder.i420.begin() + w * h, encoder.i420.end(), 128);
  }

  logging::ScopedCapture log;
  testing_support::ServedCodec codec;
};

TEST_F(SoftwareEncoding, JoinsEveryNalUnitOfAPictureAndFlagsKeyFrames) {
  SoftwareEncoder encoder = make(160, 96);
  EXPECT_EQ(encoder.i420.size(), 160u * 96 * 3 / 2);
  // 160 * 96 * 4 is only 61,440, so the floor of 2,000,000 applies.
  EXPECT_EQ(encoder.settings.target_bit_rate, 2'000'000u);

  paint(encoder, 0);
  auto first = encode_software_picture(encoder, true);
  ASSERT_TRUE(first.has_value()) << first.error();
  ASSERT_EQ(first->size(), 1u);
  EXPECT_TRUE((*first)[0].key);
  // Parameter sets and the picture, each behind its start code, in one packet.
  auto bytes = (*first)[0].bytes;
  EXPECT_THAT(std::vector(bytes.begin(), bytes.begin() + 4), ElementsAre(0, 0, 0, 1));
  // Types 7 and 8 are the sequence and picture parameter sets, and 5 is a slice of an IDR picture.
  // Other units may be present too, so this asks for a superset and not an exact list.
  EXPECT_THAT(testing_support::nal_types(bytes), IsSupersetOf({7, 8, 5}));
  EXPECT_EQ(testing_support::idr_pic_id(bytes), 1u);

  paint(encoder, 16);
  auto next = encode_software_picture(encoder, false);
  ASSERT_TRUE(next.has_value()) << next.error();
  ASSERT_EQ(next->size(), 1u);
  EXPECT_FALSE((*next)[0].key);
  // Type 1 is a slice of a picture that is not IDR. Every unit must be one, so the parameter sets
  // are not repeated between key frames.
  EXPECT_THAT(testing_support::nal_types((*next)[0].bytes), testing::Each(1));

  paint(encoder, 32);
  auto forced = encode_software_picture(encoder, true);
  ASSERT_TRUE(forced.has_value()) << forced.error();
  EXPECT_TRUE((*forced)[0].key);
  // The identifier goes from 1 to 2 although a normal picture lies between, so it counts key
  // frames and not pictures.
  EXPECT_EQ(testing_support::idr_pic_id((*forced)[0].bytes), 2u);
  EXPECT_FALSE(log.contains("OpenH264"));  // its own notes stay quiet
}

TEST_F(SoftwareEncoding, FallingBackPutsAFreshEncoderInTheSlotAndTellsTheBoard) {
  MirrorEncoder slot = make(64, 48);
  auto recording = testing_support::make_recording_link();
  MirroringHandle::Cells cells;
  int repaints = 0;
  EncoderChoice choice{&codec.source(), nullptr};
  // The slot starts with a working software encoder, and the call must replace it with a new one
  // of the same size. The reason text ends up in the warning, and the board gets exactly one
  // message, the video format.
  auto done = fall_back_to_cpu_encoder(slot, DesktopCapture{}, *recording.link, 64, 48, cells,
                                       [&] { ++repaints; }, "aygıt kayboldu", choice);
  ASSERT_TRUE(done.has_value()) << done.error();
  EXPECT_TRUE(log.contains(
      "WARN zerlavo_vedovizi::ekran: Ekran kartıyla kodlama hatası, işlemciye geçiliyor: aygıt kayboldu"));
  EXPECT_EQ(cells.encoder_name, "İşlemci (OpenH264)");
  EXPECT_EQ(repaints, 1);
  auto sent = recording.log->messages();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].kind, secure::MSG_VIDEO_FORMAT);
  EXPECT_EQ(sent[0].payload, video_format_payload(64, 48));
  // Fetched only after the fallback, because the encoder that was in the slot before has been
  // replaced.
  auto& fresh = std::get<SoftwareEncoder>(slot);
  paint(fresh, 0);
  auto packets = encode_software_picture(fresh, false);
  ASSERT_TRUE(packets.has_value()) << packets.error();
  EXPECT_TRUE((*packets)[0].key);  // a new stream starts with a key frame
}

TEST_F(SoftwareEncoding, AFailedFallbackKeepsTheOldEncoder) {
  MirrorEncoder slot = make(64, 48);
  // Remembers the address of the old encoder, to show later that the slot still holds that very
  // object and not an equal new one.
  const void* old = std::get<SoftwareEncoder>(slot).encoder.get();
  CodecSource missing = codec.source();
  // Changes a copy of the source, so the served codec keeps its name and only this request ends in
  // a 404.
  missing.file_name = "yok-" + missing.file_name;
  auto recording = testing_support::make_recording_link();
  MirroringHandle::Cells cells;
  EncoderChoice choice{&missing, nullptr};
  auto done = fall_back_to_cpu_encoder(slot, DesktopCapture{}, *recording.link, 64, 48, cells, {}, "x", choice);
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error(), "görüntü kodlayıcı indirilemedi: Cisco sunucusu 404 döndü");
  EXPECT_EQ(std::get<SoftwareEncoder>(slot).encoder.get(), old);
  // The new encoder has to exist before the slot is changed or the format is sent. A failure
  // therefore leaves the board with the stream it already knows.
  EXPECT_TRUE(recording.log->messages().empty());
}

}  // namespace
