// Monitors from XRandR; the picture by MIT-SHM, changes from XDamage, the
// pointer from XFixes, layout changes from RandR notifications.
#include <poll.h>

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "platform/capture.h"
#include "platform/linux/capture_x11_rules.h"
#include "platform/linux/x11_errors.h"
#include "platform/linux/x11_handles.h"

namespace platform {
namespace x11 {

// A little-endian word with red in bits 16 to 23 lies in memory as blue, green, red and a spare
// byte: 0x00112233 is stored as 33 22 11 00. The same masks in the other byte order would lie
// reversed, so the order is tested too.
bool is_bgrx(const ImageFacts& f) {
  return f.bits_per_pixel == 32 && f.lsb_first && f.red_mask == 0xff0000 && f.green_mask == 0xff00 &&
         f.blue_mask == 0xff;
}

// Right and bottom edges are exclusive: a monitor spanning 0 to 1920 does not overlap a rectangle
// that starts at 1920. An empty rectangle overlaps nothing.
bool overlaps(const Rect& a, const Rect& b) {
  // Summed in 64 bits, as left plus width can pass the 32-bit range.
  auto a_right = std::int64_t{a.left} + a.width, b_right = std::int64_t{b.left} + b.width;
  auto a_bottom = std::int64_t{a.top} + a.height, b_bottom = std::int64_t{b.top} + b.height;
  return a.width > 0 && a.height > 0 && b.width > 0 && b.height > 0 && a.left < b_right && b.left < a_right &&
         a.top < b_bottom && b.top < a_bottom;
}

PointerShape colour_shape_from_argb(std::uint32_t width, std::uint32_t height, std::int32_t hot_x, std::int32_t hot_y,
                                    std::span<const std::uint32_t> pixels) {
  PointerShape shape;
  shape.type = PointerShapeType::color;
  shape.width = width;
  shape.height = height;
  shape.pitch = width * 4;
  shape.hot_x = hot_x;
  shape.hot_y = hot_y;
  // Words beyond width * height are ignored; if there are too few, the rest of the shape stays
  // zero, which is fully transparent.
  std::size_t count = std::min<std::size_t>(pixels.size(), std::size_t{width} * height);
  shape.bytes.assign(std::size_t{width} * height * 4, 0);
  for (std::size_t i = 0; i < count; ++i) {
    std::uint32_t p = pixels[i];
    std::uint32_t a = p >> 24;
    std::uint8_t* out = &shape.bytes[i * 4];
    // Channels go out as blue, green, red. Adding half of the alpha rounds to the nearest value: a
    // stored 64 under alpha 128 gives (64 * 255 + 64) / 128 = 128. The cap at 255 holds a channel
    // that is larger than its alpha, and alpha 0 never reaches the division.
    for (int c = 0; c < 3; ++c) {
      std::uint32_t premultiplied = (p >> (8 * c)) & 0xff;
      // Undo the premultiplication so that blending by A gives the same picture.
      out[c] = a == 0 ? 0 : static_cast<std::uint8_t>(std::min<std::uint32_t>(255, (premultiplied * 255 + a / 2) / a));
    }
    out[3] = static_cast<std::uint8_t>(a);
  }
  return shape;
}

// Looks at each fourth byte, the alpha. A colour shape without bytes counts as invisible too;
// other shape types count as visible unexamined.
bool is_invisible(const PointerShape& shape) {
  if (shape.type != PointerShapeType::color) return false;
  for (std::size_t i = 3; i < shape.bytes.size(); i += 4)
    if (shape.bytes[i] != 0) return false;
  return true;
}

namespace {

// The rectangle is in root window coordinates, the same ones that damage, pointer positions and
// image reads use.
struct Monitor {
  Rect rect;
  Atom name = 0;
};

// Active monitors in RandR's order; without RandR 1.5 the whole screen.
std::vector<Monitor> monitors_of(Display* display) {
  Window root = DefaultRootWindow(display);
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (XRRQueryExtension(display, &event_base, &error_base) && XRRQueryVersion(display, &major, &minor) &&
      (major > 1 || (major == 1 && minor >= 5))) {
    int count = 0;
    // True asks for active monitors only. A null list yields an empty result, not the whole-screen
    // entry below.
    MonitorsPtr list(XRRGetMonitors(display, root, True, &count));
    std::vector<Monitor> out;
    for (int i = 0; list && i < count; ++i) {
      const XRRMonitorInfo& m = list.get()[i];
      out.push_back({{m.x, m.y, m.width, m.height}, m.name});
    }
    return out;
  }
  Screen* screen = DefaultScreenOfDisplay(display);
  // Name 0 is no atom; name_text turns it into an empty id and name_atom turns that back into 0.
  return {{{0, 0, WidthOfScreen(screen), HeightOfScreen(screen)}, 0}};
}

// The text of a RandR monitor's name; empty for the whole screen without RandR 1.5.
std::string name_text(Display* display, Atom name) {
  if (name == 0) return {};
  AtomNamePtr text(XGetAtomName(display, name));
  return text ? std::string(text.get()) : std::string();
}

// The name atom that `id` stands for on this server: 0 for the whole screen,
// none when no monitor can have it.
std::optional<Atom> name_atom(Display* display, const std::string& id) {
  if (id.empty()) return Atom{0};
  // True looks the name up without creating it. An unknown name comes back as 0, which must become
  // nullopt, or it would match the whole-screen entry.
  Atom atom = XInternAtom(display, id.c_str(), True);
  if (atom == 0) return std::nullopt;
  return atom;
}

std::string x_error_text(std::string_view what, int code) { return fmt::format("{} (X hata kodu {})", what, code); }

DuplicationError open_failure(std::string message) {
  return DuplicationError{DuplicationErrorKind::failed, std::move(message)};
}

// One monitor's capture over a connection of its own. acquire_next_frame tells what changed,
// read_image fetches the pixels separately. Once lost_ is set nothing clears it, so after a change
// of layout a new object has to be opened.
class X11Duplication final : public ScreenDuplication {
 public:
  static std::expected<std::unique_ptr<ScreenDuplication>, DuplicationError> open(const DisplayOutput& monitor) {
    // The constructor is private, out of reach of make_unique. When set_up fails, the half-built
    // object is destroyed here with whatever it had acquired.
    auto self = std::unique_ptr<X11Duplication>(new X11Duplication);
    if (auto opened = self->set_up(monitor); !opened) return std::unexpected(opened.error());
    return self;
  }

