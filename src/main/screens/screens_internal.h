// Small drawing helpers the screens share.
#pragma once

#include <functional>
#include <string_view>

#include "gorunum/gorunum.h"

namespace screens {

// The width of a styled text on one line.
float text_width(const gorunum::StyledText& text);

// A screen's two parts: side by side from the wide width on, else one under
// the other in a centred column of at most the narrow width.
void screen_columns(std::string_view id, const std::function<void(int part)>& draw_part);

}  // namespace screens
