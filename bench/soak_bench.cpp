// Long runs against the board simulator: abrupt drops of the connection
// while a screen is mirrored and files are sent, a board that falls silent,
// and mirroring for minutes while the memory is watched.
//
//   ./scripts/in-netns.sh build/bench/soak_bench --drops 100
//   ./scripts/in-netns.sh build/bench/soak_bench --silent
//   ./scripts/in-netns.sh build/bench/soak_bench --minutes 10
//
// The screen is one of the bench's own (320 x 240 for the drops and the
// silence, 1920 x 1080 for the minutes; a new picture every 15 ms), encoded
// by Debian's OpenH264 served through the codec provisioning's test seam.
// The board keeps the stream and the files in a state folder; at the end
// every file reported saved is compared with its source byte for byte and
// the stream is decoded by ffmpeg. Threads and descriptors of the process are
// counted before the board starts and after everything ended.
//
// The minutes run against the simulator program, tahta-sim, in a process of
// its own, as `make run` does, with the PC's sound (a tone on a PulseAudio
// server of the bench's own): both processes' memory is printed.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "baglanti/link.h"
#include "board.h"
#include "dosya.h"
#include "ekran/mirroring.h"
#include "log.h"
#include "random.h"
#include "received_media.h"
#include "ses.h"
#include "support/child_program.h"
#include "support/eventually.h"
#include "support/live_board.h"
#include "support/moving_screen.h"
#include "support/pulse_server.h"
#include "support/run_program.h"
#include "support/served_codec.h"
#include "support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using testing_support::eventually;

constexpr std::size_t file_size = 3 << 20;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

std::size_t entries_of(const char* folder) {
  std::error_code ignored;
  std::size_t count = 0;
  for (auto it = std::filesystem::directory_iterator(folder, ignored); it != std::filesystem::directory_iterator();
       it.increment(ignored))
    ++count;
  return count;
}
std::size_t threads() { return entries_of("/proc/self/task"); }
std::size_t threads_named(const std::string& name) {
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
    count += testing_support::read_file(entry.path() / "comm") == name + "\n";
  return count;
}
std::size_t descriptors() { return entries_of("/proc/self/fd"); }

