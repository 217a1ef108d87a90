// The live link to the connected board: one shared record that every sender
// writes through, a reader thread that dispatches the board's messages, a
// keep-alive thread, a writer of the window's messages (so the window never
// waits for the network), and resumption of a dropped connection on the
// same record.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "baglanti/baglanti.h"
#include "channel.h"
#include "clock.h"
#include "repaint.h"
#include "secure/frames.h"
#include "secure/io.h"

namespace baglanti {

struct LinkStatus {
  enum Kind { Connected, Reconnecting, Lost, Closed };
  Kind kind = Connected;
  std::string text;  // the user's text of a lost link; empty otherwise
  friend bool operator==(const LinkStatus&, const LinkStatus&) = default;
};

// Events from the board for the per-frame logic.
struct BoardName {
  std::string name;
  friend bool operator==(const BoardName&, const BoardName&) = default;
};
struct TimerNotice {
  std::uint8_t value = 0;
  friend bool operator==(const TimerNotice&, const TimerNotice&) = default;
};
struct MirrorClosed {
  friend bool operator==(const MirrorClosed&, const MirrorClosed&) = default;
};
struct KeyCommand {
  std::uint8_t command = 0;
  friend bool operator==(const KeyCommand&, const KeyCommand&) = default;
};
struct Image {
  std::string name;
  secure::Bytes data;
  friend bool operator==(const Image&, const Image&) = default;
};
using BoardEvent = std::variant<BoardName, BoardNetwork, TimerNotice, MirrorClosed, KeyCommand, Image>;

// The link's rhythm. The program always runs with these defaults; tests
// shrink them and move the clock by hand.
struct LinkTiming {
  std::chrono::steady_clock::duration keepalive_period = std::chrono::seconds(2);
  // More than this without a board message cuts the connection.
  std::chrono::steady_clock::duration silence_limit = std::chrono::seconds(15);
  // Resumption attempts start while the whole seconds since the drop are at most this.
  std::chrono::seconds resume_window{54};
  std::chrono::steady_clock::duration resume_pause = std::chrono::milliseconds(1500);
  MonotonicClock now;  // empty: the steady clock
};

inline constexpr const char* kLostLinkText = "Tahtayla bağlantı koptu.";

// Messages of the window waiting for the send lock; more are refused.
inline constexpr std::size_t POSTED_LIMIT = 256;
// How long a process that is ending waits for the goodbyes of closed links.
inline constexpr std::chrono::seconds GOODBYE_WAIT{2};

// A message of the window's thread, written later by "tahta-yazma".
struct PostedMessage {
  std::uint8_t kind = 0;
  secure::Bytes payload;
  bool goodbye = false;  // close_link's MSG_BYE: the socket is cut after it
};

// The send lock: held through encryption and the socket write. A worker may
// wait for it with a cancel flag, and then the wait gives way to the flag.
// Taken in the order it was asked for: a sender that takes it again at once
// (the file worker, chunk after chunk) never keeps a keep-alive waiting for
// more than one frame of each other sender.
class SendLock {
 public:
  void lock();
  void unlock();
  // Waits for the lock until `cancel` is set; false, without the lock, then.
  bool lock_unless(const std::atomic<bool>& cancel);
  // Threads waiting for it with a cancel flag, for tests.
  int cancellable_waiters() const;

 private:
  // Under gate_: a place at the end of the line, and whether it is first
  // while the lock is free.
  std::uint64_t join_line();
  bool my_turn(std::uint64_t ticket) const;

  mutable std::mutex gate_;
  std::condition_variable freed_;
  bool held_ = false;               // under gate_
  std::uint64_t next_ticket_ = 0;   // under gate_
  std::deque<std::uint64_t> line_;  // under gate_: the waiters' tickets, first come first
  int cancellable_ = 0;             // under gate_: those waiting with a flag
};

// The live encrypted connection to one board, shared by reference count.
// Only the send lock is held across a network call (encryption and the
// write, so frames never interleave); the post lock is the one taken while
// another (the send lock) is held, so the window, which takes the post lock
// alone, never waits for the network.
struct BoardLink : std::enable_shared_from_this<BoardLink> {
  RepaintCallback repaint;
  LinkTiming timing;

