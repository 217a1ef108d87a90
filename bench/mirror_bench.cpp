// Figures of mirroring a moving 1920x1080 screen: the mirroring worker with
// the real X11 capture and OpenH264, beside ffmpeg's x11grab with x264 at its
// fastest, on the same Xvfb screen in the same run.
//
//   ./scripts/in-netns.sh build/bench/mirror_bench [SECONDS]
//
// The screen is an Xvfb of the bench's own on which ffplay plays the lavfi
// test source testsrc2 at 30 frames a second. The link encrypts as usual and
// writes into a counting sink, so the figures are those of this process
// alone (the X server and ffplay are processes of their own). OpenH264 is
// Debian's library, served through the codec provisioning's test seam.
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "baglanti/link.h"
#include "ekran/capture.h"
#include "ekran/encoder.h"
#include "ekran/mirroring.h"
#include "platform/capture.h"
#include "random.h"
#include "support/run_program.h"
#include "support/served_codec.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"

// Handed to posix_spawnp so that children get this process's environment, with the SDL_AUDIODRIVER
// set in main().
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The ffplay and ffmpeg arguments in main() spell the same size out as text, so a new size must be
// changed there too.
constexpr std::uint32_t width = 1920, height = 1080;

// User plus system time, with seconds and microseconds both brought to milliseconds: 1 s and
// 250000 us give 1250.
double cpu_ms(int who) {
  rusage usage{};
  getrusage(who, &usage);
  return usage.ru_utime.tv_sec * 1e3 + usage.ru_utime.tv_usec / 1e3 + usage.ru_stime.tv_sec * 1e3 +
         usage.ru_stime.tv_usec / 1e3;
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Takes the values by copy because it sorts them; no values give 0.
double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  // Picks the nearest sample and does not interpolate: for 100 values and p = 95 this is 0.95 * 99
  // + 0.5 = 94.55, so index 94.
  auto at = static_cast<std::size_t>(p / 100 * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(at, values.size() - 1)];
}

// Starts a program found through PATH and returns its pid, or -1. The caller has to wait for the
// child. The strings are copied because argv needs writable characters, and the copy must live
// until the spawn call returns.
pid_t spawn(const std::vector<std::string>& arguments) {
  std::vector<std::string> storage = arguments;
  std::vector<char*> argv;
  for (auto& a : storage) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

// When each picture was first seen changed and when it was read, in order,
// and what reached the link.
struct Trace {
  // Guards all the fields below: the capture side and the sink write them while main() reads and
  // resets.
  std::mutex lock;
  std::optional<Clock::time_point> changed;  // the first change not yet read
  // Packets carry no picture number here, so they are matched by order: a read adds at the back, a
  // sent packet takes from the front.
  std::deque<std::pair<Clock::time_point, Clock::time_point>> read;  // (changed, read) of pictures in the encoder
  std::vector<double> change_to_send, read_to_send;
  std::size_t packets = 0, bytes = 0;

  // Clears only the results. The pending change and the queue of reads stay, because pictures
  // still in the encoder will reach the sink later; without their entries those packets would take
  // the times of later pictures.
  void reset() {
    std::lock_guard guard(lock);
    change_to_send.clear();
    read_to_send.clear();
    packets = bytes = 0;
  }
};

// The real duplication, noting the times of changes and reads.
class TracedDuplication final : public platform::ScreenDuplication {
 public:
  TracedDuplication(std::unique_ptr<platform::ScreenDuplication> inner, std::shared_ptr<Trace> trace)
      : inner_(std::move(inner)), trace_(std::move(trace)) {}
  std::uint32_t width() const override { return inner_->width(); }
  std::uint32_t height() const override { return inner_->height(); }
  std::expected<platform::DuplicationFrame, platform::DuplicationError> acquire_next_frame(
      std::chrono::milliseconds timeout) override {
    auto got = inner_->acquire_next_frame(timeout);
    if (got && got->image_changed) {
      std::lock_guard guard(trace_->lock);
      // Of several changes before one read the earliest counts: changes at 0 and 10 ms with a read
      // at 12 ms are timed from 0, the longest any of them waited.
      if (!trace_->changed) trace_->changed = Clock::now();
    }
    return got;
  }
  std::expected<platform::ScreenImage, std::string> read_image() override {
    // Taken before the grab, so that read_to_send includes the time the grab itself needs.
    auto now = Clock::now();
    {
      std::lock_guard guard(trace_->lock);
      // A read with no change noted before it counts as changed at the moment of reading. The
      // entry is queued before the image is handed out, so it is there when the packet arrives.
      trace_->read.emplace_back(trace_->changed.value_or(now), now);
      trace_->changed.reset();
    }
    // The grab runs outside the lock, so it does not hold up the sink.
    return inner_->read_image();
  }

 private:
  std::unique_ptr<platform::ScreenDuplication> inner_;
  std::shared_ptr<Trace> trace_;
};

// Where the encrypted frames go: counted, not kept.
class CountingSink final : public secure::ByteWriter {
 public:
  explicit CountingSink(std::shared_ptr<Trace> trace) : trace_(std::move(trace)) {}
  secure::IoResult<> write_all(std::span<const std::uint8_t> frame) override {
    // Frame: length, kind, flags, time, the packet, the tag.
    constexpr std::size_t overhead = 4 + 1 + 9 + 16;
    // The overhead adds up to 30 bytes, so frames of up to 46 bytes are passed over and take no
    // entry from the queue.
    if (frame.size() <= overhead + 16) return {};  // format, state, stop
    auto now = Clock::now();
    std::lock_guard guard(trace_->lock);
    // With no read waiting the packet is not counted at all, which keeps the packet count equal to
    // the number of latencies.
    if (trace_->read.empty()) return {};
    auto [changed, read] = trace_->read.front();
    trace_->read.pop_front();
    trace_->change_to_send.push_back(ms(now - changed));
    trace_->read_to_send.push_back(ms(now - read));
    ++trace_->packets;
    // Only the packet itself is counted: a frame of 1030 bytes adds 1000.
    trace_->bytes += frame.size() - overhead;
    return {};
  }

 private:
  std::shared_ptr<Trace> trace_;
};

// One set for each side, so that both rows of the table are computed and printed alike.
struct Figures {
  double fps = 0, cpu_per_frame = 0, bytes_per_frame = 0;
};

}  // namespace

