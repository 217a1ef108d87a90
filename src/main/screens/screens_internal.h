// Small drawing helpers the screens share.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "gorunum/gorunum.h"

namespace screens {

// Presentation commands, the one byte of MSG_PRESENTATION.
inline constexpr std::uint8_t PRESENTATION_NEXT = 1;
inline constexpr std::uint8_t PRESENTATION_PREVIOUS = 2;
inline constexpr std::uint8_t PRESENTATION_START = 3;
inline constexpr std::uint8_t PRESENTATION_END = 4;
inline constexpr std::uint8_t PRESENTATION_BLACK = 5;

// The width of a styled text on one line.
float text_width(const gorunum::StyledText& text);

// A screen's two parts: side by side from the wide width on, else one under
// the other in a centred column of at most the narrow width.
void screen_columns(std::string_view id, const std::function<void(int part)>& draw_part);

}  // namespace screens
