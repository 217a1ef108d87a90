// Loopback capture through PulseAudio: the default sink's monitor source,
// recorded at the sink's rate and channels as 32-bit floats (the server
// converts) on a threaded main loop. The capture follows the server's
// default sink. The server is never started on the program's behalf.
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "platform/audio.h"

namespace platform {
namespace {

// Record fragments of this length: the server's own default holds sound
// back for seconds.
constexpr pa_usec_t kFragment = 10 * PA_USEC_PER_MSEC;

// A context on its own main-loop thread; the connection is ready once made.
class PulseConnection {
 public:
  // Builds the loop and the context, starts the loop's thread and sleeps until the context is
  // ready. The state callback is set before connecting, so the first change of state can already
  // wake the wait. An early return leaves the half-built object to the destructor, which releases
  // the parts that exist.
  static std::expected<std::unique_ptr<PulseConnection>, std::string> open() {
    std::unique_ptr<PulseConnection> c(new PulseConnection);
    c->loop_ = pa_threaded_mainloop_new();
    if (!c->loop_) return std::unexpected(std::string("ses döngüsü kurulamadı"));
    c->context_ = pa_context_new(pa_threaded_mainloop_get_api(c->loop_), "Zerlavo Vedovizi");
    if (!c->context_) return std::unexpected(std::string("ses bağlamı kurulamadı"));
    pa_context_set_state_callback(c->context_, &PulseConnection::on_state, c.get());
    if (pa_context_connect(c->context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return std::unexpected(c->error());
    pa_threaded_mainloop_set_name(c->loop_, "ses-yakala");
    if (pa_threaded_mainloop_start(c->loop_) < 0) return std::unexpected(std::string("ses döngüsü başlatılamadı"));
    c->started_ = true;
    // Declared after `c`, so a failed return gives up the lock before the destructor stops the
    // loop; PulseAudio forbids stopping it with the lock held. The lock keeps the loop's pointer,
    // not the connection, so unlocking still works once `c` has been moved into the result.
    Lock lock(*c);
    for (;;) {
      pa_context_state_t state = pa_context_get_state(c->context_);
      if (state == PA_CONTEXT_READY) break;
      if (!PA_CONTEXT_IS_GOOD(state)) return std::unexpected(c->error());
      // Sleeping releases the lock, and intermediate states such as connecting or authorizing wake
      // it too, so the state is read afresh on each turn.
      c->wait();
    }
    return c;
  }

  // Stopping the loop joins its thread, after which the context can be torn down without the lock.
  // The loop is freed last: the context works through its API, and disconnecting can still call
  // on_state, which signals it.
  ~PulseConnection() {
    if (started_) pa_threaded_mainloop_stop(loop_);
    if (context_) {
      pa_context_disconnect(context_);
      pa_context_unref(context_);
    }
    if (loop_) pa_threaded_mainloop_free(loop_);
  }
  PulseConnection(const PulseConnection&) = delete;
  PulseConnection& operator=(const PulseConnection&) = delete;

  // For threads other than the loop's own: callbacks already run with this lock held and must not
  // take it.
  class Lock {
   public:
    explicit Lock(PulseConnection& c) : loop_(c.loop_) { pa_threaded_mainloop_lock(loop_); }
    ~Lock() { pa_threaded_mainloop_unlock(loop_); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    pa_threaded_mainloop* loop_;
  };

  pa_context* context() const { return context_; }
  void wait() { pa_threaded_mainloop_wait(loop_); }
  // The 0 means that the callback does not wait for the woken thread to acknowledge, so it can
  // return and let that thread have the lock.
  void signal() { pa_threaded_mainloop_signal(loop_, 0); }
  // The context's last error; call under the lock.
  std::string error() const { return pa_strerror(pa_context_errno(context_)); }
  // Waits (under the lock) until `op` is done; false when there was none.
  bool finish(pa_operation* op) {
    // A null operation means that the request could not even be issued.
    if (!op) return false;
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) wait();
    pa_operation_unref(op);
    // True says that the operation is over, not that it succeeded: a lost connection cancels it,
    // and on_state's signal ends the wait. Callers judge by what their callback stored.
    return true;
  }

  // An operation's report of success, for `note_outcome`.
  struct Outcome {
    PulseConnection* c;
    int success = 0;
  };
  template <typename Object>
  static void note_outcome(Object*, int success, void* outcome) {
    auto* o = static_cast<Outcome*>(outcome);
    o->success = success;
    o->c->signal();
  }

  // Runs on the loop; the error hook of a capture, if any, hears of a failed context.
  std::function<void()> on_failure;

 private:
  PulseConnection() = default;
  // Runs on the loop's thread for each change of the context's state. While open() waits,
  // on_failure is still empty, so a refused connection comes back only as open()'s error.
  static void on_state(pa_context* context, void* self) {
    auto* c = static_cast<PulseConnection*>(self);
    if (pa_context_get_state(context) == PA_CONTEXT_FAILED && c->on_failure) c->on_failure();
    c->signal();
  }

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  bool started_ = false;
};

// Copied out of the server's reply inside the callback, since the reply's strings are PulseAudio's
// and end with it. `monitor` is empty for a sink without a monitor source.
struct SinkFacts {
  std::string monitor;
  pa_sample_spec samples{};
  pa_channel_map map{};
};

// Under the lock: the sink's facts; none when the server has no such sink.
std::optional<SinkFacts> sink_facts(PulseConnection& c, const std::string& name) {
  // Lives on the stack, which works because finish() does not return while the callback can still
  // write to it.
  struct Query {
    PulseConnection* c;
    std::optional<SinkFacts> facts;
  } query{&c, std::nullopt};
  // Called with eol 0 for the sink, then with a non-zero eol for the end of the list or an error.
  // Only the first kind fills the facts, so an unknown name leaves them empty.
  auto on_sink = [](pa_context*, const pa_sink_info* info, int eol, void* data) {
    auto* q = static_cast<Query*>(data);
    if (eol == 0 && info)
      q->facts = SinkFacts{info->monitor_source_name ? info->monitor_source_name : "", info->sample_spec,
                           info->channel_map};
    q->c->signal();
  };
  c.finish(pa_context_get_sink_info_by_name(c.context(), name.c_str(), on_sink, &query));
  return query.facts;
}

// The sink's channels with front left and front right first, as the
// capture's users expect channels 0 and 1 to be; the server maps by position.
pa_channel_map capture_map(const std::optional<SinkFacts>& facts, std::uint8_t channels) {
  pa_channel_map map;
  if (facts && facts->map.channels == channels) {
    map = facts->map;
    // PulseAudio numbers mono 0, front left 1, front right 2 and the other positions higher, so
    // sorting by number is enough: {front right, front left, rear left} becomes {front left, front
    // right, rear left}.
    std::sort(map.map, map.map + map.channels);
  } else {
    // The sink is unknown or has another channel count, so its map cannot describe this stream.
    // The extending variant fills up with auxiliary channels where the standard layout has no map
    // for the count.
    pa_channel_map_init_extend(&map, channels, PA_CHANNEL_MAP_DEFAULT);
  }
  return map;
}

// The native-order format the stream asks for; the server converts byte order.
std::optional<pa_sample_format_t> pulse_format(const SampleFormat& format) {
  if (format == SampleFormat{SampleKind::signed_int, 16}) return PA_SAMPLE_S16NE;
  if (format == SampleFormat{SampleKind::signed_int, 32}) return PA_SAMPLE_S32NE;
  if (format == SampleFormat{SampleKind::floating, 32}) return PA_SAMPLE_FLOAT32NE;
  return std::nullopt;
}

class PulseCapture final : public CaptureStream {
 public:
  PulseCapture(std::unique_ptr<PulseConnection> connection, CaptureData on_data, CaptureError on_error)
      : connection_(std::move(connection)), on_data_(std::move(on_data)), on_error_(std::move(on_error)) {}

  ~PulseCapture() override {
    {
      PulseConnection::Lock lock(*connection_);
      closing_ = true;
      connection_->on_failure = nullptr;
      pa_context_set_subscribe_callback(connection_->context(), nullptr, nullptr);
      if (stream_) {
        // The stream may outlive this object inside the context for a moment.
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_set_read_callback(stream_, nullptr, nullptr);
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
        stream_ = nullptr;
      }
    }
    connection_.reset();  // the loop ends here: no callback runs after this
  }

  std::expected<void, std::string> connect(const AudioDevice& device, const pa_sample_spec& samples) {
    PulseConnection::Lock lock(*connection_);
    connection_->on_failure = [this] {
      if (ready_ && !closing_) report(connection_->error());
    };
    pa_channel_map map = capture_map(sink_facts(*connection_, device.name), samples.channels);
    stream_ = pa_stream_new(connection_->context(), "Sistem sesi", &samples, &map);
    if (!stream_) return std::unexpected(connection_->error());
    pa_stream_set_state_callback(stream_, &PulseCapture::on_state, this);
    pa_stream_set_read_callback(stream_, &PulseCapture::on_read, this);
    pa_buffer_attr attr;
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = attr.prebuf = attr.minreq = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(kFragment, &samples));
    auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_START_CORKED);
    if (pa_stream_connect_record(stream_, device.capture_source.c_str(), &attr, flags) < 0)
      return std::unexpected(connection_->error());
    for (;;) {
      pa_stream_state_t state = pa_stream_get_state(stream_);
      if (state == PA_STREAM_READY) break;
      if (!PA_STREAM_IS_GOOD(state)) return std::unexpected(connection_->error());
      connection_->wait();
    }
    frame_bytes_ = pa_frame_size(&samples);
    sink_ = device.name;
    ready_ = true;
    return follow_default_sink();
  }