  std::uint32_t width() const override { return static_cast<std::uint32_t>(rect_.width); }
  std::uint32_t height() const override { return static_cast<std::uint32_t>(rect_.height); }
  std::optional<DisplayOutput> monitor() const override {
    return DisplayOutput{0, place_, rect_.left, rect_.top, rect_.width, rect_.height, id_};
  }

  // Returns as soon as the picture or the pointer has changed, or at the timeout with neither flag
  // set. Even a zero timeout handles the waiting events and takes a pointer look that is due.
  std::expected<DuplicationFrame, DuplicationError> acquire_next_frame(std::chrono::milliseconds timeout) override {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    DuplicationFrame frame;
    // Damage is reported only for changes after set_up, so the picture already on the screen is
    // announced as a change once.
    frame.image_changed = std::exchange(first_frame_, false);
    Display* d = display_.get();
    for (;;) {
      if (!lost_) take_events(frame);
      if (lost_) return std::unexpected(DuplicationError{DuplicationErrorKind::access_lost, "ekran düzeni değişti"});
      auto now = std::chrono::steady_clock::now();
      if (pointer_due(now)) {
        pointer_checked_ = now;
        pointer_moved_ = false;
        update_pointer(frame);
      }
      if (frame.image_changed || frame.pointer_changed) return frame;
      // Rounded up, so that a remaining 0.3 ms counts as 1 ms and does not end the wait early.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
      if (left.count() <= 0) return frame;
      // The requests made above may have pulled events off the socket into Xlib's queue. poll sees
      // only the socket and would sleep on them.
      if (XEventsQueued(d, QueuedAlready) > 0) continue;
      // With motion reported and the last look 10 ms ago, the next look is 6 ms away: a caller
      // with 50 ms left sleeps 6 ms and goes round again.
      auto next_pointer = std::chrono::ceil<std::chrono::milliseconds>(next_pointer_look() - now);
      auto wait = std::min(next_pointer, left);
      pollfd fd{ConnectionNumber(d), POLLIN, 0};
      // At least 1 ms, since poll takes a negative timeout as waiting without end. An interrupted
      // poll returns below zero and simply goes round the loop, where the time left is worked out
      // anew.
      int ready = poll(&fd, 1, static_cast<int>(std::max(wait, std::chrono::milliseconds(1)).count()));
      if (ready > 0 && (fd.revents & (POLLHUP | POLLERR)))
        return std::unexpected(DuplicationError{DuplicationErrorKind::failed, "X sunucusuyla bağlantı koptu"});
      // The whole wait passed in silence: nothing more to ask the server.
      if (ready == 0 && wait == left) return frame;
    }
  }

