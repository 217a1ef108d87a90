// The simulated board's side of a live link: it records what the PC sends,
// answers keep-alives, and lets a test speak for the board, cut the
// connection, fall silent or refuse the next resumptions.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "secure/frames.h"
#include "secure/io.h"

namespace sim {

class LiveControl {
 public:
  using Reply = std::function<bool(std::uint8_t kind, std::span<const std::uint8_t> payload)>;
  // Handles a PC message that the live link itself does not; false ends the link.
  using Handler = std::function<bool(const secure::Message& message, const Reply& reply)>;

  // Runs one live link until the connection fails or the PC says goodbye.
  // Every message is passed to `record` first.
  void serve(secure::SecureSender& sender, secure::SecureReceiver& receiver, secure::BufferedReader& reader,
             const std::function<void(const secure::Message&)>& record, const Handler& other);

  // Sends one message on the newest live link; false when there is none or the write failed.
  bool send(std::uint8_t kind, std::span<const std::uint8_t> payload);
  // Ends every live connection at once, without a word.
  void drop_connections();
  // While set, live links read and record everything but answer nothing.
  void set_silent(bool silent);
  // The next `count` resumption handshakes are refused with `code` (count < 0: all of them).
  void refuse_resumes(std::uint8_t code, int count = 1);
  // The refusal for the resumption in hand, if one is due.
  std::optional<std::uint8_t> take_resume_refusal();
  // Live links started so far.
  int links_started() const;
  int links_open() const;

 private:
  struct Link {
    std::mutex send_lock;  // the sender is shared with test threads
    secure::SecureSender* sender = nullptr;
    secure::Socket stop_handle;
  };
  bool reply_on(Link& link, std::uint8_t kind, std::span<const std::uint8_t> payload);
  bool silent() const;

  mutable std::mutex lock_;  // guards everything below
  std::vector<std::shared_ptr<Link>> links_;
  bool silent_ = false;
  std::uint8_t refusal_code_ = 0;
  int refusals_left_ = 0;
  int started_ = 0;
};

}  // namespace sim