// VmRSS of a process ("self" or a number).
long rss_kib(const std::string& process = "self") {
  std::ifstream status("/proc/" + process + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  // Rounds to the nearest rank: of 100 values p95 gives 0.95 * 99 + 0.5 = 94.55, index 94. A p of
  // 100 gives the last value, which the drop figures use as the maximum.
  auto at = static_cast<std::size_t>(p / 100 * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(at, values.size() - 1)];
}

bool connected(const baglanti::BoardLink& link) {
  return baglanti::link_status(link).kind == baglanti::LinkStatus::Connected;
}

const char* status_name(baglanti::LinkStatus::Kind kind) {
  switch (kind) {
    case baglanti::LinkStatus::Connected: return "Connected";
    case baglanti::LinkStatus::Reconnecting: return "Reconnecting";
    case baglanti::LinkStatus::Lost: return "Lost";
    case baglanti::LinkStatus::Closed: return "Closed";
  }
  return "?";
}

std::uint64_t video_bytes(const std::filesystem::path& folder) {
  // A stream file that doesn't exist yet counts as 0 bytes, so callers can wait for the first
  // picture without a special case.
  std::error_code ignored;
  auto size = std::filesystem::file_size(folder / sim::VIDEO_FILE_NAME, ignored);
  return ignored ? 0 : size;
}

// ffmpeg's decode of the stream kept in `folder`: (frames, error text).
std::pair<long, std::string> decode(const std::filesystem::path& folder) {
  auto stream = (folder / sim::VIDEO_FILE_NAME).string();
  auto run = testing_support::run_program("/usr/bin/ffmpeg", {"-v", "error", "-nostdin", "-i", stream, "-f", "null", "-"},
                                          {}, {}, std::chrono::seconds(900));
  auto probe = testing_support::run_program("/usr/bin/ffprobe", {"-v", "error", "-count_frames", "-select_streams",
                                                                 "v:0", "-show_entries", "stream=nb_read_frames", "-of",
                                                                 "csv=p=0", stream},
                                            {}, {}, std::chrono::seconds(900));
  std::string errors = run.exit_code == 0 ? run.err : "exit " + std::to_string(run.exit_code) + ": " + run.err;
  return {std::atol(probe.out.c_str()), errors};
}

bool report_stream(const std::filesystem::path& folder) {
  auto [frames, errors] = decode(folder);
  std::printf("stream kept by the board: %llu bytes, %ld frames decoded by ffmpeg, %s\n",
              static_cast<unsigned long long>(video_bytes(folder)), frames,
              errors.empty() ? "no decoder errors" : ("ERRORS: " + errors.substr(0, 2000)).c_str());
  return errors.empty() && frames > 0;
}

// The board, the link, the mirroring and the file queue of one run.
struct Run {
  // The order of the members matters. They are destroyed from the last to the first, so the file
  // sender and the mirroring go before the board and link, and those before the folders and the
  // codec they use.
  testing_support::ServedCodec codec;
  testing_support::TempDir board_dir, source_dir;
  std::string source;  // the bytes every sent file holds
  testing_support::LiveBoard live;
  std::optional<MirroringHandle> mirroring;
  std::optional<dosya::FileSender> files;
  // files_checked counts transfers that ended as Done, and files_bad those among them whose bytes
  // differ. files_queued also supplies the number in the next file name.
  std::size_t files_queued = 0, files_checked = 0, files_failed = 0, files_bad = 0;
  std::size_t next_entry = 0;  // first transfer not yet looked at

  bool start(baglanti::LinkTiming timing, bool with_files) {
    sim::BoardConfig config;
    config.state_dir = board_dir.path();
    auto connected = testing_support::connect_live_board(config, std::move(timing));
    if (!connected) {
      std::printf("no link to the board: %s\n", connected.error().c_str());
      return false;
    }
    live = std::move(*connected);
    mirroring.emplace(testing_support::mirror_moving_screen(live.link, codec, 320, 240));
    if (!eventually([&] { return video_bytes(board_dir.path()) > 0; }, 60s)) {
      std::printf("no picture reached the board: %s\n", mirroring_status(*mirroring).text.c_str());
      return false;
    }
    if (with_files) {
      source.resize(file_size);
      random_bytes(std::span(reinterpret_cast<std::uint8_t*>(source.data()), source.size()));
      std::ofstream(source_dir.path() / "kaynak.bin", std::ios::binary).write(source.data(),
                                                                            static_cast<std::streamsize>(source.size()));
      // Shortened: a reply lost in a drop is waited for 2 and 3 s instead of 15 and 60.
      files.emplace(dosya::start_file_sender(live.link, {}, dosya::FileTiming{2s, 3s}));
    }
    return true;
  }

  // Checks the transfers that ended since the last look, removing each
  // saved file once compared; keeps one file queued behind the one in hand.
  // True while a transfer is sending bytes.
  bool tend_files() {
    // Works on a copy of the transfer list. next_entry is an index into it, so it relies on
    // entries keeping their place and new ones being added at the end.
    auto all = dosya::transfers_snapshot(*files);
    bool busy = false;
    std::size_t waiting = 0;
    for (std::size_t i = next_entry; i < all.size(); ++i) {
      const auto& t = all[i];
      // Strictly between the first and the last byte: a transfer that hasn't begun or has sent
      // everything doesn't count, so a drop made on this answer is aimed at the middle of a file.
      if (t.status.kind == dosya::TransferStatus::Sending && t.sent > 0 && t.sent < t.total) busy = true;
      if (t.status.kind == dosya::TransferStatus::Queued || t.status.kind == dosya::TransferStatus::Sending) ++waiting;
    }
    // Stops at the first transfer that hasn't ended, so entries are judged once each and in order.
    while (next_entry < all.size() && (all[next_entry].status.kind == dosya::TransferStatus::Done ||
                                       all[next_entry].status.kind == dosya::TransferStatus::Failed)) {
      const auto& t = all[next_entry++];
      auto kept = board_dir.path() / sim::FILES_FOLDER_NAME / t.name;
      if (t.status.kind == dosya::TransferStatus::Failed) {
        ++files_failed;
      } else {
        ++files_checked;
        if (testing_support::read_file(kept) != source) {
          ++files_bad;
          std::printf("file %s differs from its source\n", t.name.c_str());
        }
      }
      std::error_code ignored;
      // Clears away both ends of the transfer, so a long run doesn't fill the disk. On the source
      // side just the link is removed; its target stays for the files to come.
      std::filesystem::remove(kept, ignored);
      std::filesystem::remove(source_dir.path() / t.name, ignored);
    }
    // Tops up to two. If one of two transfers has just ended, `waiting` is 1 and one new file is
    // queued, so the sender has work at once when the current file ends.
    while (waiting < 2) {
      char name[32];
      std::snprintf(name, sizeof name, "dosya-%05zu.bin", ++files_queued);
      std::error_code ignored;
      // A symbolic link gives each transfer a name of its own, dosya-00001.bin and so on, without
      // another 3 MiB copy on disk.
      std::filesystem::create_symlink(source_dir.path() / "kaynak.bin", source_dir.path() / name, ignored);
      dosya::enqueue_file(*files, source_dir.path() / name);
      ++waiting;
    }
    return busy;
  }

  // Ends everything; true once the link's threads let go of it.
  bool stop() {
    // The users of the link go first, then the link is closed, then the run's own reference is
    // dropped. Holding on to any of them would keep the link alive and make the wait below time
    // out.
    mirroring.reset();
    files.reset();
    baglanti::close_link(*live.link);
    // A weak reference watches without keeping the link alive. It expires when the last shared
    // owner is gone, the link's own threads among them.
    std::weak_ptr<baglanti::BoardLink> watch = live.link;
    live.link.reset();
    auto t0 = Clock::now();
    bool released = eventually([&] { return watch.expired(); }, 120s);
    std::printf("link released %.0f ms after the close\n", ms(Clock::now() - t0));
    // The board goes last, so the link still has its peer while it winds down.
    live.board.reset();
    return released;
  }
};

// Taken after codec.install and before start, so what the codec provisioning keeps open belongs to
// the baseline and isn't taken for a leak.
struct Baseline {
  std::size_t threads = 0, fds = 0;
};

// Waits until the counts are back at the baseline; prints both.
bool back_to(const Baseline& before) {
  bool back = eventually([&] { return threads() <= before.threads && descriptors() <= before.fds; }, 30s);
  std::printf("threads %zu before, %zu after; descriptors %zu before, %zu after: %s\n", before.threads, threads(),
              before.fds, descriptors(), back ? "no leak" : "LEAK");
  if (!back)
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
      std::printf("  thread %s %s\n", entry.path().filename().c_str(),
                  testing_support::read_file(entry.path() / "comm").c_str());
  if (!back)
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      std::error_code ignored;
      std::printf("  fd %s -> %s\n", entry.path().filename().c_str(),
                  std::filesystem::read_symlink(entry.path(), ignored).c_str());
    }
  return back;
}