  // The returned pointer belongs to this object: the next read overwrites or frees the pixels, and
  // destroying the object ends them.
  std::expected<ScreenImage, std::string> read_image() override {
    Display* d = display_.get();
    XImage* image = nullptr;
    ImagePtr plain;
    {
      // Xlib's default error handler ends the program. An area that no longer lies on the screen
      // makes the request fail, and the trap turns that into an error for the caller.
      ErrorTrap trap(d);
      if (shm_) {
        if (XShmGetImage(d, root_, shm_->image(), rect_.left, rect_.top, AllPlanes)) image = shm_->image();
      } else {
        plain.reset(XGetImage(d, root_, rect_.left, rect_.top, width(), height(), AllPlanes, ZPixmap));
        image = plain.get();
      }
      if (int code = trap.code(); code != 0 || !image) return std::unexpected(x_error_text("görüntü alınamadı", code));
    }
    // set_up checks only the shared-memory image, so for a plain one this is the first check of
    // its layout.
    if (!is_bgrx(facts_of(image))) return std::unexpected("desteklenmeyen piksel biçimi");
    // The shared-memory image is the picture itself; a plain one is kept
    // until the next read.
    if (plain) plain_ = std::move(plain);
    // Rows are bytes_per_line apart, which may be more than width * 4. Moving the plain image into
    // plain_ leaves this pointer valid, as only its owner changes.
    return ScreenImage{reinterpret_cast<std::uint8_t*>(image->data), static_cast<std::size_t>(image->bytes_per_line)};
  }

 private:
  X11Duplication() = default;

  // The pointer's position is asked for, not told: at most once a step
  // however often the caller acquires. With XInput 2 only a reported motion
  // (or, for a pointer warped by a program, which reports none, a slow look
  // now and then) is followed up, so a still screen costs next to nothing.
  static constexpr auto pointer_step = std::chrono::milliseconds(16);
  static constexpr auto pointer_fallback = std::chrono::milliseconds(100);

  // A new shape is fetched at once, without regard to the step. Otherwise, 20 ms after the last
  // look, a reported motion makes the pointer due, while a silent one waits until 100 ms.
  bool pointer_due(std::chrono::steady_clock::time_point now) const {
    if (shape_wanted_) return true;
    auto since = now - pointer_checked_;
    if (!motion_events_) return since >= pointer_step;
    return (pointer_moved_ && since >= pointer_step) || since >= pointer_fallback;
  }
  // Gives the moment at which pointer_due turns true, so the two must change together.
  // shape_wanted_ needs no case here: acquire_next_frame has dealt with it before it asks.
  std::chrono::steady_clock::time_point next_pointer_look() const {
    if (!motion_events_ || pointer_moved_) return pointer_checked_ + pointer_step;
    return pointer_checked_ + pointer_fallback;
  }

  static ImageFacts facts_of(const XImage* image) {
    return {image->bits_per_pixel, image->byte_order == LSBFirst, image->red_mask, image->green_mask,
            image->blue_mask};
  }

