// The embedded 256 x 256 RGBA logo.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "main/ui_context.h"

std::span<const std::uint8_t> embedded_logo_png();

// Decodes a PNG; none unless it is RGBA with 8 bits a channel.
std::optional<RgbaImage> decode_rgba8_png(std::span<const std::uint8_t> png);