int drops_run(int drops) {
  Run run;
  run.codec.install();
  Baseline before{threads(), descriptors()};
  if (!run.start({}, true)) return 1;
  long rss_start = rss_kib();
  std::vector<double> resumed_ms;
  bool ok = true;
  auto started = Clock::now();
  for (int drop = 1; drop <= drops && ok; ++drop) {
    // A drop in the middle of a file and of the picture stream.
    auto video = video_bytes(run.board_dir.path());
    if (!eventually([&] { return run.tend_files() && video_bytes(run.board_dir.path()) > video; }, 120s)) {
      std::printf("drop %d: no file bytes or pictures flowing\n", drop);
      ok = false;
      break;
    }
    auto& link = *run.live.link;
    auto count = link.reconnect_count.load();
    auto t0 = Clock::now();
    run.live.board->drop_connections();
    if (!eventually([&] { return link.reconnect_count.load() > count && connected(link); }, 120s)) {
      std::printf("drop %d: not resumed (status %s)\n", drop, status_name(baglanti::link_status(link).kind));
      ok = false;
      break;
    }
    resumed_ms.push_back(ms(Clock::now() - t0));
    if (drop % 10 == 0)
      std::printf("drop %d resumed in %.0f ms; files saved %zu, failed %zu; RSS %ld KiB\n", drop, resumed_ms.back(),
                  run.files_checked, run.files_failed, rss_kib());
    std::fflush(stdout);
  }
  // The files in hand finish on the resumed link.
  auto last = run.files_checked;
  eventually([&] { run.tend_files(); return run.files_checked > last + 1; }, 120s);
  long rss_end = rss_kib();
  ok = mirroring_status(*run.mirroring).kind == MirroringStatus::Running && ok;
  std::printf("mirroring after the drops: %s %s\n",
              mirroring_status(*run.mirroring).kind == MirroringStatus::Running ? "running" : "NOT running",
              mirroring_status(*run.mirroring).text.c_str());
  bool released = run.stop();
  std::printf("%zu of %d drops resumed in %.0f s; resumption ms: p50 %.0f  p95 %.0f  max %.0f\n", resumed_ms.size(),
              drops, ms(Clock::now() - started) / 1000, percentile(resumed_ms, 50), percentile(resumed_ms, 95),
              percentile(resumed_ms, 100));
  std::printf("files: %zu saved and compared byte for byte (%zu differ), %zu failed by a drop, %zu queued\n",
              run.files_checked, run.files_bad, run.files_failed, run.files_queued);
  std::printf("RSS %ld KiB after the first picture, %ld KiB after the drops\n", rss_start, rss_end);
  ok = report_stream(run.board_dir.path()) && ok;
  std::printf("link released after close: %s\n", released ? "yes" : "NO");
  ok = back_to(before) && released && run.files_bad == 0 && resumed_ms.size() == std::size_t(drops) && ok;
  return ok ? 0 : 1;
}

