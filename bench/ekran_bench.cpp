// Figures of the screen path: our scaler beside libyuv's scale-then-convert on
// the same pictures, and the X11 grab of a 1920x1080 monitor.
//
//   ./scripts/in-netns.sh build/bench/ekran_bench
//
// The grab needs an X server: the bench starts an Xvfb of its own.
#include <libyuv/convert_from_argb.h>
#include <libyuv/scale_argb.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <vector>

#include "ekran/capture.h"
#include "ekran/scale_internal.h"
#include "platform/capture.h"
#ifdef EKRAN_BENCH_XVFB
#include "support/xvfb.h"
#endif

namespace {

using Clock = std::chrono::steady_clock;

// Both figures are milliseconds for one call of the measured work.
struct Figure {
  double median_ms, best_ms;
};

// Runs `work` for at least a second and 20 rounds, after a warm-up.
Figure measure(const std::function<void()>& work) {
  // Three untimed calls come first, so that what a first call sets up, such as pages touched for
  // the first time, stays out of the samples.
  for (int i = 0; i < 3; ++i) work();
  std::vector<double> times;
  auto start = Clock::now();
  // Both limits must be met before the loop ends: work of 200 ms runs 20 rounds in about 4 s, work
  // of 2 ms about 500 rounds in 1 s.
  while (times.size() < 20 || Clock::now() - start < std::chrono::seconds(1)) {
    auto t0 = Clock::now();
    work();
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  std::sort(times.begin(), times.end());
  // There are at least 20 samples, so neither access can meet an empty vector. With 20 of them the
  // median is the one at index 10, the upper of the two middle ones.
  return {times[times.size() / 2], times.front()};
}

void scaler_figures() {
  constexpr std::uint32_t W = 1920, H = 1080;
  std::printf("scale to %ux%u I420, ms per frame (median / best)\n", W, H);
  std::printf("%-11s %17s %17s %17s %9s %9s\n", "source", "ours", "ours, 1 thread", "libyuv 2 passes", "ours/yuv",
              "1 thr/yuv");
  // The fixed seed gives each run the same picture bytes, so figures of different runs can be
  // compared.
  std::mt19937 random(42);
  std::vector<std::uint8_t> i420(W * H * 3 / 2), argb(W * H * 4);
  // The last size equals the target, so that row shows conversion with no reduction in size.
  for (auto [w, h] : {std::pair<std::uint32_t, std::uint32_t>{3840, 2160}, {2560, 1440}, {1920, 1080}}) {
    std::vector<std::uint8_t> src(std::size_t{w} * h * 4);
    for (auto& b : src) b = static_cast<std::uint8_t>(random());
    auto ours = measure([&] { scale_bgra_to_i420(src, w, h, w * 4, i420, W, H); });
    auto single = measure([&] { scale_bgra_to_i420_with(src, w, h, w * 4, i420, W, H, false); });
    auto yuv = measure([&] {
      // libyuv needs a full intermediate BGRA picture in argb: it first picks pixels without
      // filtering, then converts. Its ARGB lies in memory as B, G, R, A, so both sides read the
      // same source bytes.
      libyuv::ARGBScale(src.data(), static_cast<int>(w * 4), static_cast<int>(w), static_cast<int>(h), argb.data(),
                        W * 4, W, H, libyuv::kFilterNone);
      // The planes lie one after another: Y at 0, U at 1920 * 1080 = 2073600, V at 2592000. Each
      // chroma row is 960 bytes.
      libyuv::ARGBToI420(argb.data(), W * 4, i420.data(), W, i420.data() + W * H, W / 2,
                         i420.data() + W * H * 5 / 4, W / 2, W, H);
    });
    // Both ratios divide our median by libyuv's, so below 1 means ours is faster: 3 ms against 4
    // ms prints 0.75.
    std::printf("%4ux%-6u %7.2f / %7.2f %7.2f / %7.2f %7.2f / %7.2f %9.2f %9.2f\n", w, h, ours.median_ms,
                ours.best_ms, single.median_ms, single.best_ms, yuv.median_ms, yuv.best_ms,
                ours.median_ms / yuv.median_ms, single.median_ms / yuv.median_ms);
  }
  // Each conversion path this processor has, on one thread, 3840x2160 in.
  std::vector<std::uint8_t> big(std::size_t{3840} * 2160 * 4);
  for (auto& b : big) b = static_cast<std::uint8_t>(random());
  for (ScalePath path : scale_paths()) {
    use_scale_path(path);
    auto one = measure([&] { scale_bgra_to_i420_with(big, 3840, 2160, 3840 * 4, i420, W, H, false); });
    std::printf("path %-6s 3840x2160, 1 thread: %.2f ms (best %.2f)\n", scale_path_name(path), one.median_ms,
                one.best_ms);
  }
  // The path chosen in the loop would otherwise stay in force for the I420 conversion in
  // grab_figures().
  use_scale_path(scale_paths().front());
}

// User and system time of all threads of the process together, so with several busy threads it can
// grow faster than the wall clock.
double cpu_ms() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

void grab_figures() {
  auto list = list_monitors();
  if (list.empty()) {
    std::printf("X11 grab: no display\n");
    return;
  }
  const MonitorInfo& monitor = list.front();
  auto duplication = platform::open_screen_duplication(
      {monitor.adapter, monitor.output, monitor.left, monitor.top, monitor.width, monitor.height, monitor.id});
  if (!duplication) {
    std::printf("X11 grab: %s\n", duplication.error().message.c_str());
    return;
  }
  auto grab = measure([&] {
    if (auto read = (*duplication)->read_image(); !read) std::printf("grab failed: %s\n", read.error().c_str());
  });
  std::printf("X11 grab (MIT-SHM) of %dx%d: %.2f ms per frame (median; best %.2f)\n", monitor.width, monitor.height,
              grab.median_ms, grab.best_ms);

  auto capture = open_duplication(monitor);
  if (!capture) return;
  std::vector<std::uint8_t> i420(1920 * 1080 * 3 / 2);
  auto whole = measure([&] {
    capture->new_image = true;  // as after a change of the screen
    read_frame_cpu(*capture, i420, 1920, 1080);
  });
  std::printf("grab, pointer and I420 of %dx%d: %.2f ms per frame (median; best %.2f)\n", monitor.width, monitor.height,
              whole.median_ms, whole.best_ms);

  // A still screen: acquires wait on the connection and wake only to look at the pointer.
  for (int i = 0; i < 5; ++i) acquire_frame(*capture, 100);
  double cpu0 = cpu_ms();
  auto t0 = Clock::now();
  int fresh = 0;
  while (Clock::now() - t0 < std::chrono::seconds(2)) {
    // An acquire may wait 500 ms, so the loop can run past its 2 s; the share of CPU is therefore
    // taken from the measured wall time. 20 ms of CPU in 2000 ms is 1%.
    auto got = acquire_frame(*capture, 500);
    if (auto* f = std::get_if<Frame>(&got); f && f->is_new) ++fresh;
  }
  double wall = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  std::printf("still screen: %d new frames in %.0f ms, %.1f ms of CPU (%.2f%%)\n", fresh, wall, cpu_ms() - cpu0,
              100.0 * (cpu_ms() - cpu0) / wall);
}

}  // namespace

int main() {
  // The scaler needs no display, so its figures are printed even when the X server fails to start.
  scaler_figures();
#ifdef EKRAN_BENCH_XVFB
  // The server is held here until main returns, so it outlives the grabs.
  auto server = testing_support::Xvfb::start({1920, 1080, 24});
  if (!server) {
    std::printf("X11 grab: %s\n", server.error().text.c_str());
    return 1;
  }
  grab_figures();
#else
  grab_figures();
#endif
}
