// The rectangle of the monitor being mirrored, shared between the mirroring
// worker (which writes it when mirroring starts) and the touch worker (which
// reads it for every touch).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

struct ScreenRect {
  std::int32_t left = 0, top = 0, width = 0, height = 0;  // desktop coordinates
  friend bool operator==(const ScreenRect&, const ScreenRect&) = default;
};

// All zero until mirroring first starts. The lock is held only to copy.
class SharedScreenRect {
 public:
  ScreenRect get() const {
    std::lock_guard guard(lock_);
    return rect_;
  }
  void set(const ScreenRect& rect) {
    std::lock_guard guard(lock_);
    rect_ = rect;
  }

 private:
  mutable std::mutex lock_;
  ScreenRect rect_;
};

using ScreenRectHandle = std::shared_ptr<SharedScreenRect>;