int silent_run() {
  // Shortened so the run takes seconds: the shape is that of the defaults.
  baglanti::LinkTiming timing;
  timing.keepalive_period = 200ms;
  timing.silence_limit = 2s;
  timing.resume_window = 5s;
  timing.resume_pause = 300ms;
  std::printf("link timing: keep-alive 200 ms, silence limit 2 s, resume window 5 s, resume pause 300 ms\n");
  Run run;
  run.codec.install();
  Baseline before{threads(), descriptors()};
  if (!run.start(timing, false)) return 1;
  auto& link = *run.live.link;
  auto& board = *run.live.board;
  bool ok = true;

  // 1. The live link falls silent while the board still answers a resumption.
  auto t0 = Clock::now();
  board.live().set_silent(true);
  ok = eventually([&] { return link.reconnect_count.load() >= 1; }, 60s);
  double cut_and_resumed = ms(Clock::now() - t0);
  board.live().set_silent(false);
  auto video = video_bytes(run.board_dir.path());
  ok = ok && eventually([&] { return connected(link) && video_bytes(run.board_dir.path()) > video; }, 60s);
  std::printf("silent live link: cut and resumed after %.0f ms (limit 2000 ms), mirroring goes on: %s\n",
              cut_and_resumed, ok ? "yes" : "NO");

  // 2. The board falls wholly silent: the link says nothing and a resumption
  // gets a connection but no answer to its hello.
  board.live().hold_resumes(true);
  board.live().set_silent(true);
  t0 = Clock::now();
  bool lost = eventually([&] { return baglanti::link_status(link).kind == baglanti::LinkStatus::Lost; }, 120s);
  double to_lost = ms(Clock::now() - t0);
  std::printf("wholly silent board: status %s after %.0f ms (\"%s\"), resumptions held by the board: %d\n",
              status_name(baglanti::link_status(link).kind), to_lost, baglanti::link_status(link).text.c_str(),
              board.live().resumes_held());
  bool ended = eventually([&] {
    auto kind = mirroring_status(*run.mirroring).kind;
    return kind == MirroringStatus::Stopped || kind == MirroringStatus::Failed;
  }, 30s);
  std::printf("mirroring after the loss: %s \"%s\"\n", ended ? "ended" : "STILL RUNNING",
              mirroring_status(*run.mirroring).text.c_str());
  board.live().hold_resumes(false);
  board.live().set_silent(false);
  bool released = run.stop();
  std::printf("link released after close: %s\n", released ? "yes" : "NO");
  ok = report_stream(run.board_dir.path()) && ok;
  ok = back_to(before) && released && lost && ok;
  return ok ? 0 : 1;
}

// The first line of `file` that holds `text`, once there is one.
std::optional<std::string> line_with(const std::filesystem::path& file, const std::string& text) {
  std::optional<std::string> found;
  eventually([&] {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line))
      if (line.find(text) != std::string::npos) return (found = line).has_value();
    return false;
  }, 60s);
  return found;
}

// tahta-sim as `make run` starts it, paired with its code; the link to it.
std::shared_ptr<baglanti::BoardLink> connect_to_program(const std::filesystem::path& output) {
  auto listening = line_with(output, "dinleniyor");
  auto at = listening ? listening->find("127.0.0.1:") : std::string::npos;
  if (at == std::string::npos) {
    std::printf("tahta-sim did not start: %s\n", testing_support::read_file(output).c_str());
    return nullptr;
  }
  auto address = secure::SocketAddress::ipv4({127, 0, 0, 1}, static_cast<std::uint16_t>(std::atoi(listening->c_str() + at + 10)));
  auto pending = baglanti::request_pairing(address, "PC");
  if (!pending) {
    std::printf("no code from tahta-sim: %s\n", baglanti::connect_error_text(pending.error()).c_str());
    return nullptr;
  }
  auto paired = baglanti::pair_with_code(*pending, "123456", std::nullopt, "Öğretmen");
  if (!paired) {
    std::printf("no pairing with tahta-sim: %s\n", baglanti::connect_error_text(paired.error()).c_str());
    return nullptr;
  }
  return baglanti::start_board_link(std::move(*paired), {});
}

