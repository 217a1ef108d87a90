// The VA-API back-end on whatever this machine has: without a VA-API device
// it tells so and the self-test says the card has no H.264 encoder; with
// one, the whole self-test runs on it.
#include <gtest/gtest.h>

#include "donanim/donanim.h"
#include "donanim/gpu_encoder.h"
#include "platform/video_encoder.h"
#include "support/codec_home.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

using testing_support::built_program;
using testing_support::read_file;

EncoderSelfTestOptions self_test_options(const testing_support::CodecHome& home) {
  EncoderSelfTestOptions options;
  options.codec = home.source();
  return options;
}

TEST(VaapiBackend, KnowsOnlyTheScreensAdapter) {
  auto device = platform::system_video_backend().open_device(1);
  ASSERT_FALSE(device.has_value());
  EXPECT_TRUE(device.error().no_device);
}

TEST(VaapiBackend, WithoutADeviceTheCardHasNoH264Encoder) {
  auto device = platform::system_video_backend().open_device(0);
  if (device) GTEST_SKIP() << "this machine has a VA-API device";
  EXPECT_TRUE(device.error().no_device);
  testing_support::CodecHome home;
  EXPECT_EQ(encoder_self_test(self_test_options(home)), GpuEncoderVerdict(std::unexpected(NO_H264_ENCODER_TEXT)));

  // The program as it ships, as the self-test child.
  auto report = home.path() / "rapor.txt";
  auto result = testing_support::run_program(built_program("zerlavo-vedovizi"), {"--kodlayici-sina", report.string()});
  EXPECT_EQ(result.exit_code, 1) << result.err;
  EXPECT_EQ(read_file(report), NO_H264_ENCODER_TEXT);
}

TEST(VaapiBackend, EncodesTheSelfTestOnTheCard) {
  auto device = platform::system_video_backend().open_device(0);
  if (!device)
    GTEST_SKIP() << "no VA-API device here (" << windows_error_text(device.error())
                 << "): the graphics-card encode path is not checked";
  ASSERT_TRUE(*device);
  auto encoders = (*device)->hardware_h264_encoders();
  if (!encoders || encoders->empty()) GTEST_SKIP() << "the VA-API device has no H.264 encode entry point";
  testing_support::CodecHome home;
  GpuEncoderVerdict verdict = encoder_self_test(self_test_options(home));
  EXPECT_TRUE(verdict.has_value()) << verdict.error();
}

}  // namespace
