// One window of the program per user: a lock that the running window holds,
// and a way for a second start to bring that window to the front.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

namespace platform {

// Held while alive; the system also lets go of it when the process ends,
// however it ends.
class InstanceLock {
 public:
  explicit InstanceLock(int fd) : fd_(fd) {}
  InstanceLock(InstanceLock&& other) noexcept;
  InstanceLock& operator=(InstanceLock&& other) noexcept;
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

 private:
  int fd_ = -1;
};

// Why the lock was not taken: another process holds it (with its process
// id when it wrote one yet), or the lock file could not be used (`error`).
struct LockRefusal {
  bool held_elsewhere = false;
  std::optional<unsigned> holder;
  std::error_code error;
};

// Takes the lock file at `path` (made for the owner alone when missing; its
// folder must exist) for this process and notes the process's id in it.
// Only a regular file of the user's own with no second name is taken, never
// through a link (std::errc::permission_denied or the open's error).
// Never waits for the lock.
std::expected<InstanceLock, LockRefusal> take_instance_lock(const std::filesystem::path& path);

// Asks the window manager to show and focus the top-level window of the
// class `window_class`, the one of `process` where one is given. False when
// there is no display, no window manager that takes such a request, or no
// such window.
bool bring_window_forward(std::optional<unsigned> process, std::string_view window_class);

}  // namespace platform
