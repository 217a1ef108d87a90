#include "baglanti/link.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <condition_variable>
#include <thread>

#include "baglanti/baglanti_internal.h"
#include "baglanti/link_internal.h"
#include "log.h"
#include "named_thread.h"
#include "secure/messages.h"

namespace baglanti {
namespace {

constexpr std::string_view kTarget = "zerlavo_vedovizi::baglanti";

void call_repaint(const BoardLink& link) {
  if (link.repaint) link.repaint();
}

// Goodbyes of closed links not yet written, over the whole process. Left
// alive at exit for the writers that may still run then.
struct Goodbyes {
  std::mutex lock;
  std::condition_variable done;
  int pending = 0;  // under lock
};
Goodbyes& goodbyes() {
  static auto* all = new Goodbyes;
  return *all;
}

void writer_loop(std::shared_ptr<BoardLink> link);

// Starts "tahta-yazma"; the caller has set writer_running.
void start_writer(BoardLink& link) {
  start_named_thread("tahta-yazma", kTarget,
                     [link = link.shared_from_this()]() mutable { writer_loop(std::move(link)); });
}

// Under the held send lock: the write handle out, with the rest of a frame
// meant for it.
std::unique_ptr<secure::ByteWriter> take_socket(BoardLink& link) {
  link.unfinished.clear();
  return link.sender.take_stream();
}

// Bytes of one frame under the held send lock. A failed write cuts the
// socket; one that gave way to `cancel` midway keeps its rest in
// `unfinished` and makes sure a writer finishes it. True when all went out.
bool write_bytes(BoardLink& link, std::span<const std::uint8_t> bytes, const std::atomic<bool>* cancel) {
  auto* stream = link.sender.stream();
  if (!stream) return false;
  std::size_t written = bytes.size();
  secure::IoResult<> failed;
  if (cancel) {
    auto result = stream->write_unless(bytes, *cancel);
    if (result) written = *result;
    else failed = std::unexpected(result.error());
  } else {
    failed = stream->write_all(bytes);
  }
  if (!failed) {
    logging::info(kTarget, "Gönderilemedi: {}", failed.error().text);
    // The reader's next read fails and resumes the link.
    take_socket(link)->shutdown_both();
    return false;
  }
  if (written == bytes.size()) return true;
  link.unfinished.assign(bytes.begin() + static_cast<std::ptrdiff_t>(written), bytes.end());
  {
    std::lock_guard guard(link.post_lock);
    if (std::exchange(link.writer_running, true)) return false;  // it finishes the rest before it ends
  }
  start_writer(link);
  return false;
}

// Under the held send lock: the rest of a frame that an earlier holder left.
bool finish_unfinished(BoardLink& link, const std::atomic<bool>* cancel) {
  if (link.unfinished.empty()) return true;
  secure::Bytes rest = std::exchange(link.unfinished, {});
  return write_bytes(link, rest, cancel);
}

// One frame under the held send lock, after the rest of an earlier one.
bool write_frame(BoardLink& link, std::uint8_t kind, std::span<const std::uint8_t> payload,
                 const std::atomic<bool>* cancel) {
  if (!finish_unfinished(link, cancel)) return false;
  if (!link.sender.stream()) return false;
  auto frame = secure::seal_secure_frame(link.sender, kind, payload);
  if (!frame) {
    logging::info(kTarget, "Gönderilemedi: {}", frame.error().text);
    take_socket(link)->shutdown_both();
    return false;
  }
  return write_bytes(link, frame->span(), cancel);
}

// Writes what the window posted, in order, under the held send lock. With a
// cancel flag it stops once the flag is set, and before a goodbye, which
// the writer cuts the socket after: false then.
bool write_posted(BoardLink& link, const std::atomic<bool>* cancel) {
  for (;;) {
    // A posted message, once taken, is written whole or its rest left behind.
    if (!finish_unfinished(link, cancel)) return false;
    PostedMessage next;
    {
      std::lock_guard guard(link.post_lock);
      if (link.posted.empty()) return true;
      if (cancel && (cancel->load() || link.posted.front().goodbye)) return false;
      next = std::move(link.posted.front());
      link.posted.pop_front();
    }
    write_frame(link, next.kind, next.payload, cancel);
    if (!next.goodbye) continue;
    // The reader's pending read fails; with stopping set it ends there.
    if (auto socket = take_socket(link)) socket->shutdown_both();
    {
      std::lock_guard guard(goodbyes().lock);
      --goodbyes().pending;
    }
    goodbyes().done.notify_all();
  }
}

// Body of "tahta-yazma": writes the rest of a frame left behind and the
// posted messages until none is left.
void writer_loop(std::shared_ptr<BoardLink> link) {
  for (;;) {
    std::lock_guard guard(link->send_lock);
    write_posted(*link, nullptr);
    // Under the send lock, so that a rest left later finds no writer and starts one.
    std::lock_guard posts(link->post_lock);
    if (link->posted.empty()) {
      link->writer_running = false;
      return;
    }
  }
}

// Queues a message of the window and makes sure a writer runs.
void post(BoardLink& link, PostedMessage message) {
  {
    std::lock_guard guard(link.post_lock);
    link.posted.push_back(std::move(message));
    if (std::exchange(link.writer_running, true)) return;
  }
  start_writer(link);
}

// Takes the write handle out and ends the connection both ways; the reader's
// blocked read then fails and decides what comes next.
void cut_socket(BoardLink& link, std::optional<std::uint64_t> only_generation = std::nullopt) {
  std::unique_ptr<secure::ByteWriter> socket;
  {
    std::lock_guard guard(link.send_lock);
    if (only_generation && link.reader_generation.load() != *only_generation) return;
    socket = take_socket(link);
  }
  if (socket) socket->shutdown_both();
}

void stamp_last_received(BoardLink& link) {
  auto now = link.now();
  std::lock_guard guard(link.last_received_lock);
  link.last_received = now;
}

// Moves Reconnecting to `next`; false when the link was closed meanwhile,
// which is final.
bool leave_reconnecting(BoardLink& link, LinkStatus next) {
  // Test and write share one hold of the lock; otherwise close_link could store Closed in between
  // and have it overwritten.
  std::lock_guard guard(link.status_lock);
  if (link.status.kind != LinkStatus::Reconnecting) return false;
  link.status = std::move(next);
  return true;
}

template <typename T>
void forward(std::mutex& lock, const std::optional<Sender<T>>& sender, T value) {
  // Sending under the lock means that once set_touch_sender returns, no touch goes to the sender
  // it replaced. Without a sender the value is dropped.
  std::lock_guard guard(lock);
  if (sender) sender->send(std::move(value));
}

}  // namespace

std::chrono::steady_clock::time_point BoardLink::now() const {
  return timing.now ? timing.now() : std::chrono::steady_clock::now();
}

std::shared_ptr<BoardLink> start_board_link(EstablishedLink established, RepaintCallback repaint, LinkTiming timing) {
  auto link = std::make_shared<BoardLink>(std::move(established.sender), std::move(timing));
  // These fields are filled without their locks because no other thread knows the link yet; the
  // threads must therefore start last.
  link->repaint = std::move(repaint);
  link->session_number = established.session_number;
  link->reconnect_key = established.reconnect_key;
  link->board_address = established.board_address;
  link->last_received = link->now();
  start_reader_thread(link, std::move(established.receiver), std::move(established.reader));
  // Both threads hold a shared pointer, so dropping the caller's pointer does not end the link;
  // close_link does.
  start_named_thread("ping", kTarget, [link]() mutable { ping_thread_main(std::move(link)); });
  return link;
}

void start_reader_thread(const std::shared_ptr<BoardLink>& link, secure::SecureReceiver receiver,
                         std::unique_ptr<secure::BufferedReader> reader) {
  // Taken before the thread starts, so the reader is tied to the connection it was given even if
  // it first runs later.
  std::uint64_t generation = link->reader_generation.load();
  stamp_last_received(*link);
  // The closure owns the reader through a unique_ptr and so can be moved but not copied.
  auto body = [link, receiver = std::move(receiver), reader = std::move(reader), generation]() mutable {
    reader_loop(std::move(link), std::move(receiver), std::move(reader), generation);
  };
  start_named_thread("tahta-okuma", kTarget, std::move(body));
}

void reader_loop(std::shared_ptr<BoardLink> link, secure::SecureReceiver receiver,
                 std::unique_ptr<secure::BufferedReader> reader, std::uint64_t generation) {
  for (;;) {
    auto message = secure::read_secure_frame(receiver, *reader);
    if (!message) {
      // The old connection is of no further use, whatever follows.
      reader.reset();
      // A closed link needs no resumption, and an outdated reader must not start a second one
      // beside the current reader.
      if (link->reader_generation.load() == generation && !link->stopping.load()) {
        logging::info(kTarget, "Bağlantı koptu: {}", message.error().text);
        reconnect_loop(link);
      }
      return;
    }
    // Stamped before dispatch and for every kind, so even a message that is ignored counts as a
    // sign of life.
    stamp_last_received(*link);
    dispatch_board_message(*link, message->kind, std::move(message->payload));
  }
}

void dispatch_board_message(BoardLink& link, std::uint8_t kind, secure::Bytes payload) {
  Payload bytes(payload);
  switch (kind) {
    case secure::MSG_TOUCH:
      if (auto touch = read_touch(bytes)) forward(link.touch_lock, link.touch_sender, *touch);
      break;
    case secure::MSG_KEY_COMMAND:
      if (auto command = read_first_byte(bytes)) push_event(link, KeyCommand{*command});
      break;
    case secure::MSG_KEYFRAME_REQUEST:
      // A flag rather than an event: several requests before the worker looks merge into one.
      link.keyframe_request.store(true);
      break;
    case secure::MSG_MIRROR_CLOSED:
      push_event(link, MirrorClosed{});
      break;
    case secure::MSG_IMAGE:
      if (auto image = read_image(bytes)) push_event(link, Image{std::move(image->name), std::move(image->data)});
      break;
    case secure::MSG_FILE_ACCEPTED:
    case secure::MSG_FILE_REJECTED:
    case secure::MSG_FILE_SAVED:
      if (auto reply = read_file_reply(kind, bytes)) forward(link.file_reply_lock, link.file_reply_sender, *reply);
      break;
    case secure::MSG_BOARD_NAME:
      push_event(link, BoardName{read_board_name(bytes)});
      break;
    case secure::MSG_SESSION_NUMBER:
      if (auto number = read_session_number(bytes)) {
        std::lock_guard guard(link.resume_lock);
        // The next resumption must name the latest number, so it replaces the one from the set-up.
        link.session_number = *number;
      }
      break;
    case secure::MSG_BOARD_NETWORK:
      if (auto network = read_board_network(bytes)) push_event(link, std::move(*network));
      break;
    case secure::MSG_TIMER_NOTICE:
      if (auto notice = read_first_byte(bytes)) push_event(link, TimerNotice{*notice});
      break;
    case secure::MSG_PAIRING_KEYS:  // belongs to the set-up; its secret is not left in freed memory
      OPENSSL_cleanse(payload.data(), payload.size());
      break;
    default:  // MSG_REJECT belongs to the set-up; the rest is not ours
      break;
  }
}

std::uint64_t SendLock::join_line() {
  line_.push_back(next_ticket_);
  return next_ticket_++;
}

bool SendLock::my_turn(std::uint64_t ticket) const { return !held_ && line_.front() == ticket; }

void SendLock::lock() {
  std::unique_lock guard(gate_);
  auto ticket = join_line();
  freed_.wait(guard, [&] { return my_turn(ticket); });
  line_.pop_front();
  held_ = true;
}

bool SendLock::lock_unless(const std::atomic<bool>& cancel) {
  std::unique_lock guard(gate_);
  auto ticket = join_line();
  ++cancellable_;
  // The flag is nobody's to signal: it is looked at as often as a write's.
  while (!my_turn(ticket) && !cancel.load()) freed_.wait_for(guard, secure::kCancelPoll);
  --cancellable_;
  if (my_turn(ticket)) {
    line_.pop_front();
    held_ = true;
    return true;
  }
  bool was_first = line_.front() == ticket;
  line_.erase(std::find(line_.begin(), line_.end(), ticket));
  guard.unlock();
  // The one behind may be next now.
  if (was_first) freed_.notify_all();
  return false;
}

void SendLock::unlock() {
  {
    std::lock_guard guard(gate_);
    held_ = false;
    if (line_.empty()) return;
  }
  // All: only the first in line takes it, and a wait cannot pick it out.
  freed_.notify_all();
}

int SendLock::cancellable_waiters() const {
  std::lock_guard guard(gate_);
  return cancellable_;
}

bool send_message(BoardLink& link, std::uint8_t kind, std::span<const std::uint8_t> payload,
                  const std::atomic<bool>* cancel) {
  // After the close only the goodbye goes out.
  if (link.stopping.load()) return false;
  if (cancel) {
    if (!link.send_lock.lock_unless(*cancel)) return false;
  } else {
    link.send_lock.lock();
  }
  std::lock_guard guard(link.send_lock, std::adopt_lock);
  // Once the flag is set nothing is written: what is left is others' to write.
  if (cancel && cancel->load()) return false;
  // What the window posted before this call goes out before it: a
  // MSG_VIDEO_STOP of the window never ends a stream that started after it.
  if (!write_posted(link, cancel)) return false;
  if (cancel && cancel->load()) return false;
  return write_frame(link, kind, payload, cancel);
}

bool post_message(BoardLink& link, std::uint8_t kind, std::span<const std::uint8_t> payload) {
  if (link.stopping.load()) return false;
  {
    std::lock_guard guard(link.post_lock);
    if (link.posted.size() >= POSTED_LIMIT) return false;
  }
  post(link, PostedMessage{kind, secure::Bytes(payload.begin(), payload.end()), false});
  return true;
}

LinkStatus link_status(const BoardLink& link) {
  std::lock_guard guard(link.status_lock);
  return link.status;
}

std::vector<BoardEvent> take_events(BoardLink& link) {
  std::vector<BoardEvent> taken;
  std::lock_guard guard(link.event_lock);
  // The swap hands over the whole queue in constant time, so threads that push wait briefly and no
  // event is delivered twice.
  taken.swap(link.events);
  return taken;
}

void push_event(BoardLink& link, BoardEvent event) {
  {
    std::lock_guard guard(link.event_lock);
    link.events.push_back(std::move(event));
  }
  // Called after event_lock is released, since a callback that took the events would otherwise
  // deadlock.
  call_repaint(link);
}

void set_touch_sender(BoardLink& link, std::optional<Sender<TouchEvent>> sender) {
  // Declared before the guard and so destroyed after it: the old sender's destructor runs without
  // touch_lock.
  std::optional<Sender<TouchEvent>> old;
  std::lock_guard guard(link.touch_lock);
  old.swap(link.touch_sender);
  link.touch_sender = std::move(sender);
}

Receiver<FileReply> open_file_reply_channel(BoardLink& link) {
  auto [sender, receiver] = make_bounded_channel<FileReply>(FILE_REPLY_QUEUE, WhenFull::drop_oldest);
  std::lock_guard guard(link.file_reply_lock);
  link.file_reply_sender = std::move(sender);
  // A structured binding is not moved implicitly on return, so the move must be written out.
  return std::move(receiver);
}

void close_link(BoardLink& link) {
  if (!link.stopping.exchange(true)) {
    {
      std::lock_guard guard(goodbyes().lock);
      ++goodbyes().pending;
    }
    post(link, PostedMessage{secure::MSG_BYE, {}, true});
  }
  {
    std::lock_guard guard(link.status_lock);
    link.status = LinkStatus{LinkStatus::Closed, {}};
  }
  call_repaint(link);
}

bool wait_for_goodbyes(std::chrono::steady_clock::duration limit) {
  std::unique_lock guard(goodbyes().lock);
  return goodbyes().done.wait_for(guard, limit, [] { return goodbyes().pending == 0; });
}

// ---- keep-alive and resumption ----

void ping_thread_main(std::shared_ptr<BoardLink> link) { keepalive_loop(*link); }

void keepalive_loop(BoardLink& link) {
  for (;;) {
    auto kind = link_status(link).kind;
    if (kind == LinkStatus::Lost || kind == LinkStatus::Closed) return;
    std::this_thread::sleep_for(link.timing.keepalive_period);
    // Checked right after the sleep, so this thread ends within about one period of close_link.
    if (link.stopping.load()) return;
    // During a resumption there is no socket to ping and silence is expected, so this round is
    // skipped.
    if (link_status(link).kind != LinkStatus::Connected) continue;
    send_message(link, secure::MSG_PING, {});
    // A resumption between the measure and the cut must keep its fresh socket.
    std::uint64_t generation = link.reader_generation.load();
    std::chrono::steady_clock::duration silent;
    {
      std::lock_guard guard(link.last_received_lock);
      silent = link.now() - link.last_received;
    }
    // With the defaults, a board last heard at 0 s passes the check at about 14 s and is cut at
    // about 16 s; a silence of exactly 15 s is still allowed.
    if (silent > link.timing.silence_limit) {
      logging::info(kTarget, "Tahtadan {} sn haber yok", whole_seconds(link.timing.silence_limit));
      cut_socket(link, generation);
    }
  }
}

std::expected<EstablishedLink, ConnectError> resume_connection(const secure::SocketAddress& address,
                                                               std::uint64_t session_number,
                                                               const secure::Secret32& reconnect_key) {
  auto connection = connect_tcp(address);
  if (!connection) return std::unexpected(Unreachable{connection.error()});
  auto keys = run_handshake(*connection->stream, *connection->reader, Resume{session_number, reconnect_key});
  if (!keys) return std::unexpected(keys.error());  // the connection closes with `connection`
  // A resumption sends an empty teacher name. The result carries a new session number and
  // reconnect key for the next drop.
  return open_session(std::move(connection->stream), std::move(connection->reader), *keys, "", address);
}

void reconnect_loop(const std::shared_ptr<BoardLink>& link) {
  cut_socket(*link);
  {
    std::lock_guard guard(link->status_lock);
    // A close that came first stays final.
    if (link->status.kind == LinkStatus::Closed) return;
    link->status = LinkStatus{LinkStatus::Reconnecting, {}};
  }
  call_repaint(*link);

  auto start = link->now();
  secure::SocketAddress address;
  {
    std::lock_guard guard(link->address_lock);
    address = link->board_address;
  }
  std::optional<EstablishedLink> resumed;
  while (whole_seconds(link->now() - start) <= link->timing.resume_window.count() && !link->stopping.load()) {
    std::uint64_t session_number;
    secure::Secret32 reconnect_key;
    {
      std::lock_guard guard(link->resume_lock);
      session_number = link->session_number;
      reconnect_key = link->reconnect_key;
    }
    auto attempt = resume_connection(address, session_number, reconnect_key);
    if (attempt) {
      resumed.emplace(std::move(*attempt));
      break;
    }
    if (const auto* rejected = std::get_if<Rejected>(&attempt.error()); rejected && rejected->code != 2) {
      logging::info(kTarget, "Yeniden bağlanılamadı: {}", rejected->code);
      break;
    }
    std::this_thread::sleep_for(link->timing.resume_pause);
  }

  if (!resumed) {
    if (link->stopping.load()) return;
    if (leave_reconnecting(*link, LinkStatus{LinkStatus::Lost, kLostLinkText})) call_repaint(*link);
    return;
  }
  auto drop_new = [&] {
    if (auto* stream = resumed->sender.stream()) stream->shutdown_both();
  };
  if (link->stopping.load()) return drop_new();

  logging::info(kTarget, "Yeniden bağlandı");
  link->reader_generation.fetch_add(1);
  {
    std::lock_guard guard(link->resume_lock);
    link->session_number = resumed->session_number;
    link->reconnect_key = resumed->reconnect_key;
  }
  // The silence clock starts again before the keep-alive can see Connected.
  stamp_last_received(*link);
  {
    std::lock_guard guard(link->send_lock);
    // close_link sets stopping before it takes this lock: either it sees the
    // new socket and cuts it, or the socket is never installed.
    if (link->stopping.load()) return drop_new();
    link->sender = std::move(resumed->sender);
    link->unfinished.clear();  // a rest of the old connection, should one be left
  }
  if (!leave_reconnecting(*link, LinkStatus{LinkStatus::Connected, {}})) return;
  link->reconnect_count.fetch_add(1);
  push_event(*link, BoardName{std::move(resumed->board_name)});
  start_reader_thread(link, std::move(resumed->receiver), std::move(resumed->reader));
}

}  // namespace baglanti
