/*
 * Plays a monitor for a worker thread while the test changes it, both sides meeting in one shared
 * State behind its lock. The opener makes a Duplication with the size and place of that moment,
 * and its acquires and reads then consult the State. Setters only leave a flag or value there for
 * the next open, acquire or read to pick up. After hold, acquires stop at a gate, which step and
 * release open through the condition variable.
 */
#include "support/fake_screen.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "platform/capture.h"

namespace testing_support {

using namespace std::chrono_literals;

// Owned jointly by the FakeScreen, its openers and their duplications, so a worker may outlive the
// FakeScreen. The flags and counts are read and written under lock.
struct FakeScreen::State {
  ManualClock clock;
  std::mutex lock;
  std::condition_variable changed;
  std::uint32_t width = 0, height = 0;
  std::optional<std::pair<std::int32_t, std::int32_t>> place;  // none: the duplication cannot tell
  bool removed = false;
  bool moving = false;
  bool noisy = false;
  bool change = false;
  bool lose = false;
  std::optional<std::string> fail;
  std::optional<std::string> read_error;
  int failing_opens = 0;
  std::string open_error;
  bool held = false;
  int tickets = 0;
  // True while an acquire stands at the gate; step needs it to tell that the worker came back.
  bool waiting = false;
  int acquires = 0, opens = 0, reads = 0;
};

namespace {

constexpr auto move_step = 10ms;

// Size and place are fixed at opening; later changes reach only duplications opened after them.
class Duplication final : public platform::ScreenDuplication {
 public:
  Duplication(std::shared_ptr<FakeScreen::State> state, std::uint32_t width, std::uint32_t height,
              std::optional<std::pair<std::int32_t, std::int32_t>> place)
      : state_(std::move(state)),
        width_(width),
        height_(height),
        place_(place),
        picture_(std::size_t{width} * height * 4) {}
  std::uint32_t width() const override { return width_; }
  std::uint32_t height() const override { return height_; }
  std::optional<platform::DisplayOutput> monitor() const override {
    if (!place_) return std::nullopt;
    return platform::DisplayOutput{0, 0, place_->first, place_->second, static_cast<std::int32_t>(width_),
                                   static_cast<std::int32_t>(height_), "fake"};
  }

  // Passes the gate, then takes the first case that holds: first frame, lost access, failure,
  // single change, movement, stillness. A failure and a change both pending are thus reported by
  // two acquires.
  std::expected<platform::DuplicationFrame, platform::DuplicationError> acquire_next_frame(
      std::chrono::milliseconds timeout) override {
    auto& s = *state_;
    std::unique_lock guard(s.lock);
    if (s.held) {
      s.waiting = true;
      s.changed.notify_all();
      // Waiting gives up the lock, so the test can still call in. After 60 seconds without a
      // ticket the acquire goes on anyway.
      s.changed.wait_for(guard, 60s, [&] { return s.tickets > 0 || !s.held; });
      s.waiting = false;
      if (s.tickets > 0) --s.tickets;
    }
    ++s.acquires;
    platform::DuplicationFrame frame;
    // A new duplication reports its picture without moving the clock. A loss or failure already
    // asked for stays for the second acquire.
    if (std::exchange(first_, false)) {
      frame.image_changed = frame.pointer_changed = true;
      return frame;
    }
    // Once lost, a duplication stays lost; only a new one sees the screen.
    if (std::exchange(s.lose, false)) lost_ = true;
    if (lost_) return std::unexpected(platform::DuplicationError{platform::DuplicationErrorKind::access_lost, "kayıp"});
    if (auto fail = std::exchange(s.fail, std::nullopt))
      return std::unexpected(platform::DuplicationError{platform::DuplicationErrorKind::failed, *fail});
    if (std::exchange(s.change, false)) {
      frame.image_changed = true;
      return frame;
    }
    if (s.moving) {
      // A time-out of 16 ms moves the clock 10 ms and reports a change; one of 4 ms moves it 4 ms
      // and reports none.
      s.clock.advance(std::min<std::chrono::nanoseconds>(timeout, move_step));
      frame.image_changed = timeout >= move_step;
      return frame;
    }
    s.clock.advance(timeout);
    if (!s.held) {
      // A still screen that runs freely should not spin the machine.
      guard.unlock();
      std::this_thread::sleep_for(1ms);
    }
    return frame;
  }

