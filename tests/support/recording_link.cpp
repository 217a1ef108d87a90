/*
 * Feeds what a link sends straight back through a receiver with the same key, so a test sees plain
 * messages. A write by the link runs DecryptingWriter in the calling thread, which opens the
 * frame, stamps it and adds it to the MessageLog. The log is shared between writer and test, and
 * its lock and condition variable carry messages across threads.
 */
#include "support/recording_link.h"

#include <stdexcept>

#include "random.h"
#include "support/memory_io.h"

namespace testing_support {
namespace {

// Decrypts each frame as it is written: the sender writes one whole frame a call.
class DecryptingWriter final : public secure::ByteWriter {
 public:
  DecryptingWriter(const secure::Secret32& key, std::shared_ptr<MessageLog> log, MonotonicClock now)
      : receiver_(key), log_(std::move(log)), now_(std::move(now)) {}
  secure::IoResult<> write_all(std::span<const std::uint8_t> bytes) override {
    MemoryReader frame(secure::Bytes(bytes.begin(), bytes.end()));
    auto message = secure::read_secure_frame(receiver_, frame);
    // Thrown, not returned, so a broken frame cannot pass for an ordinary write error.
    if (!message) throw std::runtime_error("a frame that does not decrypt: " + message.error().text);
    log_->add({message->kind, std::move(message->payload), now_ ? now_() : std::chrono::steady_clock::now()});
    return {};
  }

 private:
  secure::SecureReceiver receiver_;
  std::shared_ptr<MessageLog> log_;
  MonotonicClock now_;
};

}  // namespace

std::vector<SentMessage> MessageLog::messages() const {
  std::lock_guard guard(lock_);
  return messages_;
}

std::vector<std::uint8_t> MessageLog::kinds() const {
  std::lock_guard guard(lock_);
  std::vector<std::uint8_t> out;
  for (const auto& m : messages_) out.push_back(m.kind);
  return out;
}

bool MessageLog::wait_for(const std::function<bool(const std::vector<SentMessage>&)>& done) const {
  std::unique_lock guard(lock_);
  // `done` runs with the lock held, so it must not call messages() or kinds() on this log, which
  // would lock the mutex again. It is tested before the first wait, so earlier messages count.
  return changed_.wait_for(guard, std::chrono::seconds(60), [&] { return done(messages_); });
}

void MessageLog::add(SentMessage message) {
  {
    std::lock_guard guard(lock_);
    messages_.push_back(std::move(message));
  }
  // Outside the block above, so a woken waiter finds the lock released.
  changed_.notify_all();
}

RecordingLink make_recording_link(MonotonicClock now) {
  secure::Secret32 key;
  random_bytes(key.bytes);
  auto log = std::make_shared<MessageLog>();
  secure::SecureSender sender(key, std::make_unique<DecryptingWriter>(key, log, std::move(now)));
  auto link = std::make_shared<baglanti::BoardLink>(std::move(sender), baglanti::LinkTiming{});
  return {std::move(link), std::move(log)};
}

void set_link_status(baglanti::BoardLink& link, baglanti::LinkStatus status) {
  std::lock_guard guard(link.status_lock);
  link.status = std::move(status);
}

}  // namespace testing_support
