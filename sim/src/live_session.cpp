#include "live_session.h"

#include <algorithm>

#include "secure/messages.h"

namespace sim {

void LiveControl::serve(secure::SecureSender& sender, secure::SecureReceiver& receiver, secure::BufferedReader& reader,
                        const std::function<void(const secure::Message&)>& record, const Handler& other) {
  auto link = std::make_shared<Link>();
  link->sender = &sender;
  if (auto stop = reader.socket().duplicate()) link->stop_handle = std::move(*stop);
  {
    std::lock_guard guard(lock_);
    links_.push_back(link);
    ++started_;
  }
  Reply reply = [&](std::uint8_t kind, std::span<const std::uint8_t> payload) {
    return silent() || reply_on(*link, kind, payload);
  };
  while (auto message = secure::read_secure_frame(receiver, reader)) {
    record(*message);
    bool go_on = true;
    if (message->kind == secure::MSG_PING)
      go_on = reply(secure::MSG_PING, {});
    else if (message->kind == secure::MSG_BYE)
      go_on = false;
    else if (other)
      go_on = other(*message, reply);
    if (!go_on) break;
  }
  std::lock_guard guard(lock_);
  links_.erase(std::find(links_.begin(), links_.end(), link));
  std::lock_guard send_guard(link->send_lock);
  link->sender = nullptr;
}

bool LiveControl::reply_on(Link& link, std::uint8_t kind, std::span<const std::uint8_t> payload) {
  std::lock_guard guard(link.send_lock);
  return link.sender && secure::send_secure_frame(*link.sender, kind, payload).has_value();
}

bool LiveControl::silent() const {
  std::lock_guard guard(lock_);
  return silent_;
}

bool LiveControl::send(std::uint8_t kind, std::span<const std::uint8_t> payload) {
  std::shared_ptr<Link> newest;
  {
    std::lock_guard guard(lock_);
    if (links_.empty()) return false;
    newest = links_.back();
  }
  return reply_on(*newest, kind, payload);
}

void LiveControl::drop_connections() {
  std::lock_guard guard(lock_);
  for (auto& link : links_) link->stop_handle.shutdown_both();
}

void LiveControl::set_silent(bool silent) {
  std::lock_guard guard(lock_);
  silent_ = silent;
}

void LiveControl::refuse_resumes(std::uint8_t code, int count) {
  std::lock_guard guard(lock_);
  refusal_code_ = code;
  refusals_left_ = count;
}

std::optional<std::uint8_t> LiveControl::take_resume_refusal() {
  std::lock_guard guard(lock_);
  if (refusals_left_ == 0) return std::nullopt;
  if (refusals_left_ > 0) --refusals_left_;
  return refusal_code_;
}

int LiveControl::links_started() const {
  std::lock_guard guard(lock_);
  return started_;
}

int LiveControl::links_open() const {
  std::lock_guard guard(lock_);
  return static_cast<int>(links_.size());
}

}  // namespace sim