  // Hands out a pointer into picture_, so the next read writes over the earlier image.
  std::expected<platform::ScreenImage, std::string> read_image() override {
    int count = 0;
    bool noisy = false;
    {
      std::lock_guard guard(state_->lock);
      // Counted before the error check, so failed reads count too.
      count = ++state_->reads;
      noisy = state_->noisy;
      if (state_->read_error) return std::unexpected(*state_->read_error);
    }
    if (noisy) {
      // xorshift64, eight bytes a step: fast enough for a large screen.
      std::uint64_t x = 0x9e3779b97f4a7c15ull * static_cast<std::uint64_t>(count);
      for (std::size_t i = 0; i + 8 <= picture_.size(); i += 8) {
        // Zero would stay zero here, but the start is never zero: count is at least 1 and the
        // factor is odd.
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        std::memcpy(&picture_[i], &x, 8);
      }
      return platform::ScreenImage{picture_.data(), std::size_t{width_} * 4};
    }
    // Every read another picture: a gradient with a small square that moves on.
    const std::uint32_t side = std::min<std::uint32_t>({8, width_, height_});
    // Keeps the square inside the width. At 1920 wide, left is 8 at the first read and 1912 at
    // read 239, then wraps to 1920 % 1913 = 7.
    const std::uint32_t left = (static_cast<std::uint32_t>(count) * side) % (width_ - side + 1);
    for (std::uint32_t y = 0; y < height_; ++y)
      for (std::uint32_t x = 0; x < width_; ++x) {
        std::uint8_t* p = &picture_[(std::size_t{y} * width_ + x) * 4];
        bool square = x >= left && x < left + side && y < side;
        p[0] = square ? 255 : static_cast<std::uint8_t>(x * 2);
        p[1] = square ? 255 : static_cast<std::uint8_t>(y * 3);
        p[2] = square ? 255 : 90;
        p[3] = 0;
      }
    return platform::ScreenImage{picture_.data(), std::size_t{width_} * 4};
  }

 private:
  std::shared_ptr<FakeScreen::State> state_;
  std::uint32_t width_, height_;
  std::optional<std::pair<std::int32_t, std::int32_t>> place_;
  std::vector<std::uint8_t> picture_;
  bool first_ = true;
  bool lost_ = false;
};

}  // namespace

FakeScreen::FakeScreen(ManualClock clock, std::uint32_t width, std::uint32_t height)
    : state_(std::make_shared<State>()) {
  state_->clock = std::move(clock);
  state_->width = width;
  state_->height = height;
}

// Frees an acquire still waiting at the gate, which could otherwise stand there for up to a
// minute.
FakeScreen::~FakeScreen() { release(); }

// Counts failed tries too. Failures set by fail_opens come before the removed state and are used
// up one by one.
DuplicationOpener FakeScreen::opener() const {
  return [state = state_](const MonitorInfo&)
             -> std::expected<std::unique_ptr<platform::ScreenDuplication>, platform::DuplicationError> {
    std::lock_guard guard(state->lock);
    ++state->opens;
    if (state->failing_opens > 0) {
      --state->failing_opens;
      return std::unexpected(platform::DuplicationError{platform::DuplicationErrorKind::failed, state->open_error});
    }
    if (state->removed)
      return std::unexpected(platform::DuplicationError{platform::DuplicationErrorKind::gone, "çıkarıldı"});
    return std::make_unique<Duplication>(state, state->width, state->height, state->place);
  };
}

void FakeScreen::set_moving(bool moving) {
  std::lock_guard guard(state_->lock);
  state_->moving = moving;
}

void FakeScreen::set_noisy(bool noisy) {
  std::lock_guard guard(state_->lock);
  state_->noisy = noisy;
}

void FakeScreen::change() {
  std::lock_guard guard(state_->lock);
  state_->change = true;
}

void FakeScreen::lose_access() {
  std::lock_guard guard(state_->lock);
  state_->lose = true;
}

void FakeScreen::fail_next_acquire(std::string text) {
  std::lock_guard guard(state_->lock);
  state_->fail = std::move(text);
}

// Unlike a failing acquire, this lasts until it is cleared with nullopt.
void FakeScreen::fail_reads(std::optional<std::string> text) {
  std::lock_guard guard(state_->lock);
  state_->read_error = std::move(text);
}

void FakeScreen::fail_opens(int count, std::string text) {
  std::lock_guard guard(state_->lock);
  state_->failing_opens = count;
  state_->open_error = std::move(text);
}

void FakeScreen::set_size(std::uint32_t width, std::uint32_t height) {
  std::lock_guard guard(state_->lock);
  state_->width = width;
  state_->height = height;
}

void FakeScreen::move_to(std::int32_t left, std::int32_t top) {
  std::lock_guard guard(state_->lock);
  state_->place = std::pair{left, top};
}

void FakeScreen::set_removed(bool removed) {
  std::lock_guard guard(state_->lock);
  state_->removed = removed;
}

void FakeScreen::hold() {
  std::lock_guard guard(state_->lock);
  state_->held = true;
}

// Both conditions are needed: waiting may still be true from before when the tickets are added,
// and with step(2) it turns true again while one ticket is left.
bool FakeScreen::step(int count) {
  std::unique_lock guard(state_->lock);
  state_->tickets += count;
  state_->changed.notify_all();
  return state_->changed.wait_for(guard, 60s, [&] { return state_->tickets == 0 && state_->waiting; });
}

// Tickets are dropped too, or leftovers would let acquires through at the next hold.
void FakeScreen::release() {
  {
    std::lock_guard guard(state_->lock);
    state_->held = false;
    state_->tickets = 0;
  }
  state_->changed.notify_all();
}

// An acquire still waiting at the gate is not counted yet.
int FakeScreen::acquires() const {
  std::lock_guard guard(state_->lock);
  return state_->acquires;
}

int FakeScreen::opens() const {
  std::lock_guard guard(state_->lock);
  return state_->opens;
}

int FakeScreen::reads() const {
  std::lock_guard guard(state_->lock);
  return state_->reads;
}

}  // namespace testing_support