  std::expected<void, std::string> start() override {
    PulseConnection::Lock lock(*connection_);
    PulseConnection::Outcome result{connection_.get()};
    if (!connection_->finish(pa_stream_cork(stream_, 0, &PulseConnection::note_outcome<pa_stream>, &result)) ||
        !result.success)
      return std::unexpected(fmt::format("ses yakalama başlatılamadı: {}", connection_->error()));
    return {};
  }

 private:
  // Only for a stream that was ready and is not being closed.
  void report(const std::string& text) {
    if (on_error_) on_error_(text);
  }

  static void on_state(pa_stream* stream, void* self) {
    auto* c = static_cast<PulseCapture*>(self);
    if (pa_stream_get_state(stream) == PA_STREAM_FAILED && c->ready_ && !c->closing_)
      c->report(c->connection_->error());
    c->connection_->signal();
  }

  // Under the lock: changes of the server (its default sink among them) are
  // reported from now on; one made since the device was looked up is caught
  // by a first look.
  std::expected<void, std::string> follow_default_sink() {
    pa_context_set_subscribe_callback(connection_->context(), &PulseCapture::on_event, this);
    PulseConnection::Outcome result{connection_.get()};
    if (!connection_->finish(pa_context_subscribe(connection_->context(), PA_SUBSCRIPTION_MASK_SERVER,
                                                  &PulseConnection::note_outcome<pa_context>, &result)) ||
        !result.success)
      return std::unexpected(connection_->error());
    on_event(connection_->context(), PA_SUBSCRIPTION_EVENT_SERVER, PA_INVALID_INDEX, this);
    return {};
  }

