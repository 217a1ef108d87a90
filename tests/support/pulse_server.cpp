// pulseaudio started by fork and exec with a script of its own (-n -F);
// ready once its socket takes connections.
#include "support/pulse_server.h"

#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/error.h>
#include <pulse/mainloop.h>
#include <pulse/sample.h>
#include <pulse/timeval.h>
#include <pulse/simple.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <numbers>
#include <vector>

#include <fmt/format.h>

#include "support/eventually.h"
#include "support/run_program.h"

namespace testing_support {
namespace {

// A completed connect shows that the server is listening; the socket file alone would not.
bool accepts(const std::string& socket_path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Copies at most one byte less than the array holds, so the zeroed last byte still ends the
  // string.
  socket_path.copy(address.sun_path, sizeof address.sun_path - 1);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return ok;
}

}  // namespace

std::expected<std::unique_ptr<PulseServer>, std::string> PulseServer::start(Options options) {
  // Owns the directory and later the process, so each early return below cleans up through the
  // destructor.
  std::unique_ptr<PulseServer> server(new PulseServer);
  auto dir = server->dir_.path();
  std::string socket_path = (dir / "native").string();
  std::string script;
  if (options.sink_format)
    script += fmt::format("load-module module-null-sink sink_name=cikis format={} rate={} channels={}\n",
                          *options.sink_format, options.rate, options.channels);
  if (const auto& second = options.second_sink)
    script += fmt::format("load-module module-null-sink sink_name=ikinci format={} rate={} channels={}\n",
                          second->format, second->rate, second->channels);
  // A microphone as the default source, as on a PC: without one the server
  // takes the default sink's monitor, whose recordings then follow the
  // default sink whatever the recorder does. Its latency is a microphone's
  // too, so a recording rescued to it for a moment brings no burst of silence.
  script += "load-module module-null-source source_name=mikrofon max_latency_msec=20\n";
  // The script runs from top to bottom: the defaults set below name devices that must already be
  // loaded. Anonymous access spares clients a shared cookie.
  script += fmt::format("load-module module-native-protocol-unix socket={} auth-anonymous=1\n", socket_path);
  if (options.sink_format) script += "set-default-sink cikis\n";
  script += "set-default-source mikrofon\n";
  write_file(dir / "server.pa", script);
  // With autospawn off, a client that finds no server fails instead of starting one of its own.
  write_file(dir / "client.conf", "autospawn = no\n");

  // This is the server's whole environment, not an addition to the test's. Home, runtime and state
  // folders all lie in the temporary directory, which keeps the user's own PulseAudio setup out of
  // it.
  std::vector<std::string> env_storage{
      "HOME=" + dir.string(), "XDG_RUNTIME_DIR=" + dir.string(), "PULSE_RUNTIME_PATH=" + (dir / "run").string(),
      "PULSE_STATE_PATH=" + (dir / "state").string(), "DBUS_SESSION_BUS_ADDRESS=disabled:",
      "PATH=/usr/bin:/bin"};
  std::string script_path = (dir / "server.pa").string();
  std::string log_path = (dir / "server.log").string();
  pid_t pid = fork();
  if (pid < 0) return std::unexpected(std::string("fork failed"));
  if (pid == 0) {
    // The setting survives execve. Linux ties it to the thread that forked, so a server started
    // from a short-lived thread is ended when that thread ends.
    prctl(PR_SET_PDEATHSIG, SIGTERM);  // a crashed test leaves no server behind
    std::vector<char*> envp;
    for (auto& e : env_storage) envp.push_back(e.data());
    envp.push_back(nullptr);
    const char* argv[] = {"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                          "--system=no", "--log-target=stderr", "-F", script_path.c_str(), nullptr};
    FILE* log = std::fopen(log_path.c_str(), "w");
    // The server logs to stderr, so its messages land in the file that is quoted when the start
    // fails.
    if (log) dup2(fileno(log), 2);
    execve("/usr/bin/pulseaudio", const_cast<char* const*>(argv), envp.data());
    // Reached only if execve fails. _exit skips the exit handlers and buffered output copied from
    // the test program.
    _exit(127);
  }
  server->pid_ = pid;
  bool ready = eventually([&] {
    // A server that has already exited ends the wait at once. This call also reaps it, so pid_ is
    // cleared to keep the destructor from signalling a process id that may be reused.
    if (waitpid(pid, nullptr, WNOHANG) == pid) {
      server->pid_ = -1;
      return true;
    }
    return accepts(socket_path);
  });
  // Covers both outcomes: the wait ran out, or the process ended during it.
  if (!ready || server->pid_ < 0)
    return std::unexpected("pulseaudio did not start: " + read_file(dir / "server.log"));
  server->address_ = "unix:" + socket_path;
  // Set only once the server answers, so a failed start leaves these variables alone. Clients that
  // name no server, such as TonePlayer, find this one through PULSE_SERVER.
  server->server_env_ = std::make_unique<ScopedEnv>("PULSE_SERVER", server->address_);
  server->cookie_env_ = std::make_unique<ScopedEnv>("PULSE_COOKIE", (dir / "cookie").string());
  server->config_env_ = std::make_unique<ScopedEnv>("PULSE_CLIENTCONFIG", (dir / "client.conf").string());
  return server;
}

PulseServer::~PulseServer() {
  server_env_.reset();
  cookie_env_.reset();
  config_env_.reset();
  // Positive only while there is a child that has not been reaped.
  if (pid_ > 0) end_server(pid_);
}

namespace {

// A client on a main loop of its own, for the test's requests to the server.
class Requests {
 public:
  static std::expected<Requests, std::string> open(const std::string& address) {
    Requests r;
    if (pa_context_connect(r.context_.get(), address.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
      return std::unexpected(r.error("cannot connect"));
    // Connecting only begins the handshake; the loop has to run until the context is ready or has
    // failed.
    r.run_until([&] {
      auto state = pa_context_get_state(r.context_.get());
      return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
    });
    // Checked again because run_until also returns when the loop itself breaks down.
    if (pa_context_get_state(r.context_.get()) != PA_CONTEXT_READY) return std::unexpected(r.error("cannot connect"));
    return r;
  }

  pa_context* context() const { return context_.get(); }
  std::string error(const char* what) const {
    return std::string(what) + ": " + pa_strerror(pa_context_errno(context_.get()));
  }

  // Runs `op` to its end; false when it could not be asked.
  bool finish(pa_operation* op) {
    if (!op) return false;
    // Waits until the operation is no longer running, which includes being cancelled by a lost
    // connection. A true result therefore doesn't mean success; callers also check the flag their
    // callback sets. The wait also lets callbacks write to the caller's local variables.
    run_until([&] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; });
    pa_operation_unref(op);
    return true;
  }

 private:
  Requests()
      : loop_(pa_mainloop_new(), pa_mainloop_free),
        context_(pa_context_new(pa_mainloop_get_api(loop_.get()), "sinama"), pa_context_unref) {}
  template <typename Done>
  void run_until(Done done) {
    // The 1 makes each iteration sleep until there is something to handle, so waiting doesn't
    // spin.
    while (!done())
      if (pa_mainloop_iterate(loop_.get(), 1, nullptr) < 0) return;
  }

  // Declared before the context so that it is destroyed after it: the context works through this
  // loop's API.
  std::unique_ptr<pa_mainloop, decltype(&pa_mainloop_free)> loop_;
  std::unique_ptr<pa_context, decltype(&pa_context_unref)> context_;
};

void note_success(pa_context*, int success, void* ok) { *static_cast<bool*>(ok) = success != 0; }

}  // namespace

std::expected<void, std::string> PulseServer::set_default_sink(const std::string& sink) {
  auto requests = Requests::open(address_);
  if (!requests) return std::unexpected(requests.error());
  bool ok = false;
  // ok starts false and is set only by a positive answer, so a refused or cancelled request is an
  // error as well.
  if (!requests->finish(pa_context_set_default_sink(requests->context(), sink.c_str(), note_success, &ok)) || !ok)
    return std::unexpected(requests->error(("cannot make " + sink + " the default").c_str()));
  return {};
}

// A null sink exists through the module that created it, so removing the sink means finding that
// module and unloading it.
std::expected<void, std::string> PulseServer::remove_sink(const std::string& sink) {
  auto requests = Requests::open(address_);
  if (!requests) return std::unexpected(requests.error());
  // Doubles as "not found": it stays unchanged when the server knows no sink of that name.
  std::uint32_t module = PA_INVALID_INDEX;
  auto on_sink = [](pa_context*, const pa_sink_info* info, int eol, void* module) {
    // The callback is called with the sink's info and eol 0, then once more with eol set and no
    // info. An unknown name brings only a call with a negative eol.
    if (eol == 0 && info) *static_cast<std::uint32_t*>(module) = info->owner_module;
  };
  requests->finish(pa_context_get_sink_info_by_name(requests->context(), sink.c_str(), on_sink, &module));
  if (module == PA_INVALID_INDEX) return std::unexpected("no sink " + sink);
  bool ok = false;
  if (!requests->finish(pa_context_unload_module(requests->context(), module, note_success, &ok)) || !ok)
    return std::unexpected(requests->error(("cannot remove " + sink).c_str()));
  return {};
}

// Opens the stream on the caller's thread, so a failure can be returned, then leaves the playing
// to a thread. Without a sink name the server chooses its default one.
std::expected<std::unique_ptr<TonePlayer>, std::string> TonePlayer::start(double left_hz, double right_hz,
                                                                         std::uint32_t rate,
                                                                         const std::optional<std::string>& sink) {
  pa_sample_spec format{PA_SAMPLE_S16LE, rate, 2};
  // A short buffer, so the tone is heard at once.
  pa_buffer_attr attr;
  // The value -1 leaves a limit to the server; only the target length is set here.
  attr.maxlength = attr.prebuf = attr.minreq = attr.fragsize = static_cast<std::uint32_t>(-1);
  // 40 ms of 16-bit stereo: at 48000 Hz that is 1920 frames of 4 bytes, 7680 bytes.
  attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(40 * PA_USEC_PER_MSEC, &format));
  int error = 0;
  pa_simple* stream =
      pa_simple_new(nullptr, "sinama", PA_STREAM_PLAYBACK, sink ? sink->c_str() : nullptr, "ton", &format, nullptr,
                    &attr, &error);
  if (!stream) return std::unexpected(std::string("cannot play: ") + pa_strerror(error));
  std::unique_ptr<TonePlayer> player(new TonePlayer);
  // The thread takes over the stream and frees it. The stop flag lies in the heap object, so its
  // address holds when the returned pointer is moved, and the destructor joins before the flag
  // goes away.
  player->thread_ = std::thread([stream, left_hz, right_hz, rate, stop = &player->stop_] {
    // Left and right samples alternate: at 48000 Hz there are 960 values for 480 frames.
    std::vector<std::int16_t> block(2 * rate / 100);  // 10 ms
    // Counts on across blocks, so the sine continues without a jump where one block meets the
    // next.
    std::uint64_t frame = 0;
    while (!stop->load()) {
      for (std::size_t i = 0; i < block.size(); i += 2, ++frame) {
        double t = static_cast<double>(frame) / rate;
        // A peak of 12000 out of 32767 stays well clear of clipping.
        block[i] = static_cast<std::int16_t>(12000 * std::sin(2 * std::numbers::pi * left_hz * t));
        block[i + 1] = static_cast<std::int16_t>(12000 * std::sin(2 * std::numbers::pi * right_hz * t));
      }
      int e = 0;
      // Blocks while the server's buffer is full, so the tone runs in real time.
      if (pa_simple_write(stream, block.data(), block.size() * 2, &e) < 0) break;
    }
    pa_simple_free(stream);
  });
  return player;
}

TonePlayer::~TonePlayer() {
  // The flag is read between blocks, so the join waits for the write in progress to finish.
  stop_.store(true);
  if (thread_.joinable()) thread_.join();
}

}  // namespace testing_support
