// What the bench and tests need of the scaler's inside.
#pragma once

#include <vector>

#include "ekran/scale.h"

// The instruction sets the scaler can convert with, fastest first.
enum class ScalePath { avx2, sse2, plain };
// The paths this processor can run, fastest first; the scaler starts on the first.
std::vector<ScalePath> scale_paths();
// Every later scale converts with `path`, which must be one of scale_paths().
void use_scale_path(ScalePath path);
const char* scale_path_name(ScalePath path);

// scale_bgra_to_i420, with the thread pool or on the calling thread alone.
void scale_bgra_to_i420_with(std::span<const std::uint8_t> src, std::uint32_t w, std::uint32_t h,
                             std::uint32_t stride, std::span<std::uint8_t> dst, std::uint32_t W, std::uint32_t H,
                             bool may_use_pool);
