// Sending files to the connected board: a queue per connection, a worker
// thread that sends one file at a time over the live link, and a shared list
// of transfers that the window draws.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "baglanti/link.h"
#include "channel.h"
#include "repaint.h"

namespace dosya {

struct TransferStatus {
  enum Kind { Queued, Sending, Done, Failed };
  Kind kind = Queued;
  std::string text;  // why it failed; empty otherwise
  friend bool operator==(const TransferStatus&, const TransferStatus&) = default;
};

struct FileTransfer {
  std::string name;  // the path's last component
  TransferStatus status;
  std::uint64_t total = 0;  // size when queued; 0 when it could not be read
  std::uint64_t sent = 0;
};

struct FileJob {
  std::uint64_t index = 0;  // of its entry in the transfer list
  std::filesystem::path path;
};

struct TransferList {
  std::mutex lock;
  std::vector<FileTransfer> entries;  // under lock; entries are never removed
};

// How long the board may take to answer. The program uses the defaults.
struct FileTiming {
  std::chrono::steady_clock::duration accept_wait = std::chrono::seconds(15);
  std::chrono::steady_clock::duration saved_wait = std::chrono::seconds(60);
};

// The file queue of one connection. Dropping it closes the job channel: the
// worker finishes the transfer in hand, takes every job still queued, then ends.
struct FileSender {
  Sender<FileJob> jobs;
  std::shared_ptr<TransferList> transfers;
};

// Starts "dosya-gonder" over `link`.
FileSender start_file_sender(std::shared_ptr<baglanti::BoardLink> link, RepaintCallback repaint,
                             FileTiming timing = {});
// Queues a file (UI thread); it shows at once as Queued.
void enqueue_file(FileSender& sender, const std::filesystem::path& path);
// A copy of the list, for drawing.
std::vector<FileTransfer> transfers_snapshot(const FileSender& sender);

std::string file_rejection_text(std::uint8_t reason);

// The name a file is announced to the board under, made from the path's last
// component (raw bytes) so that a Windows file system can hold it: the
// characters it forbids and control characters become "_", direction
// controls are dropped, trailing dots and spaces go, a device name (CON,
// COM1, …, with any extension) gets a "_" in front, each byte that is not
// UTF-8 becomes "%XX", and the name is cut to 255 UTF-16 units keeping its
// extension. Nothing left gives BOARD_DEFAULT_FILE_NAME.
inline constexpr const char* BOARD_DEFAULT_FILE_NAME = "dosya";
inline constexpr std::size_t BOARD_FILE_NAME_UNITS = 255;
std::string board_file_name(std::string_view last_component);

}  // namespace dosya
