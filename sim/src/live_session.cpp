#include "live_session.h"

#include <poll.h>

#include <algorithm>
#include <fstream>
#include <utility>

#include "secure/messages.h"

namespace sim {

// The file in transfer on one link.
struct LiveControl::Incoming {
  std::optional<std::uint64_t> file;  // number of its entry in files_ since the start, while its data may come
  std::uint32_t id = 0;
  // Once set, further chunks are still counted but no longer written, and the end of the file
  // brings no saved report.
  bool rejected = false;
  std::ofstream out;
};

namespace {

// Without a reason the payload is the bare id, which is also how a plan with no reason byte makes
// its rejection.
secure::Bytes file_reply(std::uint32_t id, std::optional<std::uint8_t> reason = std::nullopt) {
  secure::Bytes payload;
  secure::put_u32(payload, id);
  if (reason) payload.push_back(*reason);
  return payload;
}

// Only the last component, so a name cannot leave the folder, with control
// characters (a NUL would cut the name short) made underscores.
std::filesystem::path safe_name(const std::string& name, std::uint32_t id) {
  std::string last = std::filesystem::path(name).filename().string();
  for (char& c : last)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '_';
  // A name such as "docs/" has an empty last component, so with id 7 it is stored as "dosya-7".
  if (last.empty() || last == "." || last == "..") return "dosya-" + std::to_string(id);
  return last;
}

}  // namespace

bool LiveControl::on_file_message(Incoming& incoming, const secure::Message& message, const Reply& reply) {
  const auto& payload = message.payload;
  if (payload.size() < 4) return true;
  std::uint32_t id = secure::get_u32(payload.data());
  if (message.kind == secure::MSG_FILE_BEGIN) {
    if (payload.size() < 14) return true;
    std::size_t name_length = std::min<std::size_t>(secure::get_u16(payload.data() + 12), payload.size() - 14);
    ReceivedFile file{id,
                      std::string(payload.begin() + 14, payload.begin() + 14 + static_cast<long>(name_length)),
                      secure::get_u64(payload.data() + 4),
                      {},
                      0,
                      false};
    FilePlan plan;
    std::filesystem::path folder;
    {
      std::lock_guard guard(lock_);
      plan = file_plan_;
      folder = file_folder_;
      files_.push_back(file);
      incoming.file = files_forgotten_ + files_.size() - 1;
      if (files_.size() > KEPT_FILES) {
        files_.pop_front();
        ++files_forgotten_;
      }
    }
    incoming.id = id;
    incoming.rejected = false;
    incoming.out = {};
    if (!folder.empty()) incoming.out.open(folder / safe_name(file.name, id), std::ios::binary | std::ios::trunc);
    switch (plan.at_begin) {
      case FilePlan::Begin::accept:
        return reply(secure::MSG_FILE_ACCEPTED, file_reply(id));
      case FilePlan::Begin::accept_other_id:
        return reply(secure::MSG_FILE_ACCEPTED, file_reply(id + 1000));
      case FilePlan::Begin::reject:
        incoming.rejected = true;
        return reply(secure::MSG_FILE_REJECTED, file_reply(id, plan.reason));
      case FilePlan::Begin::silent:
        return true;
    }
    return true;
  }
  if (!incoming.file || id != incoming.id) return true;
  FilePlan plan;
  int chunks = 0;
  {
    std::lock_guard guard(lock_);
    plan = file_plan_;
    // An entry forgotten meanwhile (many files since) is written all the same.
    if (*incoming.file >= files_forgotten_) {
      auto& file = files_[*incoming.file - files_forgotten_];
      if (message.kind == secure::MSG_FILE_DATA) {
        file.chunk_sizes.push_back(payload.size() - 4);
        file.bytes += payload.size() - 4;
      } else {
        file.ended = true;
      }
      chunks = static_cast<int>(file.chunk_sizes.size());
    }
  }
  if (message.kind == secure::MSG_FILE_DATA) {
    if (incoming.rejected) return true;
    if (incoming.out.is_open())
      incoming.out.write(reinterpret_cast<const char*>(payload.data() + 4),
                         static_cast<std::streamsize>(payload.size() - 4));
    if (plan.reject_after_chunks >= 0 && chunks >= plan.reject_after_chunks) {
      incoming.rejected = true;
      return reply(secure::MSG_FILE_REJECTED, file_reply(id, plan.reason));
    }
    return true;
  }
  incoming.out.close();
  incoming.file.reset();
  if (incoming.rejected) return true;
  if (plan.stale_saved_first && !reply(secure::MSG_FILE_SAVED, file_reply(id + 1000))) return false;
  if (!plan.report_saved) return true;
  return reply(secure::MSG_FILE_SAVED, file_reply(id));
}

void LiveControl::serve(secure::SecureSender& sender, secure::SecureReceiver& receiver, secure::BufferedReader& reader,
                        const std::function<void(const secure::Message&)>& record, const Handler& other) {
  // Shared, because send() and set_silent() may still hold the link after it has left links_.
  auto link = std::make_shared<Link>();
  link->sender = &sender;
  {
    std::lock_guard guard(lock_);
    links_.push_back(link);
    ++started_;
  }
  // Silence is tested under the send lock, so set_silent can wait out an answer in hand.
  Reply reply = [&](std::uint8_t kind, std::span<const std::uint8_t> payload) {
    std::lock_guard guard(link->send_lock);
    // Silence counts as success; false would end the link.
    if (silent()) return true;
    return link->sender && secure::send_secure_frame(*link->sender, kind, payload).has_value();
  };
  Incoming incoming;
  for (;;) {
    // Checked only between frames: a stall set while the read below is blocked takes hold after
    // that frame has been handled.
    wait_while_stalled(reader.socket());
    auto message = secure::read_secure_frame(receiver, reader);
    if (!message) break;
    bool is_file = message->kind == secure::MSG_FILE_BEGIN || message->kind == secure::MSG_FILE_DATA ||
                   message->kind == secure::MSG_FILE_END;
    if (message->kind != secure::MSG_FILE_DATA) record(*message);
    bool go_on = true;
    if (is_file)
      go_on = on_file_message(incoming, *message, reply);
    else if (message->kind == secure::MSG_PING)
      go_on = reply(secure::MSG_PING, {});
    else if (message->kind == secure::MSG_BYE)
      go_on = false;
    else if (other)
      go_on = other(*message, reply);
    if (!go_on) break;
  }
  {
    std::lock_guard guard(lock_);
    // Removed from the list first, so that no new send can pick this link. A send that already has
    // it then finds a null sender under send_lock, not one that the caller may have destroyed.
    links_.erase(std::find(links_.begin(), links_.end(), link));
  }
  std::lock_guard send_guard(link->send_lock);
  link->sender = nullptr;
}

// Does not look at silent_, so a test can speak through send() while the automatic answers are
// off.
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
    // Links are appended as they start, so the last is the newest. The write happens after lock_
    // is released, and a blocked one cannot hold up the other calls.
    newest = links_.back();
  }
  return reply_on(*newest, kind, payload);
}

