// Decisions of the X11 capture that need no X server: pixel layout, pointer
// shape conversion, damage against the monitor. Plain types only.
#pragma once

#include <cstdint>
#include <span>

#include "platform/capture.h"

namespace platform::x11 {

struct ImageFacts {
  int bits_per_pixel = 0;
  bool lsb_first = true;  // byte order of the image
  unsigned long red_mask = 0, green_mask = 0, blue_mask = 0;
};

// Whether the image's pixels are B, G, R, X bytes in memory, the only layout
// the capture hands out unchanged.
bool is_bgrx(const ImageFacts& facts);

struct Rect {
  std::int32_t left = 0, top = 0, width = 0, height = 0;
};
bool overlaps(const Rect& a, const Rect& b);

// An X pointer image (ARGB in each word, premultiplied alpha, as XFixes gives
// it) as a colour shape with straight alpha, 4 bytes a pixel, no row gaps.
// `pixels` holds width * height words.
PointerShape colour_shape_from_argb(std::uint32_t width, std::uint32_t height, std::int32_t hot_x, std::int32_t hot_y,
                                    std::span<const std::uint32_t> pixels);

// A shape with nothing opaque in it: X's way of hiding the pointer.
bool is_invisible(const PointerShape& shape);

}  // namespace platform::x11
