// What the bench and tests need of the scaler's inside.
#pragma once

#include "ekran/scale.h"

// scale_bgra_to_i420, with the thread pool or on the calling thread alone.
void scale_bgra_to_i420_with(std::span<const std::uint8_t> src, std::uint32_t w, std::uint32_t h,
                             std::uint32_t stride, std::span<std::uint8_t> dst, std::uint32_t W, std::uint32_t H,
                             bool may_use_pool);
