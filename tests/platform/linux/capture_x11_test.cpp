/*
 * Checks three decisions about screen and pointer images on literal values alone, with no display
 * opened. Premultiplied pointer pixels become a colour shape, an image layout is accepted or
 * refused as BGRX, and two rectangles are tested for shared pixels.
 */
#include <gtest/gtest.h>

#include "platform/linux/capture_x11_rules.h"

namespace {

using platform::x11::ImageFacts;
using platform::x11::Rect;

TEST(ColourShapeFromArgb, UndoesPremultipliedAlpha) {
  // Opaque, half-transparent white (premultiplied 0x80), and clear.
  const std::vector<std::uint32_t> pixels = {0xff112233, 0x80808080, 0x00000000, 0x40200000};
  // Each colour is divided by its alpha and rounded to nearest: in 0x40200000 red is 32 * 255 / 64
  // = 127.5, so 128. Alpha 0 has to give zeros without a division. Bytes come out blue first.
  auto shape = platform::x11::colour_shape_from_argb(2, 2, 1, 0, pixels);
  EXPECT_EQ(shape.type, platform::PointerShapeType::color);
  EXPECT_EQ(shape.pitch, 8u);
  EXPECT_EQ(shape.hot_x, 1);
  EXPECT_EQ(shape.bytes, (std::vector<std::uint8_t>{0x33, 0x22, 0x11, 0xff, 255, 255, 255, 0x80, 0, 0, 0, 0,
                                                    0, 0, 128, 0x40}));
  EXPECT_FALSE(platform::x11::is_invisible(shape));
  // Alpha alone decides here: the colour bits are all set, yet the pixel shows nothing.
  EXPECT_TRUE(platform::x11::is_invisible(platform::x11::colour_shape_from_argb(1, 1, 0, 0, {{0x00ffffff}})));
}

struct LayoutCase {
  const char* name;
  ImageFacts facts;
  bool bgrx;
};
void PrintTo(const LayoutCase& c, std::ostream* os) {
  *os << c.name;
}
class IsBgrx : public testing::TestWithParam<LayoutCase> {};
TEST_P(IsBgrx, Decides) { EXPECT_EQ(platform::x11::is_bgrx(GetParam().facts), GetParam().bgrx); }
// The second case differs from the first only in its byte order flag, the third only in swapped
// red and blue masks.
INSTANTIATE_TEST_SUITE_P(Layouts, IsBgrx,
                         testing::Values(LayoutCase{"depth_24_in_32", {32, true, 0xff0000, 0xff00, 0xff}, true},
                                         LayoutCase{"big_endian", {32, false, 0xff0000, 0xff00, 0xff}, false},
                                         LayoutCase{"rgbx", {32, true, 0xff, 0xff00, 0xff0000}, false},
                                         LayoutCase{"depth_16", {16, true, 0xf800, 0x7e0, 0x1f}, false}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(Overlaps, CountsOnlySharedPixels) {
  const Rect monitor{800, 0, 640, 480};
  // The last shared pixel: 800 + 640 = 1440 is already outside, so column 1439 and row 479 are the
  // furthest inside.
  EXPECT_TRUE(platform::x11::overlaps(monitor, {1439, 479, 1, 1}));
  EXPECT_FALSE(platform::x11::overlaps(monitor, {1440, 0, 10, 10}));  // touching the right edge
  EXPECT_FALSE(platform::x11::overlaps(monitor, {0, 0, 800, 480}));   // the neighbour
  EXPECT_FALSE(platform::x11::overlaps(monitor, {900, 100, 0, 5}));   // empty
}

}  // namespace
