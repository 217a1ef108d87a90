// Owners of the Xlib handles used here. Include only from .cpp files in this
// folder: Xlib's macros (None, Status, Bool) break other headers.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <memory>
#include <utility>

namespace platform::x11 {

struct CloseDisplay {
  void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, CloseDisplay>;

struct DestroyImage {
  void operator()(XImage* i) const { XDestroyImage(i); }
};
using ImagePtr = std::unique_ptr<XImage, DestroyImage>;

struct FreeMonitors {
  void operator()(XRRMonitorInfo* m) const { XRRFreeMonitors(m); }
};
using MonitorsPtr = std::unique_ptr<XRRMonitorInfo, FreeMonitors>;

struct FreeX {
  void operator()(void* p) const { XFree(p); }
};
using CursorImagePtr = std::unique_ptr<XFixesCursorImage, FreeX>;
using RectanglesPtr = std::unique_ptr<XRectangle, FreeX>;
using AtomNamePtr = std::unique_ptr<char, FreeX>;

// A server-side resource released through its display; the display must
// outlive it.
template <typename Id, void (*Release)(Display*, Id)>
class ServerResource {
 public:
  ServerResource() = default;
  ServerResource(Display* display, Id id) : display_(display), id_(id) {}
  ServerResource(ServerResource&& other) noexcept
      : display_(std::exchange(other.display_, nullptr)), id_(std::exchange(other.id_, 0)) {}
  ServerResource& operator=(ServerResource&& other) noexcept {
    if (this != &other) {
      reset();
      display_ = std::exchange(other.display_, nullptr);
      id_ = std::exchange(other.id_, 0);
    }
    return *this;
  }
  ~ServerResource() { reset(); }
  Id get() const { return id_; }
  explicit operator bool() const { return id_ != 0; }

 private:
  void reset() {
    if (display_ && id_) Release(display_, id_);
    display_ = nullptr;
    id_ = 0;
  }
  Display* display_ = nullptr;
  Id id_ = 0;
};

inline void destroy_damage(Display* d, Damage damage) { XDamageDestroy(d, damage); }
inline void destroy_region(Display* d, XserverRegion region) { XFixesDestroyRegion(d, region); }
using DamageHandle = ServerResource<Damage, destroy_damage>;
using RegionHandle = ServerResource<XserverRegion, destroy_region>;

// A shared-memory image attached to the server. The destructor undoes the
// setup in reverse: detach from the server, then from this process.
class ShmImage {
 public:
  ShmImage(const ShmImage&) = delete;
  ShmImage& operator=(const ShmImage&) = delete;
  ~ShmImage() {
    if (attached_) {
      XShmDetach(display_, &info_);
      XSync(display_, False);
    }
    if (info_.shmaddr && info_.shmaddr != reinterpret_cast<char*>(-1)) shmdt(info_.shmaddr);
    if (image_) image_->data = nullptr;  // the segment is not XDestroyImage's to free
  }

  // Builds the image and attaches it. The segment is marked for removal at
  // once, so it goes away with the last user even if the process dies.
  // `attach` runs XShmAttach and reports whether the server accepted it.
  template <typename Attach>
  static std::unique_ptr<ShmImage> create(Display* display, Visual* visual, unsigned depth, unsigned width,
                                          unsigned height, Attach attach) {
    std::unique_ptr<ShmImage> s(new ShmImage);
    s->display_ = display;
    s->image_.reset(XShmCreateImage(display, visual, depth, ZPixmap, nullptr, &s->info_, width, height));
    if (!s->image_) return nullptr;
    std::size_t size = static_cast<std::size_t>(s->image_->bytes_per_line) * height;
    s->info_.shmid = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (s->info_.shmid < 0) return nullptr;
    s->info_.shmaddr = static_cast<char*>(shmat(s->info_.shmid, nullptr, 0));
    if (s->info_.shmaddr == reinterpret_cast<char*>(-1)) {
      shmctl(s->info_.shmid, IPC_RMID, nullptr);
      return nullptr;
    }
    s->image_->data = s->info_.shmaddr;
    s->info_.readOnly = False;
    bool ok = attach(&s->info_);
    shmctl(s->info_.shmid, IPC_RMID, nullptr);
    if (!ok) return nullptr;
    s->attached_ = true;
    return s;
  }

  XImage* image() const { return image_.get(); }

 private:
  ShmImage() = default;
  Display* display_ = nullptr;
  ImagePtr image_;
  XShmSegmentInfo info_{};
  bool attached_ = false;
};

}  // namespace platform::x11