int minutes_run(int minutes) {
  testing_support::ServedCodec codec;
  codec.install();
  testing_support::TempDir board_dir, output_dir;
  Baseline before{threads(), descriptors()};
  auto sound = testing_support::PulseServer::start({});
  if (!sound) {
    std::printf("no sound server: %s\n", sound.error().c_str());
    return 1;
  }
  auto tone = testing_support::TonePlayer::start(440, 660, 48000);
  if (!tone) {
    std::printf("no tone: %s\n", tone.error().c_str());
    return 1;
  }
  const auto output = output_dir.path() / "tahta-sim.txt";
  auto program = std::make_unique<testing_support::ChildProgram>(
      testing_support::built_program("tahta-sim"),
      std::vector<std::string>{"--port", "0", "--discovery-port", "0", "--state-dir", board_dir.path().string()},
      std::map<std::string, std::optional<std::string>>{}, output);
  const std::string board_pid = std::to_string(program->pid());
  auto link = connect_to_program(output);
  if (!link) return 1;
  std::optional<MirroringHandle> mirroring(testing_support::mirror_moving_screen(link, codec, 1920, 1080));
  auto capture = ses::start_audio_capture(link);
  if (!capture) {
    std::printf("no sound capture: %s\n", capture.error().c_str());
    return 1;
  }
  std::optional<ses::AudioCapture> audio(std::move(*capture));
  if (!eventually([&] { return video_bytes(board_dir.path()) > 0; }, 60s)) {
    std::printf("no picture reached the board: %s\n", mirroring_status(*mirroring).text.c_str());
    return 1;
  }
  std::printf("1920x1080 mirrored with sound to tahta-sim (pid %s)\n", board_pid.c_str());

  auto sound_bytes = [&] {
    std::error_code ignored;
    auto size = std::filesystem::file_size(board_dir.path() / sim::SOUND_FILE_NAME, ignored);
    return ignored ? 0 : size;
  };
  auto started = Clock::now();
  auto end = started + std::chrono::minutes(minutes);
  std::vector<long> rss, board_rss;
  for (auto next = started; next <= end; next += 30s) {
    std::this_thread::sleep_until(next);
    rss.push_back(rss_kib());
    board_rss.push_back(rss_kib(board_pid));
    std::printf("%6.1f min  tahta-sim RSS %ld KiB  PC RSS %ld KiB  stream %llu bytes  sound %llu bytes  threads %zu  fds %zu\n",
                ms(Clock::now() - started) / 60000, board_rss.back(), rss.back(),
                static_cast<unsigned long long>(video_bytes(board_dir.path())),
                static_cast<unsigned long long>(sound_bytes()), threads(), descriptors());
    std::fflush(stdout);
  }
  bool running = mirroring_status(*mirroring).kind == MirroringStatus::Running && program->running();
  audio.reset();
  mirroring.reset();
  baglanti::close_link(*link);
  std::weak_ptr<baglanti::BoardLink> watch = link;
  link.reset();
  bool released = eventually([&] { return watch.expired(); }, 120s);
  program.reset();
  tone->reset();
  std::printf("%d minutes of 1920x1080 mirroring with sound: tahta-sim RSS %ld KiB at start, %ld KiB in the middle, "
              "%ld KiB at the end (goal: under 50 MB); PC RSS %ld, %ld, %ld KiB; %s\n",
              minutes, board_rss.front(), board_rss[board_rss.size() / 2], board_rss.back(), rss.front(),
              rss[rss.size() / 2], rss.back(), running ? "still running" : "NOT running");
  std::printf("link released after close: %s\n", released ? "yes" : "NO");
  bool ok = report_stream(board_dir.path());
  sound->reset();
  // The scaler's pool for large pictures stays for the process, named after
  // the mirroring thread that made it (which itself has been joined).
  before.threads += threads_named("yansitma");
  ok = back_to(before) && released && running && ok;
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  logging::install({logging::Filter::parse("info"), false, 2});
  // A count that is no number or below 1 becomes 1. Without a count the option falls through to
  // the usage line.
  if (argc >= 3 && std::strcmp(argv[1], "--drops") == 0) return drops_run(std::max(1, std::atoi(argv[2])));
  if (argc >= 2 && std::strcmp(argv[1], "--silent") == 0) return silent_run();
  if (argc >= 3 && std::strcmp(argv[1], "--minutes") == 0) return minutes_run(std::max(1, std::atoi(argv[2])));
  std::printf("usage: soak_bench --drops N | --silent | --minutes N\n");
  // 2 tells a wrong call apart from a failed run, which returns 1, and a passed one, which returns
  // 0.
  return 2;
}
