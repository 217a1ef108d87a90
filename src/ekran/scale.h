// BGRA pictures of any size to I420 of the output size, in one pass.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// Nearest-sample scaling (the source pixel under each output pixel's centre)
// and integer BT.601 studio-range conversion, chroma averaged over each 2x2
// block after conversion. `src` holds h rows `stride` bytes apart, each with w
// pixels of B, G, R, A (A is not read); `dst` holds the Y plane (W x H), then
// U and V (W/2 x H/2 each). W or H of 0 writes nothing; otherwise both must be
// even, and a source or destination too short for these sizes stops the
// program. Large pictures are split across a few threads by row bands.
void scale_bgra_to_i420(std::span<const std::uint8_t> src, std::uint32_t w, std::uint32_t h, std::uint32_t stride,
                        std::span<std::uint8_t> dst, std::uint32_t W, std::uint32_t H);

// Byte offset within a source row of the pixel sampled by each output column
// x in [first, end): 4 * min(w - 1, (2x + 1) * w / (2W)).
std::vector<std::size_t> scaler_column_offsets(std::uint32_t w, std::uint32_t first, std::uint32_t end,
                                               std::uint32_t W);