int main(int argc, char** argv) {
  // At least 3 s; an argument that is not a number reads as 0 and so gives 3 as well.
  const int seconds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 10;
  auto x = testing_support::Xvfb::start({static_cast<int>(width), static_cast<int>(height), 24});
  if (!x) {
    std::printf("no Xvfb: %s\n", x.error().text.c_str());
    return 1;
  }
  // Must come before the spawn, since the child takes the environment as it is then. With the
  // dummy driver ffplay needs no sound device.
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  pid_t player = spawn({"ffplay", "-loglevel", "error", "-f", "lavfi", "testsrc2=size=1920x1080:rate=30", "-an",
                        "-noborder", "-left", "0", "-top", "0"});
  if (player < 0) {
    std::printf("ffplay could not be started (Debian package ffmpeg)\n");
    return 1;
  }
  testing_support::ServedCodec codec;
  codec.install();
  auto monitors = list_monitors();
  if (monitors.empty()) return 1;

  // ---- ours ----
  auto trace = std::make_shared<Trace>();
  MirroringOptions options;
  options.codec = codec.source();
  // The worker opens the screen through this hook, which puts the tracing wrapper around the real
  // duplication. The trace is captured as a shared pointer, so it lives as long as the hook and
  // the wrapper do. An error is passed on unchanged.
  options.open_screen = [trace](const MonitorInfo& m)
      -> std::expected<std::unique_ptr<platform::ScreenDuplication>, platform::DuplicationError> {
    auto inner = platform::open_screen_duplication({m.adapter, m.output, m.left, m.top, m.width, m.height, m.id});
    if (!inner) return std::unexpected(inner.error());
    return std::make_unique<TracedDuplication>(std::move(*inner), trace);
  };
  secure::Secret32 key;
  // A fresh key will do, as the sink counts the frames and never decrypts them.
  random_bytes(key.bytes);
  auto link = std::make_shared<baglanti::BoardLink>(
      secure::SecureSender(key, std::make_unique<CountingSink>(trace)), baglanti::LinkTiming{});
  std::this_thread::sleep_for(2s);  // ffplay's window is up and playing
  auto handle =
      start_mirroring_worker(link, monitors[0], std::make_shared<SharedScreenRect>(), {}, std::move(options));
  std::this_thread::sleep_for(2s);  // warmed up
  if (mirroring_status(handle).kind != MirroringStatus::Running) {
    std::printf("mirroring did not start: %s\n", mirroring_status(handle).text.c_str());
    return 1;
  }
  // Drops the results of the warm-up. The CPU and clock readings follow at once, so that packets,
  // CPU and time cover the same span.
  trace->reset();
  double cpu0 = cpu_ms(RUSAGE_SELF);
  auto t0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  double cpu1 = cpu_ms(RUSAGE_SELF);
  double elapsed = ms(Clock::now() - t0) / 1000;
  Figures ours;
  std::vector<double> change_to_send, read_to_send;
  {
    std::lock_guard guard(trace->lock);
    ours.fps = static_cast<double>(trace->packets) / elapsed;
    // The divisor is at least 1, so a run without packets does not divide by zero. 1500 ms of CPU
    // over 300 packets gives 5 ms a frame.
    ours.cpu_per_frame = (cpu1 - cpu0) / static_cast<double>(std::max<std::size_t>(trace->packets, 1));
    ours.bytes_per_frame = static_cast<double>(trace->bytes) / static_cast<double>(std::max<std::size_t>(trace->packets, 1));
    // Copied under the lock, because the worker is still sending and the next reset clears the
    // originals.
    change_to_send = trace->change_to_send;
    read_to_send = trace->read_to_send;
  }

  // A still screen: the player paused.
  kill(player, SIGSTOP);
  // Pictures already on their way get a second to pass, so that the reset below leaves them out of
  // the still figures.
  std::this_thread::sleep_for(1s);
  trace->reset();
  double still0 = cpu_ms(RUSAGE_SELF);
  auto s0 = Clock::now();
  std::this_thread::sleep_for(5s);
  // CPU divided by the measured seconds, so 50 ms over 5 s prints as 10 ms a second.
  double still_cpu_per_s = (cpu_ms(RUSAGE_SELF) - still0) / (ms(Clock::now() - s0) / 1000);
  std::size_t still_packets = 0;
  {
    std::lock_guard guard(trace->lock);
    still_packets = trace->packets;
  }
  // The player must move again for the two measurements that follow.
  kill(player, SIGCONT);
  // The worker ends before the next part, since RUSAGE_SELF would otherwise add its CPU to that of
  // the capture alone.
  stop_mirroring_worker(handle);

  // Our part alone: the capture, the pointer and the scaling of each new
  // picture, without the encoder.
  double capture_cpu_per_frame = 0;
  // Opened without the tracing hook, so nothing is added to the trace. If it cannot be opened, the
  // figure stays 0.
  if (auto capture = open_duplication(monitors[0])) {
    std::vector<std::uint8_t> i420(std::size_t{width} * height * 3 / 2);
    int pictures = 0;
    double c0 = cpu_ms(RUSAGE_SELF);
    // Whole-number division: 10 s give 6 s here, 3 s give 2 s.
    auto until = Clock::now() + std::chrono::seconds(seconds / 2 + 1);
    while (Clock::now() < until) {
      auto got = acquire_frame(*capture, 34);
      if (auto* f = std::get_if<Frame>(&got); f && f->is_new) {
        read_frame_cpu(*capture, i420, width, height);
        ++pictures;
        std::this_thread::sleep_until(Clock::now() + 33ms);  // at most 30 a second, as the worker
      }
    }
    capture_cpu_per_frame = (cpu_ms(RUSAGE_SELF) - c0) / std::max(pictures, 1);
  }

  // ---- ffmpeg on the same screen ----
  testing_support::TempDir dir;
  // The file lies in the temporary folder, so dir must stay alive until the frames are counted and
  // the size is read below.
  auto out = (dir.path() / "x264.h264").string();
  std::string rate = std::to_string(mirror_bit_rate(width, height));
  pid_t ffmpeg = spawn({"ffmpeg", "-loglevel", "error", "-nostdin", "-f", "x11grab", "-framerate", "30",
                        "-video_size", "1920x1080", "-i", x.value()->display(), "-c:v", "libx264", "-preset",
                        "ultrafast", "-tune", "zerolatency", "-b:v", rate, "-t", std::to_string(seconds), "-f",
                        "h264", "-y", out});
  int status = 0;
  rusage usage{};
  auto f0 = Clock::now();
  // wait4 both waits for ffmpeg and returns the resource use of that child, so ffplay and this
  // process stay out of the figure.
  wait4(ffmpeg, &status, 0, &usage);
  double f_elapsed = ms(Clock::now() - f0) / 1000;
  double f_cpu = usage.ru_utime.tv_sec * 1e3 + usage.ru_utime.tv_usec / 1e3 + usage.ru_stime.tv_sec * 1e3 +
                 usage.ru_stime.tv_usec / 1e3;
  // With -count_frames ffprobe decodes the stream and prints the number of frames it found, here
  // as a bare number.
  auto probe = testing_support::run_program("/usr/bin/ffprobe", {"-v", "error", "-count_frames", "-select_streams",
                                                                 "v:0", "-show_entries", "stream=nb_read_frames", "-of",
                                                                 "csv=p=0", out});
  // At least 1, so that a missing count does not lead to a division by zero.
  double f_frames = std::max(1.0, std::atof(probe.out.c_str()));
  // Time and CPU are those of the whole ffmpeg process: 300 frames in 10.5 s give 28.6 fps.
  Figures theirs{f_frames / f_elapsed, f_cpu / f_frames,
                 static_cast<double>(std::filesystem::file_size(out)) / f_frames};
  kill(player, SIGTERM);
  // Reaps the player, so that no zombie is left behind.
  waitpid(player, nullptr, 0);

  // Starts at zero, which is what gets printed if the load cannot be read; only the one-minute
  // average is used.
  double load[3] = {0, 0, 0};
  getloadavg(load, 3);
  std::printf("mirroring a moving %ux%u Xvfb screen (testsrc2 in ffplay), %d s each, bit rate %s, load %.1f\n", width,
              height, seconds, rate.c_str(), load[0]);
  std::printf("%-34s %8s %14s %14s\n", "", "fps", "CPU ms/frame", "bytes/frame");
  std::printf("%-34s %8.1f %14.2f %14.0f\n", "ours (X11 SHM, OpenH264 screen)", ours.fps, ours.cpu_per_frame,
              ours.bytes_per_frame);
  std::printf("%-34s %8.1f %14.2f %14.0f\n", "ffmpeg x11grab, x264 ultrafast", theirs.fps, theirs.cpu_per_frame,
              theirs.bytes_per_frame);
  std::printf("of ours, capture, pointer and scaling alone: %.2f ms CPU a frame; the rest is OpenH264 and the link\n",
              capture_cpu_per_frame);
  // Below 1 means ours needs less CPU a frame: 3 ms against 5 ms gives 0.60, which meets the goal.
  double ratio = ours.cpu_per_frame / theirs.cpu_per_frame;
  std::printf("CPU per frame, ours / ffmpeg: %.2f (goal at most 0.70)\n", ratio);
  double p95_change = percentile(change_to_send, 95), p95_read = percentile(read_to_send, 95);
  std::printf("change seen to packet sent, ms: p50 %.1f  p95 %.1f  p99 %.1f\n", percentile(change_to_send, 50),
              p95_change, percentile(change_to_send, 99));
  std::printf("picture read to packet sent (capture, scale, encode, encrypt), ms: p50 %.1f  p95 %.1f  p99 %.1f\n",
              percentile(read_to_send, 50), p95_read, percentile(read_to_send, 99));
  // A change may wait up to one period of 33.3 ms for its read, then takes the read-to-send time.
  // With a p95 of 12 ms for the latter the limit is 45.3 ms.
  std::printf("p95 change to send within one frame period plus p95 encode (%.1f ms): %s\n", 33.3 + p95_read,
              p95_change <= 33.3 + p95_read ? "yes" : "no");
  std::printf("still screen: %.1f ms CPU a second, %zu packets in 5 s\n", still_cpu_per_s, still_packets);
  // The rate has a tolerance of one frame a second, so 29.4 fps counts as met.
  std::printf("goals: 30 fps %s; CPU ratio %s\n", ours.fps >= 29.0 ? "met" : "missed", ratio <= 0.7 ? "met" : "missed");
  return 0;
}
