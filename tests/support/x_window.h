// Another client's doings to a program's window, as a window manager or
// other windows would: covering it, minimising it. Xlib stays out of this
// header.
#pragma once

#include <memory>
#include <string>

namespace testing_support {

// A plain window of the test's own over the area given, on the display
// named; without a window manager it is placed there, above every other.
class CoveringWindow {
 public:
  CoveringWindow(const std::string& display, int x, int y, int width, int height);
  ~CoveringWindow();
  CoveringWindow(const CoveringWindow&) = delete;
  CoveringWindow& operator=(const CoveringWindow&) = delete;
  bool shown() const { return shown_; }

 private:
  struct Connection;
  std::unique_ptr<Connection> connection_;
  bool shown_ = false;
};

// What a window manager does to minimise the window `id` (ICCCM): it is
// unmapped and its WM_STATE becomes Iconic; restoring maps it again with
// WM_STATE Normal. False when the display cannot be opened.
bool minimise_window(const std::string& display, unsigned long id);
bool restore_window(const std::string& display, unsigned long id);

}  // namespace testing_support