  // Finds the monitor by its name alone: after a change of the layout its
  // place in the list may hold another monitor.
  std::expected<void, DuplicationError> set_up(const DisplayOutput& wanted) {
    display_.reset(XOpenDisplay(nullptr));
    if (!display_) return std::unexpected(open_failure("X ekranı açılamadı"));
    Display* d = display_.get();
    // outputs_of gives adapter 0 to every output, so another number cannot have come from this
    // list.
    if (wanted.adapter != 0) return std::unexpected(open_failure(fmt::format("{}. ekran kartı yok", wanted.adapter)));
    root_ = DefaultRootWindow(d);
    auto monitors = monitors_of(d);
    auto name = name_atom(d, wanted.id);
    // An id without an atom matches no monitor and ends as gone, which tells the caller that the
    // monitor is missing rather than that capture failed.
    auto found =
        std::find_if(monitors.begin(), monitors.end(), [&](const Monitor& m) { return name && m.name == *name; });
    if (found == monitors.end())
      return std::unexpected(DuplicationError{DuplicationErrorKind::gone, "seçilen ekran artık bağlı değil"});
    rect_ = found->rect;
    place_ = static_cast<std::uint32_t>(found - monitors.begin());
    id_ = wanted.id;
    monitors_ = monitors;
    Screen* screen = DefaultScreenOfDisplay(d);
    // Image requests fail for an area reaching outside the root window, so such a monitor is
    // refused at opening rather than at each read.
    if (rect_.width <= 0 || rect_.height <= 0 || rect_.left < 0 || rect_.top < 0 ||
        rect_.left + rect_.width > WidthOfScreen(screen) || rect_.top + rect_.height > HeightOfScreen(screen))
      return std::unexpected(open_failure("ekran alanı masaüstünün dışında"));

    int error_base = 0, major = 0, minor = 0;
    // Extension event numbers are assigned by the server, so the bases are kept for take_events to
    // recognise its events.
    if (!XDamageQueryExtension(d, &damage_event_, &error_base)) return std::unexpected(open_failure("XDamage yok"));
    // Version 2 brought the regions through which take_events reads the damage.
    if (!XFixesQueryExtension(d, &fixes_event_, &error_base) || !XFixesQueryVersion(d, &major, &minor) || major < 2)
      return std::unexpected(open_failure("XFixes 2 yok"));
    if (!XRRQueryExtension(d, &randr_event_, &error_base)) return std::unexpected(open_failure("XRandR yok"));

    if (XShmQueryExtension(d)) {
      // XShmAttach only queues its request, so its result does not show whether the server could
      // attach; the trapped error does. If no image comes back, shm_ stays null and read_image
      // takes the plain path.
      shm_ = ShmImage::create(d, DefaultVisualOfScreen(screen), DefaultDepthOfScreen(screen), width(), height(),
                              [d](XShmSegmentInfo* info) {
                                ErrorTrap trap(d);
                                return XShmAttach(d, info) && trap.code() == 0;
                              });
      if (shm_ && !is_bgrx(facts_of(shm_->image())))
        return std::unexpected(open_failure("desteklenmeyen piksel biçimi"));
    }
    // Without shared memory (a display on another machine) plain XGetImage does.

    damage_ = DamageHandle(d, XDamageCreate(d, root_, XDamageReportNonEmpty));
    region_ = RegionHandle(d, XFixesCreateRegion(d, nullptr, 0));
    XFixesSelectCursorInput(d, root_, XFixesDisplayCursorNotifyMask);
    int xi_event = 0, xi_error = 0, xi_major = 2, xi_minor = 0;
    // If XInput 2 is absent or refuses the selection, motion_events_ stays false and the pointer
    // is looked at every 16 ms instead.
    if (XQueryExtension(d, "XInputExtension", &xi_opcode_, &xi_event, &xi_error) &&
        XIQueryVersion(d, &xi_major, &xi_minor) == Success) {
      // Raw motion is selected on the root and arrives whichever window the pointer is over.
      unsigned char bits[XIMaskLen(XI_RawMotion)] = {};
      XISetMask(bits, XI_RawMotion);
      XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof(bits)), bits};
      motion_events_ = XISelectEvents(d, root_, &mask, 1) == Success;
    }
    XRRSelectInput(d, root_, RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
    // A change of the monitors alone (RandR 1.5) comes as a configure of the root.
    XSelectInput(d, root_, StructureNotifyMask);
    layout_checked_ = std::chrono::steady_clock::now();
    // Waits until the server has handled the selections above, so that changes after opening are
    // reported. False keeps events that have already arrived in the queue.
    XSync(d, False);
    return {};
  }