  SendLock send_lock;
  // Under send_lock, with the connection's write handle inside; the handle
  // is taken out when the link is closed, a write fails, the board falls
  // silent or a resumption starts.
  secure::SecureSender sender;
  // Under send_lock: the rest of a frame whose writer gave way to its cancel
  // flag midway. The next holder writes it before anything else; it goes
  // with the write handle when that is taken out.
  secure::Bytes unfinished;

  std::mutex post_lock;
  std::deque<PostedMessage> posted;  // under post_lock, in the order the window posted them
  bool writer_running = false;       // under post_lock: a "tahta-yazma" thread is writing `posted`

  mutable std::mutex status_lock;
  LinkStatus status;  // under status_lock

  std::mutex event_lock;
  std::vector<BoardEvent> events;  // under event_lock, in arrival order

  std::mutex resume_lock;
  std::uint64_t session_number = 0;  // under resume_lock
  secure::Secret32 reconnect_key;    // under resume_lock

  std::mutex touch_lock;
  std::optional<Sender<TouchEvent>> touch_sender;  // under touch_lock

  std::mutex file_reply_lock;
  std::optional<Sender<FileReply>> file_reply_sender;  // under file_reply_lock

  std::atomic<std::uint64_t> reader_generation{0};

  std::mutex last_received_lock;
  std::chrono::steady_clock::time_point last_received;  // under last_received_lock

  // Successful resumptions; pollers compare it with the value they saw last.
  std::atomic<std::uint32_t> reconnect_count{0};

  std::mutex address_lock;
  secure::SocketAddress board_address;  // under address_lock; never changed

  // Set by the board's MSG_KEYFRAME_REQUEST; the mirroring worker exchanges it for false.
  std::atomic<bool> keyframe_request{false};
  // Set once by close_link, never cleared.
  std::atomic<bool> stopping{false};

  BoardLink(secure::SecureSender sender, LinkTiming timing) : timing(std::move(timing)), sender(std::move(sender)) {}
  std::chrono::steady_clock::time_point now() const;
};

// Makes the link from a fresh connection and starts "tahta-okuma" and "ping".
// The board's name, network and credentials are not kept: read them first.
std::shared_ptr<BoardLink> start_board_link(EstablishedLink established, RepaintCallback repaint,
                                            LinkTiming timing = {});

// True when the whole frame was written; blocks up to the write time-out.
// For the worker threads. Messages the window posted before are written
// first. False at once after close_link.
//
// With a `cancel` flag every wait gives way to it: the wait for the send
// lock (nothing is written then, and nothing once the flag is set), and a
// write the board does not take; a frame begun is never cut short: its rest
// is left to the next holder of the lock, and "tahta-yazma" writes it if
// nobody else comes. False then; the connection stays as it was.
bool send_message(BoardLink& link, std::uint8_t kind, std::span<const std::uint8_t> payload,
                  const std::atomic<bool>* cancel = nullptr);
// The window's send: returns at once and never waits for the send lock or
// the socket. "tahta-yazma" writes the posted messages in order, one frame
// each, as send_message would (a failed write cuts the socket). False when
// the link was closed or POSTED_LIMIT messages are still waiting.
bool post_message(BoardLink& link, std::uint8_t kind, std::span<const std::uint8_t> payload);
LinkStatus link_status(const BoardLink& link);
// The queued events in arrival order; the queue is left empty.
std::vector<BoardEvent> take_events(BoardLink& link);
void push_event(BoardLink& link, BoardEvent event);
// Where board touches go; none stops forwarding them.
void set_touch_sender(BoardLink& link, std::optional<Sender<TouchEvent>> sender);
// File replies kept while nobody takes them: a board that keeps sending
// replies between transfers costs no more memory than these.
inline constexpr std::size_t FILE_REPLY_QUEUE = 64;

// A new channel of file replies, keeping the newest FILE_REPLY_QUEUE; its
// sender replaces the one stored before.
Receiver<FileReply> open_file_reply_channel(BoardLink& link);
// The user's disconnect, returning at once: nothing more is sent, the link
// is Closed; the goodbye is posted behind the window's messages and the
// socket is cut once it is written (or its write failed).
void close_link(BoardLink& link);
// For a process that is ending: waits up to `limit` until the goodbye of
// every closed link is written or has failed; true when none is left.
bool wait_for_goodbyes(std::chrono::steady_clock::duration limit = GOODBYE_WAIT);

}  // namespace baglanti
