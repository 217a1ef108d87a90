// Keeping the program's own window out of screen captures, so that it never
// shows in the picture it mirrors.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

namespace platform {

enum class CaptureExclusionError {
  unsupported,  // this platform has no way to do it: the window shows in captures
  failed,       // the system refused; `text` says why
};
struct CaptureExclusionFailure {
  CaptureExclusionError kind = CaptureExclusionError::unsupported;
  std::string text;
};

// Leaves the window out of every screen capture from now on. `native_window`
// is the window system's handle of it (0 when the toolkit gives none).
std::expected<void, CaptureExclusionFailure> keep_window_out_of_capture(std::uintptr_t native_window);

}  // namespace platform