  // Empties the queue first and only notes what happened, so a burst of events costs one fetch of
  // the damage and one query of the monitors.
  void take_events(DuplicationFrame& frame) {
    Display* d = display_.get();
    bool damaged = false, layout = false;
    while (XPending(d) > 0) {
      XEvent event;
      XNextEvent(d, &event);
      if (event.type == damage_event_ + XDamageNotify) {
        damaged = true;
      } else if (event.type == fixes_event_ + XFixesCursorNotify) {
        shape_wanted_ = true;
      } else if (event.type == GenericEvent && event.xcookie.extension == xi_opcode_) {
        pointer_moved_ = true;  // raw motion; its data is not needed
      } else if (event.type == randr_event_ + RRScreenChangeNotify || event.type == randr_event_ + RRNotify ||
                 event.type == ConfigureNotify) {
        // Refreshes the screen size cached by Xlib, which monitors_of reads when RandR 1.5 is
        // missing.
        XRRUpdateConfiguration(&event);
        layout = true;
      }
    }
    // Not every server tells of every change: look now and then anyway.
    constexpr auto layout_period = std::chrono::seconds(1);
    if (auto now = std::chrono::steady_clock::now(); layout || now - layout_checked_ >= layout_period) {
      layout_checked_ = now;
      layout = true;
    }
    if (damaged) {
      // With XDamageReportNonEmpty the server reports again only after the damage has been
      // emptied, so this must follow each notice. Repair 0 takes all of the damage and puts it
      // into region_.
      XDamageSubtract(d, damage_.get(), 0, region_.get());
      int count = 0;
      RectanglesPtr rects(XFixesFetchRegion(d, region_.get(), &count));
      for (int i = 0; rects && i < count; ++i) {
        const XRectangle& r = rects.get()[i];
        // Damage covers the whole root window. For a monitor at 1920, a change from x 100 to 300
        // lies on a neighbour and is not a new picture.
        if (overlaps(rect_, {r.x, r.y, r.width, r.height})) frame.image_changed = true;
      }
    }
    if (layout) {
      // Position in the list counts as well: the same monitors in another order are a changed
      // layout, since place_ would no longer fit.
      auto now = monitors_of(d);
      bool same = now.size() == monitors_.size() &&
                  std::equal(now.begin(), now.end(), monitors_.begin(), [](const Monitor& a, const Monitor& b) {
                    return a.name == b.name && a.rect.left == b.rect.left && a.rect.top == b.rect.top &&
                           a.rect.width == b.rect.width && a.rect.height == b.rect.height;
                  });
      if (!same) lost_ = true;
    }
  }

