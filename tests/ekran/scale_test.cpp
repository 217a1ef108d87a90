/*
 * Checks the BGRA to I420 scaler by running it over pictures built in memory and comparing the
 * bytes it writes. A test builds a source with picture, passes it through scaled, and holds the
 * result against worked values or against reference, a plain scaler written here. Column offsets
 * are also tested alone, where a whole picture would be too large or would hide which column was
 * taken. The random test switches the scale path, a setting that outlives a call, and puts the
 * first path back at the end. Bad arguments must end the process, so they run as death tests.
 */
#include "ekran/scale.h"
#include "ekran/scale_internal.h"

#include <gtest/gtest.h>

#include <random>

namespace {

struct Rgb {
  int r, g, b;
};

// A BGRA picture whose pixel (x, y) is `colour(x, y)`.
template <typename F>
std::vector<std::uint8_t> picture(std::uint32_t w, std::uint32_t h, std::uint32_t stride, F colour) {
  // Bytes past w * 4 in a row keep 0xee, so a scaler that steps by w * 4 in place of the stride
  // reads colours that do not match the reference.
  std::vector<std::uint8_t> out(std::size_t{stride} * h, 0xee);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      Rgb c = colour(x, y);
      std::uint8_t* p = &out[y * stride + x * 4];
      p[0] = static_cast<std::uint8_t>(c.b);
      p[1] = static_cast<std::uint8_t>(c.g);
      p[2] = static_cast<std::uint8_t>(c.r);
      // The reference ignores this byte, so a scaler that let alpha into a colour would give other
      // values.
      p[3] = 0x5a;
    }
  return out;
}

// Written straight from the formulas, one output pixel at a time.
std::vector<std::uint8_t> reference(const std::vector<std::uint8_t>& src, std::uint32_t w, std::uint32_t h,
                                    std::uint32_t stride, std::uint32_t W, std::uint32_t H) {
  std::vector<std::uint8_t> out(std::size_t{W} * H * 3 / 2);
  auto at = [&](std::uint32_t x, std::uint32_t y) {
    // The centre of output pixel x is carried to the source and rounded down. For 1366 to 1364, x
    // = 1363 gives 2727 * 1366 / 2728 = 1365, the last column. The 2ull makes the products 64-bit.
    std::uint64_t sx = std::min<std::uint64_t>(w - 1, (2ull * x + 1) * w / (2ull * W));
    std::uint64_t sy = std::min<std::uint64_t>(h - 1, (2ull * y + 1) * h / (2ull * H));
    const std::uint8_t* p = &src[sy * stride + sx * 4];
    return Rgb{p[2], p[1], p[0]};
  };
  for (std::uint32_t y = 0; y < H; ++y)
    for (std::uint32_t x = 0; x < W; ++x) {
      Rgb c = at(x, y);
      out[y * W + x] = static_cast<std::uint8_t>(((66 * c.r + 129 * c.g + 25 * c.b + 128) >> 8) + 16);
    }
  for (std::uint32_t y = 0; y < H; y += 2)
    for (std::uint32_t x = 0; x < W; x += 2) {
      int su = 0, sv = 0;
      for (auto [dx, dy] : {std::pair{0u, 0u}, {1u, 0u}, {0u, 1u}, {1u, 1u}}) {
        Rgb c = at(x + dx, y + dy);
        // Each pixel is converted and rounded before the averaging. The shift rounds a negative
        // value down, while the / 4 below goes toward zero: pure red gives -9562 >> 8 = -38, not
        // -37.
        su += (112 * c.b - 74 * c.g - 38 * c.r + 128) >> 8;
        sv += (112 * c.r - 94 * c.g - 18 * c.b + 128) >> 8;
      }
      // The U plane follows the W * H luma bytes and the V plane follows U, each W / 2 by H / 2,
      // so W and H have to be even.
      std::size_t i = std::size_t{W} * H + (y / 2) * (W / 2) + x / 2;
      out[i] = static_cast<std::uint8_t>(su / 4 + 128);
      out[i + std::size_t{W} * H / 4] = static_cast<std::uint8_t>(sv / 4 + 128);
    }
  return out;
}

std::vector<std::uint8_t> scaled(const std::vector<std::uint8_t>& src, std::uint32_t w, std::uint32_t h,
                                 std::uint32_t stride, std::uint32_t W, std::uint32_t H) {
  // The 0xcd filling shows up in a comparison where the scaler leaves a byte unwritten.
  std::vector<std::uint8_t> out(std::size_t{W} * H * 3 / 2, 0xcd);
  scale_bgra_to_i420(src, w, h, stride, out, W, H);
  return out;
}

struct ColourCase {
  const char* name;
  Rgb colour;
  int y, u, v;  // u and v here are the centred planes: the term + 128
};
void PrintTo(const ColourCase& c, std::ostream* os) {
  *os << c.name;
}
class ScaleOneColour : public testing::TestWithParam<ColourCase> {};

