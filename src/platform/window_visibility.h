// Whether the program's own window can be seen at all: not minimised, not
// hidden by the window manager and not wholly covered by other windows.
#pragma once

#include <cstdint>
#include <memory>

namespace platform {

class WindowVisibility {
 public:
  virtual ~WindowVisibility() = default;
  // As far as the window system has told so far. UI thread only.
  virtual bool can_be_seen() = 0;
};

// Watches the native window `window` (on X11 its window id) of the display
// the program draws on; none when the window system cannot be asked, and the
// window then counts as seen.
std::unique_ptr<WindowVisibility> watch_window_visibility(std::uint64_t window);

}  // namespace platform