  void update_pointer(DuplicationFrame& frame) {
    Display* d = display_.get();
    std::int32_t root_x = 0, root_y = 0;
    bool visible = visible_;
    if (shape_wanted_) {
      // Cleared before asking, so a cursor event read later asks for another fetch.
      shape_wanted_ = false;
      CursorImagePtr cursor(XFixesGetCursorImage(d));
      if (cursor) {
        std::vector<std::uint32_t> pixels(std::size_t{cursor->width} * cursor->height);
        // XFixes stores each 32-bit pixel in an unsigned long, 8 bytes on 64-bit Linux, so the
        // words are narrowed one by one and cannot be copied as a block.
        for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint32_t>(cursor->pixels[i]);
        frame.shape = colour_shape_from_argb(cursor->width, cursor->height, cursor->xhot, cursor->yhot, pixels);
        hot_x_ = cursor->xhot;
        hot_y_ = cursor->yhot;
        visible = !is_invisible(*frame.shape);
        root_x = cursor->x;
        root_y = cursor->y;
      }
    }
    // The cursor image carries the position too; only without one is the server asked for it.
    if (!frame.shape) {
      Window root_return = 0, child = 0;
      int win_x = 0, win_y = 0;
      unsigned mask = 0;
      // False means that the pointer is on another X screen; the frame then reports no pointer
      // change.
      if (!XQueryPointer(d, root_, &root_return, &child, &root_x, &root_y, &win_x, &win_y, &mask)) return;
    }
    // The position is that of the shape's top left corner within the monitor. Pointer at 2000, 300
    // with hot spot 4, 2 on a monitor at 1920, 0 gives 76, 298. It can be negative near the left
    // or top edge.
    std::int32_t x = root_x - hot_x_ - rect_.left, y = root_y - hot_y_ - rect_.top;
    if (frame.shape || x != pointer_x_ || y != pointer_y_ || visible != visible_) {
      pointer_x_ = x;
      pointer_y_ = y;
      visible_ = visible;
      frame.pointer_changed = true;
    }
    // Filled in without a change as well, so a frame returned for a new picture after a look
    // carries the current position.
    frame.pointer_visible = visible_;
    frame.pointer_x = pointer_x_;
    frame.pointer_y = pointer_y_;
  }

  // Declared first and so destroyed last: the handles below still need the connection when they
  // release their resources.
  DisplayPtr display_;
  Window root_ = 0;
  Rect rect_;
  std::uint32_t place_ = 0;  // in RandR's list at opening
  std::string id_;
  std::vector<Monitor> monitors_;  // the layout at opening; any change loses access
  std::unique_ptr<ShmImage> shm_;
  ImagePtr plain_;  // the last picture read without shared memory
  DamageHandle damage_;
  RegionHandle region_;
  int damage_event_ = 0, fixes_event_ = 0, randr_event_ = 0;
  std::chrono::steady_clock::time_point layout_checked_;
  std::chrono::steady_clock::time_point pointer_checked_;  // the pointer's last look
  int xi_opcode_ = -1;
  bool motion_events_ = false;  // XInput 2 reports pointer motion
  bool pointer_moved_ = false;  // reported since the last look
  bool first_frame_ = true;
  // True from the start, so the first acquire delivers a shape without waiting for a cursor event.
  bool shape_wanted_ = true;
  bool lost_ = false;
  bool visible_ = false;
  std::int32_t hot_x_ = 0, hot_y_ = 0;
  std::int32_t pointer_x_ = 0, pointer_y_ = 0;
};

}  // namespace
}  // namespace x11

namespace {

// The monitor's name becomes the id by which set_up finds it again; the index only tells its place
// in this list.
std::vector<DisplayOutput> outputs_of(Display* display) {
  std::vector<DisplayOutput> out;
  auto monitors = x11::monitors_of(display);
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    const auto& r = monitors[i].rect;
    out.push_back({0, static_cast<std::uint32_t>(i), r.left, r.top, r.width, r.height,
                   x11::name_text(display, monitors[i].name)});
  }
  return out;
}

// Keeps one connection open for repeated listing; each call queries the monitors afresh.
class X11OutputWatch final : public DisplayOutputWatch {
 public:
  explicit X11OutputWatch(x11::DisplayPtr display) : display_(std::move(display)) {}
  std::vector<DisplayOutput> list() override { return outputs_of(display_.get()); }

 private:
  x11::DisplayPtr display_;
};

}  // namespace

std::vector<DisplayOutput> list_display_outputs() {
  x11::DisplayPtr display(XOpenDisplay(nullptr));
  // Without an X display the list is empty, while open_display_output_watch returns null.
  if (!display) return {};
  return outputs_of(display.get());
}

std::unique_ptr<DisplayOutputWatch> open_display_output_watch() {
  x11::DisplayPtr display(XOpenDisplay(nullptr));
  if (!display) return nullptr;
  return std::make_unique<X11OutputWatch>(std::move(display));
}

std::expected<std::unique_ptr<ScreenDuplication>, DuplicationError> open_screen_duplication(
    const DisplayOutput& monitor) {
  return x11::X11Duplication::open(monitor);
}

}  // namespace platform
