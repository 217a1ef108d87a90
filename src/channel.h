// Channels between threads: a sending end that may be cloned and a single
// receiving end. Sends never block. Dropping the last sender closes the
// channel: the receiver drains what is queued, then learns it is closed.
// Sending after the receiver is gone is harmless (the value is dropped).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace channel_detail {

template <typename T>
struct Shared {
  std::mutex lock;
  std::condition_variable ready;
  std::deque<T> queue;
  std::size_t capacity = 0;  // 0: unbounded
  bool drop_oldest = false;  // a full bounded channel makes room by dropping its oldest value
  std::size_t senders = 0;
  bool receiver_alive = true;
};

}  // namespace channel_detail

template <typename T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<channel_detail::Shared<T>> shared) : shared_(std::move(shared)) {
    if (shared_) {
      std::lock_guard guard(shared_->lock);
      ++shared_->senders;
    }
  }
  Sender(const Sender& other) : Sender(other.shared_) {}
  Sender(Sender&& other) noexcept : shared_(std::move(other.shared_)) {}
  Sender& operator=(Sender other) noexcept {
    std::swap(shared_, other.shared_);
    return *this;
  }
  ~Sender() { release(); }

  // Queues `value`. False when it was dropped: no receiver, or a bounded
  // channel that is full and keeps what it holds.
  bool send(T value) const {
    if (!shared_) return false;
    {
      std::lock_guard guard(shared_->lock);
      if (!shared_->receiver_alive) return false;
      if (shared_->capacity != 0 && shared_->queue.size() >= shared_->capacity) {
        if (!shared_->drop_oldest) return false;
        shared_->queue.pop_front();
      }
      shared_->queue.push_back(std::move(value));
    }
    shared_->ready.notify_one();
    return true;
  }

  explicit operator bool() const { return shared_ != nullptr; }

 private:
  void release() {
    if (!shared_) return;
    bool last;
    {
      std::lock_guard guard(shared_->lock);
      last = --shared_->senders == 0;
    }
    if (last) shared_->ready.notify_all();
    shared_.reset();
  }
  std::shared_ptr<channel_detail::Shared<T>> shared_;
};

template <typename T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<channel_detail::Shared<T>> shared) : shared_(std::move(shared)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      release();
      shared_ = std::move(other.shared_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { release(); }

  // Waits for the next value; none once the channel is closed and empty.
  std::optional<T> recv() {
    std::unique_lock guard(shared_->lock);
    shared_->ready.wait(guard, [&] { return !shared_->queue.empty() || shared_->senders == 0; });
    return pop_locked();
  }

  enum class Wait { value, timeout, closed };

  // Waits at most `limit`; `out` holds the value when the result is `value`.
  Wait recv_for(std::chrono::steady_clock::duration limit, std::optional<T>& out) {
    std::unique_lock guard(shared_->lock);
    bool woke = shared_->ready.wait_for(guard, limit, [&] { return !shared_->queue.empty() || shared_->senders == 0; });
    out = pop_locked();
    if (out) return Wait::value;
    return woke ? Wait::closed : Wait::timeout;
  }

  // The next value if one is queued now.
  std::optional<T> try_recv() {
    std::lock_guard guard(shared_->lock);
    return pop_locked();
  }

  bool closed() const {
    std::lock_guard guard(shared_->lock);
    return shared_->senders == 0 && shared_->queue.empty();
  }

  explicit operator bool() const { return shared_ != nullptr; }

 private:
  std::optional<T> pop_locked() {
    if (shared_->queue.empty()) return std::nullopt;
    std::optional<T> value(std::move(shared_->queue.front()));
    shared_->queue.pop_front();
    return value;
  }
  void release() {
    if (!shared_) return;
    std::lock_guard guard(shared_->lock);
    shared_->receiver_alive = false;
    shared_->queue.clear();
  }
  std::shared_ptr<channel_detail::Shared<T>> shared_;
};

// An unbounded channel.
template <typename T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto shared = std::make_shared<channel_detail::Shared<T>>();
  return {Sender<T>(shared), Receiver<T>(shared)};
}

enum class WhenFull { drop_newest, drop_oldest };

// A channel that holds at most `capacity` values; a send that finds it full
// drops its own value, or with `drop_oldest` the oldest one queued.
template <typename T>
std::pair<Sender<T>, Receiver<T>> make_bounded_channel(std::size_t capacity, WhenFull when_full = WhenFull::drop_newest) {
  auto shared = std::make_shared<channel_detail::Shared<T>>();
  shared->capacity = capacity == 0 ? 1 : capacity;
  shared->drop_oldest = when_full == WhenFull::drop_oldest;
  return {Sender<T>(shared), Receiver<T>(shared)};
}
