// Throughput of one 256 MiB file sent to the simulated board over loopback,
// beside a plain TCP copy of the same size on the same machine. The board runs
// in a child process, so the CPU seconds are the PC side's alone.
// Run it inside a private network namespace (scripts/in-netns.sh).
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "baglanti/link.h"
#include "board.h"
#include "dosya.h"
#include "random.h"

namespace {

using Clock = std::chrono::steady_clock;
// This is a whole number of chunks, 268435456 / 65536 = 4096, so loops that step by kChunk end on
// exactly kSize bytes with no short last write.
constexpr std::size_t kSize = 256u * 1024 * 1024;
constexpr std::size_t kChunk = 65536;
constexpr double kMiB = 1024.0 * 1024.0;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Adds user and system time. With RUSAGE_CHILDREN the kernel counts children that have already
// been waited for, which is why file_to_board reads it on both sides of waitpid.
double cpu_seconds(int who) {
  rusage usage{};
  getrusage(who, &usage);
  auto seconds = [](const timeval& tv) { return static_cast<double>(tv.tv_sec) + tv.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Runs `child` in a child process that tells the parent its port over a pipe.
template <typename Child>
std::pair<pid_t, std::uint16_t> spawn(Child child) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) std::exit(1);
  pid_t pid = fork();
  if (pid == 0) {
    close(pipe_fds[0]);
    // The child owns the write end from here and closes it through tell_port. Leaving by _exit
    // keeps it from flushing stdio buffers copied from the parent, which would print earlier lines
    // twice.
    child(pipe_fds[1]);
    _exit(0);
  }
  // The parent has to drop its own copy of the write end. If the child dies before reporting, the
  // read below then gets end of file and the program exits instead of blocking.
  close(pipe_fds[1]);
  std::uint16_t port = 0;
  // Blocks until the child has written its two bytes. The child is listening by then, so the
  // caller can connect at once without retrying.
  if (read(pipe_fds[0], &port, sizeof port) != sizeof port) std::exit(1);
  close(pipe_fds[0]);
  return {pid, port};
}

void tell_port(int fd, std::uint16_t port) {
  if (write(fd, &port, sizeof port) != sizeof port) _exit(1);
  close(fd);
}

// A plain TCP copy: 64 KiB writes, the child reads and drops.
void raw_tcp_copy() {
  auto [pid, port] = spawn([](int report) {
    // Port 0 lets the kernel pick a free port, so runs don't collide; local_port then tells which
    // one it was.
    auto listener = secure::tcp_listen(secure::SocketAddress::ipv4({127, 0, 0, 1}, 0));
    if (!listener) _exit(1);
    tell_port(report, *secure::local_port(*listener));
    int fd = accept(listener->fd(), nullptr, nullptr);
    std::vector<char> buffer(kChunk);
    while (read(fd, buffer.data(), buffer.size()) > 0) {
    }
  });
  auto socket = secure::tcp_connect(secure::SocketAddress::ipv4({127, 0, 0, 1}, port), std::chrono::seconds(3));
  if (!socket) std::exit(1);
  std::vector<std::uint8_t> chunk(kChunk, 0x5a);
  secure::SocketStream stream(std::move(*socket));
  // Both readings start after the connection and the chunk are ready, so setup isn't charged to
  // the copy.
  double cpu = cpu_seconds(RUSAGE_SELF);
  auto start = Clock::now();
  for (std::size_t sent = 0; sent < kSize; sent += kChunk)
    if (!stream.write_all(chunk)) std::exit(1);
  // Gives the child the end of file that ends its read loop; without it waitpid would hang.
  stream.shutdown_both();
  double wall = seconds_since(start);
  waitpid(pid, nullptr, 0);
  std::printf("raw loopback TCP copy:   %7.1f MB/s  (%.2f s, sender CPU %.2f s)\n", kSize / kMiB / wall, wall,
              cpu_seconds(RUSAGE_SELF) - cpu);
}

void file_to_board(const std::filesystem::path& file) {
  // The pairing is filled before the fork, so the child's copy of the memory holds the same id and
  // secret that the PC side connects with.
  sim::IssuedPairing pairing;
  random_bytes(pairing.pairing_id);
  random_bytes(pairing.secret.bytes);
  auto [pid, port] = spawn([&](int report) {
    auto board = sim::Board::start({});
    if (!board) _exit(1);
    (*board)->add_pairing(pairing);
    tell_port(report, (*board)->port());
    for (;;) pause();  // ended by the parent
  });

  auto address = secure::SocketAddress::ipv4({127, 0, 0, 1}, port);
  auto established = baglanti::connect_with_pairing({address}, pairing.pairing_id, pairing.secret, "Öğretmen");
  if (!established) {
    std::fprintf(stderr, "%s\n", baglanti::connect_error_text(established.error()).c_str());
    std::exit(1);
  }
  auto link = baglanti::start_board_link(std::move(*established), {});
  // Connecting and pairing are over here; the figures cover queueing and sending the file.
  double cpu = cpu_seconds(RUSAGE_SELF);
  auto start = Clock::now();
  auto sender = dosya::start_file_sender(link, {});
  dosya::enqueue_file(sender, file);
  dosya::FileTransfer transfer;
  // Entry 0 is the one file queued. Polling each millisecond adds about that much to the wall time
  // at worst, little beside a 256 MiB transfer.
  for (;;) {
    transfer = dosya::transfers_snapshot(sender).at(0);
    if (transfer.status.kind == dosya::TransferStatus::Done || transfer.status.kind == dosya::TransferStatus::Failed)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  double wall = seconds_since(start);
  double used = cpu_seconds(RUSAGE_SELF) - cpu;
  baglanti::close_link(*link);
  // The counter still holds the children of earlier runs. Subtracting it after waitpid leaves this
  // board's CPU over its whole life, start and handshake included.
  double board_cpu = cpu_seconds(RUSAGE_CHILDREN);
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  board_cpu = cpu_seconds(RUSAGE_CHILDREN) - board_cpu;
  if (transfer.status.kind == dosya::TransferStatus::Failed) {
    std::fprintf(stderr, "gönderilemedi: %s\n", transfer.status.text.c_str());
    std::exit(1);
  }
  std::printf("file to the board:       %7.1f MB/s  (%.2f s, PC CPU %.2f s, board CPU %.2f s)\n", kSize / kMiB / wall,
              wall, used, board_cpu);
}

}  // namespace

int main() {
  auto file = std::filesystem::temp_directory_path() / ("dosya-bench-" + std::to_string(getpid()) + ".bin");
  {
    // One random 64 KiB block is written 4096 times. The enclosing scope closes the stream, so the
    // data is flushed before the first transfer opens the file.
    std::vector<char> block(kChunk);
    random_bytes(std::span(reinterpret_cast<std::uint8_t*>(block.data()), block.size()));
    std::ofstream out(file, std::ios::binary);
    for (std::size_t written = 0; written < kSize; written += kChunk) out.write(block.data(), kChunk);
  }
  std::printf("256 MiB, MB = MiB\n");
  // Three runs each: the machine may be shared.
  for (int run = 0; run < 3; ++run) raw_tcp_copy();
  for (int run = 0; run < 3; ++run) file_to_board(file);
  std::filesystem::remove(file);
}
