// Small drawing helpers the screens share.
#pragma once

#include "gorunum/gorunum.h"

namespace screens {

// The width of a styled text on one line.
float text_width(const gorunum::StyledText& text);

}  // namespace screens