void LiveControl::wait_while_stalled(const secure::Socket& socket) {
  bool parked = false;
  for (;;) {
    {
      std::lock_guard guard(lock_);
      if (!stalled_) break;
      // The exchange counts this link once per wait, however many rounds the loop makes.
      if (!std::exchange(parked, true)) ++parked_;
    }
    // POLLIN is left out on purpose: unread data must not end the wait, only a hang-up or an
    // error. The 5 ms time-out sets how soon a lifted stall is noticed.
    pollfd ended{socket.fd(), POLLRDHUP, 0};
    if (::poll(&ended, 1, 5) > 0 && (ended.revents & (POLLRDHUP | POLLHUP | POLLERR))) break;
  }
  if (parked) {
    std::lock_guard guard(lock_);
    --parked_;
  }
}

int LiveControl::links_stalled() const {
  std::lock_guard guard(lock_);
  return parked_;
}

void LiveControl::set_stalled(bool stalled) {
  std::lock_guard guard(lock_);
  stalled_ = stalled;
}

void LiveControl::set_silent(bool silent) {
  std::vector<std::shared_ptr<Link>> links;
  {
    std::lock_guard guard(lock_);
    silent_ = silent;
    // Copied so that the wait below runs without lock_. An answer that holds its send_lock may
    // need lock_ for its silent() test, and the two threads would block each other.
    links = links_;
  }
  // An answer that began before is on the wire once its link's lock is free.
  for (auto& link : links) std::lock_guard wait(link->send_lock);
}

void LiveControl::refuse_resumes(std::uint8_t code, int count) {
  std::lock_guard guard(lock_);
  refusal_code_ = code;
  refusals_left_ = count;
}

std::optional<std::uint8_t> LiveControl::take_resume_refusal() {
  std::lock_guard guard(lock_);
  if (refusals_left_ == 0) return std::nullopt;
  // A positive count runs down to 0, where refusals stop; a negative one is left alone, so it
  // refuses until refuse_resumes is called again.
  if (refusals_left_ > 0) --refusals_left_;
  return refusal_code_;
}

void LiveControl::hold_resumes(bool held) {
  {
    std::lock_guard guard(lock_);
    resumes_held_ = held;
  }
  released_.notify_all();
}

void LiveControl::wait_while_resumes_held() {
  std::unique_lock guard(lock_);
  // Never lowered, so the count covers every arrival, including those that find no hold and pass
  // straight through.
  ++held_;
  released_.wait(guard, [&] { return !resumes_held_; });
}

int LiveControl::resumes_held() const {
  std::lock_guard guard(lock_);
  return held_;
}

void LiveControl::set_file_plan(FilePlan plan) {
  std::lock_guard guard(lock_);
  file_plan_ = std::move(plan);
}

void LiveControl::set_file_folder(std::filesystem::path folder) {
  std::lock_guard guard(lock_);
  file_folder_ = std::move(folder);
}

std::vector<ReceivedFile> LiveControl::received_files() const {
  std::lock_guard guard(lock_);
  return std::vector<ReceivedFile>(files_.begin(), files_.end());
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
