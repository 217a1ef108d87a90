// The simulated board's side of a live link: it records what the PC sends,
// answers keep-alives and receives files, and lets a test speak for the
// board, fall silent or refuse the next resumptions.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "secure/frames.h"
#include "secure/io.h"

namespace sim {

// How the board answers the files the PC sends.
struct FilePlan {
  enum class Begin { accept, reject, accept_other_id, silent };
  Begin at_begin = Begin::accept;
  std::optional<std::uint8_t> reason = 1;  // of a rejection; none: no reason byte at all
  int reject_after_chunks = -1;            // reject in the data phase after this many chunks; < 0: never
  bool report_saved = true;                // answer MSG_FILE_END with MSG_FILE_SAVED
  bool stale_saved_first = false;          // first send a saved report of another transfer
};

// One file as the board saw it. Its data chunks are counted here rather than
// kept among the recorded messages.
struct ReceivedFile {
  std::uint32_t id = 0;
  std::string name;
  std::uint64_t announced_size = 0;
  std::vector<std::size_t> chunk_sizes;  // file bytes of each MSG_FILE_DATA
  std::uint64_t bytes = 0;
  bool ended = false;  // MSG_FILE_END came
};

// Received files whose account the board keeps, the newest.
inline constexpr std::size_t KEPT_FILES = 256;

class LiveControl {
 public:
  using Reply = std::function<bool(std::uint8_t kind, std::span<const std::uint8_t> payload)>;
  // Handles a PC message that the live link itself does not; false ends the link.
  using Handler = std::function<bool(const secure::Message& message, const Reply& reply)>;

  // Runs one live link until the connection fails or the PC says goodbye.
  // Every message but file data (counted in received_files) goes to `record` first.
  void serve(secure::SecureSender& sender, secure::SecureReceiver& receiver, secure::BufferedReader& reader,
             const std::function<void(const secure::Message&)>& record, const Handler& other);

  // Sends one message on the newest live link; false when there is none or the write failed.
  bool send(std::uint8_t kind, std::span<const std::uint8_t> payload);
  // While set, live links read and record everything but answer nothing.
  void set_silent(bool silent);
  // While set, live links stop reading, so the PC's writes back up until they time out.
  void set_stalled(bool stalled);
  // Live links parked by the stall, reading nothing until it ends.
  int links_stalled() const;
  // The next `count` resumption handshakes are refused with `code` (count < 0: all of them).
  void refuse_resumes(std::uint8_t code, int count = 1);
  // The refusal for the resumption in hand, if one is due.
  std::optional<std::uint8_t> take_resume_refusal();
  // While set, a resumption handshake waits before answering the PC's hello.
  void hold_resumes(bool held);
  // Resumptions that have reached the hold; returns once it is released.
  void wait_while_resumes_held();
  int resumes_held() const;
  void set_file_plan(FilePlan plan);
  // Where accepted files are written, each under its own name; empty: counted only.
  void set_file_folder(std::filesystem::path folder);
  // The newest KEPT_FILES, oldest first.
  std::vector<ReceivedFile> received_files() const;

  // Live links started so far, and those running now.
  int links_started() const;
  int links_open() const;

 private:
  struct Link {
    std::mutex send_lock;  // the sender is shared with test threads
    secure::SecureSender* sender = nullptr;
  };
  struct Incoming;
  // False when the link should end.
  bool on_file_message(Incoming& incoming, const secure::Message& message, const Reply& reply);
  bool reply_on(Link& link, std::uint8_t kind, std::span<const std::uint8_t> payload);
  bool silent() const;
  // Returns when not stalled or when the connection has ended.
  void wait_while_stalled(const secure::Socket& socket);

  mutable std::mutex lock_;  // guards everything below
  std::vector<std::shared_ptr<Link>> links_;
  bool silent_ = false;
  bool stalled_ = false;
  int parked_ = 0;
  bool resumes_held_ = false;
  int held_ = 0;
  std::condition_variable released_;
  std::uint8_t refusal_code_ = 0;
  int refusals_left_ = 0;
  int started_ = 0;
  FilePlan file_plan_;
  std::filesystem::path file_folder_;
  std::deque<ReceivedFile> files_;
  std::uint64_t files_forgotten_ = 0;  // dropped from the front of files_
};

}  // namespace sim
