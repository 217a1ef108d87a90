// X11 has no way to keep a window out of a capture: any client may read
// any window's pixels, the root window's included.
#include "platform/capture_exclusion.h"

namespace platform {

std::expected<void, CaptureExclusionFailure> keep_window_out_of_capture(std::uintptr_t) {
  return std::unexpected(CaptureExclusionFailure{CaptureExclusionError::unsupported, {}});
}

}  // namespace platform
