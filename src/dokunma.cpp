#include <algorithm>
#include <cmath>
#include <vector>

#include "dokunma_internal.h"
#include "log.h"
#include "named_thread.h"

namespace dokunma {
namespace {

std::int32_t scaled(float value, std::int32_t extent) {
  float span = static_cast<float>(std::max(extent - 1, 0));
  float v = std::round(std::clamp(value, 0.0f, 1.0f) * span);
  return std::isnan(v) ? 0 : static_cast<std::int32_t>(v);
}

// Desktop coordinates wrap rather than overflow.
std::int32_t offset(std::int32_t origin, std::int32_t by) {
  // Signed overflow would be undefined; unsigned addition wraps and still handles negative
  // origins, as -1920 + 960 = -960.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(origin) + static_cast<std::uint32_t>(by));
}

bool any_held(const TouchInjector& injector) {
  return std::any_of(injector.contacts.begin(), injector.contacts.end(), [](const ContactSlot& s) { return s.held; });
}

// The contact's slot must be marked held at this point, or the change is left out of the
// injection.
void inject_one(TouchInjector& injector, std::uint32_t contact, std::uint32_t flags) {
  inject_active_contacts(injector, ContactChange{contact, flags});
}

// Needs mouse mode, as the pointer is null in touch mode. The flag is set only here, so it stays
// false in touch mode.
void set_left_button(TouchInjector& injector, bool down) {
  injector.pointer->left_button(down);
  injector.left_button_held = down;
}

// Mouse mode for the rest of the run, with the one warning.
void use_the_mouse(TouchInjector& injector, const std::string& why) {
  logging::warn(TOUCH_TARGET, "Dokunma enjeksiyonu kullanılamıyor; tahtadan dokunma fareye çevrilecek");
  logging::debug(TOUCH_TARGET, "{}", why);
  injector.touch.reset();
  injector.touch_available = false;
  injector.contacts = {};
  injector.pointer = injector.open_pointer();
}

}  // namespace

std::pair<std::int32_t, std::int32_t> touch_position(float x, float y, const ScreenRect& rect) {
  return {offset(rect.left, scaled(x, rect.width)), offset(rect.top, scaled(y, rect.height))};
}

// The board sends neither size nor pressure, so both are fixed. The area reaches 2 pixels each
// way: x = 100 gives 98 to 102.
platform::TouchContact touch_contact(std::uint32_t contact, std::uint32_t flags, std::int32_t x, std::int32_t y) {
  platform::TouchContact c;
  c.id = contact;
  c.flags = flags;
  c.x = x;
  c.y = y;
  c.area = {x - 2, y - 2, x + 2, y + 2};
  c.orientation = 90;
  c.pressure = 32000;
  return c;
}

TouchInjector new_touch_injector(const InputDevices& devices, MonotonicClock now) {
  TouchInjector injector;
  injector.now = now ? std::move(now) : MonotonicClock([] { return std::chrono::steady_clock::now(); });
  injector.open_pointer = devices.open_pointer ? devices.open_pointer : [] { return platform::open_pointer_device(); };
  auto touch = devices.open_touch ? devices.open_touch(MAX_CONTACTS) : platform::open_touch_device(MAX_CONTACTS);
  if (touch) {
    injector.touch = std::move(*touch);
    injector.touch_available = true;
  } else {
    use_the_mouse(injector, touch.error());
  }
  injector.last_injection = injector.now();
  return injector;
}

void inject_active_contacts(TouchInjector& injector, std::optional<ContactChange> change) {
  std::vector<platform::TouchContact> contacts;
  for (std::uint32_t i = 0; i < MAX_CONTACTS; ++i) {
    const ContactSlot& slot = injector.contacts[i];
    if (!slot.held) continue;
    std::uint32_t flags = change && change->contact == i ? change->flags : FLAGS_MOVE;
    contacts.push_back(touch_contact(i, flags, slot.x, slot.y));
  }
  if (contacts.empty()) return;
  if (auto done = injector.touch->inject(contacts); done) {
    injector.touch_worked = true;
  } else if (injector.touch_worked) {
    logging::debug(TOUCH_TARGET, "Dokunma uygulanamadı: {}", done.error());
  } else {
    use_the_mouse(injector, done.error());
  }
  injector.last_injection = injector.now();
}

namespace {

// Touch mode: the event on its contact's slot. A held slot means a report
// went through, so only the down's own report can hand over to the mouse.
void inject_touch(TouchInjector& injector, const baglanti::TouchEvent& event, std::int32_t x, std::int32_t y) {
  ContactSlot& slot = injector.contacts[event.contact];
  switch (event.kind) {
    case 0:
      if (slot.held) inject_one(injector, event.contact, FLAGS_UP);  // the lost up is made good
      slot = {1, x, y};
      inject_one(injector, event.contact, FLAGS_DOWN);
      break;
    case 1:
      if (!slot.held) return;
      slot.x = x;
      slot.y = y;
      inject_one(injector, event.contact, FLAGS_MOVE);
      break;
    case 2:
    case 3:
      if (!slot.held) return;
      slot.x = x;
      slot.y = y;
      inject_one(injector, event.contact, event.kind == 2 ? FLAGS_UP : FLAGS_CANCEL);
      slot.held = 0;
      break;
    default:
      break;
  }
}

}  // namespace

void inject_touch_event(TouchInjector& injector, const baglanti::TouchEvent& event, const ScreenRect& rect) {
  if (event.contact >= MAX_CONTACTS) return;
  auto [x, y] = touch_position(event.x, event.y, rect);

  if (injector.touch_available) {
    inject_touch(injector, event, x, y);
    if (injector.touch_available) return;
  }
  if (event.contact != 0) return;
  injector.pointer->move_to(x, y);
  if (event.kind == 0 && !injector.left_button_held) set_left_button(injector, true);
  if ((event.kind == 2 || event.kind == 3) && injector.left_button_held) set_left_button(injector, false);
}

// Contacts go one per injection: with 0 and 1 held, the first cancels 0 and repeats 1, the second
// cancels 1.
void release_all_contacts(TouchInjector& injector) {
  for (std::uint32_t i = 0; i < MAX_CONTACTS; ++i) {
    if (!injector.contacts[i].held) continue;
    inject_one(injector, i, FLAGS_CANCEL);
    injector.contacts[i].held = 0;
  }
  if (injector.left_button_held) set_left_button(injector, false);
}

// Under the default timing a quiet wait of 60 ms already exceeds the 50 ms refresh, so one timeout
// is enough to repeat held contacts.
void touch_worker_loop(Receiver<baglanti::TouchEvent> events, ScreenRectHandle screen_rect, TouchOptions options) {
  TouchInjector injector = new_touch_injector(options.devices, options.timing.now);
  for (;;) {
    std::optional<baglanti::TouchEvent> event;
    switch (events.recv_for(options.timing.wait, event)) {
      case Receiver<baglanti::TouchEvent>::Wait::value:
        inject_touch_event(injector, *event, screen_rect->get());
        // The rectangle is fetched anew for each event, so a monitor change applies from the next
        // touch.
        break;
      case Receiver<baglanti::TouchEvent>::Wait::timeout:
        if (injector.touch_available && any_held(injector) &&
            injector.now() - injector.last_injection > options.timing.refresh)
          inject_active_contacts(injector, std::nullopt);
        break;
      // Reported only once the queue is empty, so touches already sent are played before the
      // release.
      case Receiver<baglanti::TouchEvent>::Wait::closed:
        release_all_contacts(injector);
        return;
    }
  }
}

// The receiver cannot be copied, so it is moved into the thread's closure and out again, which is
// why the lambda is mutable.
Sender<baglanti::TouchEvent> start_touch_worker(ScreenRectHandle screen_rect, TouchOptions options) {
  auto [sender, receiver] = make_channel<baglanti::TouchEvent>();
  start_named_thread("dokunma", TOUCH_TARGET,
                     [receiver = std::move(receiver), screen_rect = std::move(screen_rect),
                      options = std::move(options)]() mutable {
                       touch_worker_loop(std::move(receiver), std::move(screen_rect), std::move(options));
                     });
  return sender;
}

// Runs on the calling thread, so a chord has no set order against touches still queued for the
// worker.
void send_key_chord(const std::vector<std::uint16_t>& keys) { platform::press_key_chord(keys); }

}  // namespace dokunma