// A 4x4 output holds 16 luma bytes, then 4 of U and 4 of V, each plane uniform for a picture of
// one colour.
TEST_P(ScaleOneColour, GivesTheWorkedValues) {
  const auto& c = GetParam();
  auto src = picture(4, 4, 16, [&](auto, auto) { return c.colour; });
  auto out = scaled(src, 4, 4, 16, 4, 4);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(out[i], c.y) << i;
  for (int i = 16; i < 20; ++i) EXPECT_EQ(out[i], c.u) << i;
  for (int i = 20; i < 24; ++i) EXPECT_EQ(out[i], c.v) << i;
}

// Green's luma term is 129 * 255 + 128 = 33023, one short of 129 * 256, so it shifts to 128 and
// gives 144. For white and black the chroma weights cancel, 112 - 74 - 38 = 0, which leaves 128.
INSTANTIATE_TEST_SUITE_P(Worked, ScaleOneColour,
                         testing::Values(ColourCase{"white", {255, 255, 255}, 235, 128, 128},
                                         ColourCase{"black", {0, 0, 0}, 16, 128, 128},
                                         ColourCase{"red", {255, 0, 0}, 82, 128 - 38, 128 + 112},
                                         ColourCase{"green", {0, 255, 0}, 144, 128 - 74, 128 - 94},
                                         ColourCase{"blue", {0, 0, 255}, 41, 128 + 112, 128 - 18}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(ScaleBgraToI420, AveragesChromaTowardZeroAfterConversion) {
  // Three pixels of (5, 0, 0) and one black: u sums to -3, which is 0 toward zero.
  auto src = picture(2, 2, 8, [](auto x, auto y) { return x + y == 2 ? Rgb{0, 0, 0} : Rgb{5, 0, 0}; });
  // Red 5 gives v = (560 + 128) >> 8 = 2; three of them sum to 6, and 6 / 4 = 1 makes the V byte
  // 129. Rounding the u average down would give 127.
  auto out = scaled(src, 2, 2, 8, 2, 2);
  EXPECT_EQ(out[4], 128);
  EXPECT_EQ(out[5], 129);
}

// Each pixel carries its own coordinates, so the luma tells which source pixel was taken.
Rgb coordinates(std::uint32_t x, std::uint32_t y) { return {static_cast<int>(x % 256), static_cast<int>(y % 256), 0}; }

TEST(ScaleBgraToI420, TakesEveryOddPixelFromFourKToFullHd) {
  const std::uint32_t w = 3840, h = 2160, W = 1920, H = 1080;
  auto src = picture(w, h, w * 4, coordinates);
  auto out = scaled(src, w, h, w * 4, W, H);
  // The offsets are in bytes, four to a pixel, starting at the output column in the second
  // argument.
  auto offsets = scaler_column_offsets(w, 0, W, W);
  for (std::uint32_t x = 0; x < W; ++x) ASSERT_EQ(offsets[x], 4 * (2 * x + 1)) << x;
  EXPECT_EQ(out, reference(src, w, h, w * 4, W, H));
  // Pixel (0, 0) of the output is source pixel (1, 1).
  EXPECT_EQ(out[0], ((66 * 1 + 129 * 1 + 128) >> 8) + 16);
}

// At equal sizes the formula gives x + 1/2, which rounds down to x.
TEST(ScaleBgraToI420, CopiesPixelsAtEqualSizes) {
  auto offsets = scaler_column_offsets(1366, 0, 1366, 1366);
  for (std::uint32_t x = 0; x < 1366; ++x) ASSERT_EQ(offsets[x], 4 * x);
  auto src = picture(64, 32, 64 * 4, coordinates);
  EXPECT_EQ(scaled(src, 64, 32, 256, 64, 32), reference(src, 64, 32, 256, 64, 32));
}

TEST(ScaleBgraToI420, RepeatsASinglePixel) {
  auto src = picture(1, 1, 4, [](auto, auto) { return Rgb{255, 0, 0}; });
  // All four outputs take source pixel (0, 0): x = 1 gives 3 * 1 / 4 = 0.
  auto out = scaled(src, 1, 1, 4, 2, 2);
  EXPECT_EQ(out, (std::vector<std::uint8_t>{82, 82, 82, 82, 90, 240}));
}

TEST(ScaleBgraToI420, TakesTheLastColumnWhenShrinkingBarely) {
  auto offsets = scaler_column_offsets(1366, 1362, 1364, 1364);
  EXPECT_EQ(offsets, (std::vector<std::size_t>{4 * 1364, 4 * 1365}));
}

TEST(ScaleBgraToI420, ComputesColumnsWithoutOverflowForHugeSizes) {
  // For the last column (2x + 1) * w comes near 2^65, more than the 64-bit products in reference
  // can hold. Asking for two columns keeps the table small.
  const std::uint32_t big = 0xfffffffe;
  auto offsets = scaler_column_offsets(big, big - 2, big, big);
  EXPECT_EQ(offsets, (std::vector<std::size_t>{4 * std::size_t{big - 2}, 4 * std::size_t{big - 1}}));
}

struct SizeCase {
  std::uint32_t w, h, stride_gap, W, H;
};
void PrintTo(const SizeCase& c, std::ostream* os) {
  *os << c.w << "x" << c.h << " to " << c.W << "x" << c.H;
}
class ScaleRandomPictures : public testing::TestWithParam<SizeCase> {};

TEST_P(ScaleRandomPictures, MatchThePlainReference) {
  const auto& c = GetParam();
  // The seed comes from the size, so a failing case repeats with the same pixels. The braces of
  // Rgb below fix the order of the three draws.
  std::mt19937 random(c.w * 7919 + c.h);
  auto src = picture(c.w, c.h, c.w * 4 + c.stride_gap, [&](auto, auto) {
    return Rgb{static_cast<int>(random() & 255), static_cast<int>(random() & 255), static_cast<int>(random() & 255)};
  });
  const std::uint32_t stride = c.w * 4 + c.stride_gap;
  const auto want = reference(src, c.w, c.h, stride, c.W, c.H);
  // Every path this processor can run, not only the one the scaler picks.
  for (ScalePath path : scale_paths()) {
    SCOPED_TRACE(scale_path_name(path));
    use_scale_path(path);
    EXPECT_EQ(scaled(src, c.w, c.h, stride, c.W, c.H), want);
  }
  // Without this, tests that run later would use the last path in the list.
  use_scale_path(scale_paths().front());
}

// Large outputs go through the thread pool, small ones stay on the caller.
INSTANTIATE_TEST_SUITE_P(OddSizes, ScaleRandomPictures,
                         testing::Values(SizeCase{1, 1, 0, 2, 2}, SizeCase{3, 5, 4, 8, 6}, SizeCase{17, 9, 0, 10, 4},
                                         SizeCase{1366, 769, 12, 1364, 768}, SizeCase{2561, 1441, 0, 1920, 1080},
                                         SizeCase{999, 333, 8, 1280, 720}, SizeCase{7, 3001, 0, 642, 2},
                                         SizeCase{1921, 1081, 4, 1920, 1080}),
                         [](const auto& i) {
                           // The name leaves out stride_gap, so two cases that differ in the gap
                           // alone would clash.
                           const auto& c = i.param;
                           return std::to_string(c.w) + "x" + std::to_string(c.h) + "_to_" + std::to_string(c.W) +
                                  "x" + std::to_string(c.H);
                         });

TEST(ScaleBgraToI420, WritesNothingForAnEmptyOutput) {
  std::vector<std::uint8_t> src(16, 1), dst(4, 7);
  // An output of 0 x 2 needs no bytes; the 4 in dst must be left as they are.
  scale_bgra_to_i420(src, 2, 2, 8, dst, 0, 2);
  scale_bgra_to_i420(src, 2, 2, 8, dst, 2, 0);
  EXPECT_EQ(dst, std::vector<std::uint8_t>(4, 7));
}

struct BadCase {
  const char* name;
  // Buffer sizes are given apart from the dimensions so that the two can disagree.
  std::size_t src_size, dst_size;
  std::uint32_t w, h, stride, W, H;
};
void PrintTo(const BadCase& c, std::ostream* os) {
  *os << c.name;
}
class ScaleCallerErrors : public testing::TestWithParam<BadCase> {};

TEST_P(ScaleCallerErrors, StopTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // the scaler's pool may be running
  const auto& c = GetParam();
  std::vector<std::uint8_t> src(c.src_size), dst(c.dst_size);
  // The dying process must print the function's name to stderr; a crash without that message fails
  // the test.
  EXPECT_DEATH(scale_bgra_to_i420(src, c.w, c.h, c.stride, dst, c.W, c.H), "scale_bgra_to_i420");
}

// A 4x4 picture needs 64 source bytes and 24 output bytes. An empty source is an error, unlike an
// empty output.
INSTANTIATE_TEST_SUITE_P(
    Bad, ScaleCallerErrors,
    testing::Values(BadCase{"source_short_by_a_byte", 4 * 4 * 4 - 1, 24, 4, 4, 16, 4, 4},
                    BadCase{"destination_short_by_a_byte", 64, 23, 4, 4, 16, 4, 4},
                    BadCase{"stride_shorter_than_a_row", 64, 24, 4, 4, 12, 4, 4},
                    BadCase{"odd_output_width", 64, 24, 4, 4, 16, 3, 4},
                    BadCase{"empty_source", 0, 24, 0, 0, 0, 4, 4}),
    [](const auto& i) { return std::string(i.param.name); });

}  // namespace
