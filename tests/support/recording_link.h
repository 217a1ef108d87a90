// A live link whose frames land in memory instead of a socket: every message
// sent through it is decrypted again and kept, with the time of a clock.
// No reader or keep-alive thread runs; the test sets the link's status and
// counters itself.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "baglanti/link.h"
#include "clock.h"
#include "secure/frames.h"

namespace testing_support {

struct SentMessage {
  std::uint8_t kind = 0;
  secure::Bytes payload;
  std::chrono::steady_clock::time_point at;  // by the recorder's clock
};

class MessageLog {
 public:
  std::vector<SentMessage> messages() const;
  std::vector<std::uint8_t> kinds() const;
  // Waits (generously) until `done` holds for the messages so far.
  bool wait_for(const std::function<bool(const std::vector<SentMessage>&)>& done) const;
  void add(SentMessage message);

 private:
  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
  std::vector<SentMessage> messages_;
};

struct RecordingLink {
  std::shared_ptr<baglanti::BoardLink> link;
  std::shared_ptr<MessageLog> log;
};

// `now` stamps each message; empty: the steady clock.
RecordingLink make_recording_link(MonotonicClock now = {});

// Sets the link's status as the reader thread would.
void set_link_status(baglanti::BoardLink& link, baglanti::LinkStatus status);

}  // namespace testing_support