  // The callbacks below run on the loop. A change of the server asks for the
  // default sink; another sink than the one recorded is asked for its
  // monitor, and the stream is moved there: it keeps its own rate and
  // channels, so the chunks go on as they were and the server converts.
  static void on_event(pa_context* context, pa_subscription_event_type_t type, std::uint32_t, void* self) {
    auto* c = static_cast<PulseCapture*>(self);
    if (c->closing_ || (type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SERVER) return;
    if (auto* op = pa_context_get_server_info(context, &PulseCapture::on_server, self)) pa_operation_unref(op);
  }

  static void on_server(pa_context* context, const pa_server_info* info, void* self) {
    auto* c = static_cast<PulseCapture*>(self);
    if (c->closing_ || !info || !info->default_sink_name || c->sink_ == info->default_sink_name) return;
    if (auto* op = pa_context_get_sink_info_by_name(context, info->default_sink_name, &PulseCapture::on_sink, self))
      pa_operation_unref(op);
  }

  static void on_sink(pa_context* context, const pa_sink_info* info, int eol, void* self) {
    auto* c = static_cast<PulseCapture*>(self);
    // A sink gone meanwhile is no error: the server reports the next default.
    if (c->closing_ || eol != 0 || !info || !info->name || !info->monitor_source_name) return;
    if (c->sink_ == info->name) return;
    c->sink_ = info->name;  // a later change is compared with this one
    auto* op = pa_context_move_source_output_by_name(context, pa_stream_get_index(c->stream_),
                                                     info->monitor_source_name, &PulseCapture::on_moved, self);
    if (op) {
      pa_operation_unref(op);
    } else {
      c->report(fmt::format("ses yeni çıkışa geçirilemedi: {}", c->connection_->error()));
    }
  }

  static void on_moved(pa_context*, int success, void* self) {
    auto* c = static_cast<PulseCapture*>(self);
    if (!success && !c->closing_) c->report(fmt::format("ses yeni çıkışa geçirilemedi: {}", c->connection_->error()));
  }

  // Runs on the loop's thread with the lock held, so a slow on_data_ holds up the whole
  // connection. It empties the queue, as one call may stand for several fragments.
  static void on_read(pa_stream* stream, std::size_t, void* self) {
    auto* c = static_cast<PulseCapture*>(self);
    for (;;) {
      const void* data = nullptr;
      std::size_t bytes = 0;
      // Zero bytes means that the queue is empty; dropping is then not allowed, so this returns
      // before the drop below.
      if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) return;
      // No data with a length is a hole in the recording: it is skipped.
      if (data && c->frame_bytes_ > 0)
        c->on_data_(std::span(static_cast<const std::byte*>(data), bytes - bytes % c->frame_bytes_));
      // Needed for holes as well, or the next peek would give the same fragment again.
      pa_stream_drop(stream);
    }
  }

  std::unique_ptr<PulseConnection> connection_;
  CaptureData on_data_;
  CaptureError on_error_;
  pa_stream* stream_ = nullptr;
  std::size_t frame_bytes_ = 0;
  std::string sink_;      // whose monitor is recorded; under the loop's lock
  bool ready_ = false;    // under the loop's lock
  bool closing_ = false;  // under the loop's lock
};

}  // namespace

// Asks for the default sink's name, then for its monitor source, over a connection that lasts just
// for this call. A missing server, sink or monitor all give none.
std::optional<AudioDevice> default_output_device() {
  auto c = PulseConnection::open();
  if (!c) return std::nullopt;
  // Declared after the connection, so it unlocks before the connection's destructor stops the
  // loop.
  PulseConnection::Lock lock(**c);
  struct Query {
    PulseConnection* c;
    std::string sink;
  } query{c->get(), {}};
  auto on_server = [](pa_context*, const pa_server_info* info, void* data) {
    auto* q = static_cast<Query*>(data);
    if (info && info->default_sink_name) q->sink = info->default_sink_name;
    q->c->signal();
  };
  (*c)->finish(pa_context_get_server_info((*c)->context(), on_server, &query));
  if (query.sink.empty()) return std::nullopt;
  auto facts = sink_facts(**c, query.sink);
  if (!facts || facts->monitor.empty()) return std::nullopt;
  return AudioDevice{query.sink, facts->monitor};
}

std::expected<AudioConfig, std::string> default_output_config(const AudioDevice& device) {
  auto c = PulseConnection::open();
  if (!c) return std::unexpected(fmt::format("ses sunucusuna bağlanılamadı: {}", c.error()));
  PulseConnection::Lock lock(**c);
  auto facts = sink_facts(**c, device.name);
  if (!facts) return std::unexpected(fmt::format("ses çıkışının ayarları okunamadı: {}", (*c)->error()));
  // Whatever the sink's own format (8 or 24-bit ones too): the server converts.
  return AudioConfig{facts->samples.rate, facts->samples.channels, SampleFormat{SampleKind::floating, 32}};
}

std::expected<std::unique_ptr<CaptureStream>, std::string> build_loopback_capture(const AudioDevice& device,
                                                                                   const AudioConfig& config,
                                                                                   CaptureData on_data,
                                                                                   CaptureError on_error) {
  auto format = pulse_format(config.format);
  if (!format) return std::unexpected(std::string("ses biçimi yakalanamaz"));
  pa_sample_spec samples{*format, config.sample_rate, static_cast<std::uint8_t>(config.channels)};
  // Refuses a rate or channel count that PulseAudio cannot handle, such as 0, before a connection
  // is opened.
  if (!pa_sample_spec_valid(&samples)) return std::unexpected(std::string("ses ayarları geçersiz"));
  auto c = PulseConnection::open();
  if (!c) return std::unexpected(fmt::format("ses sunucusuna bağlanılamadı: {}", c.error()));
  auto capture = std::make_unique<PulseCapture>(std::move(*c), std::move(on_data), std::move(on_error));
  // On failure `capture` is destroyed here, and its destructor takes down whatever part of the
  // stream was made.
  if (auto connected = capture->connect(device, samples); !connected)
    return std::unexpected(fmt::format("ses yakalama akışı kurulamadı: {}", connected.error()));
  return capture;
}

}  // namespace platform
