#include "dosya.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <span>
#include <vector>

#include "dosya_internal.h"
#include "named_thread.h"
#include "unique_fd.h"
#include "secure/messages.h"
#include "text.h"

namespace dosya {
namespace {

constexpr std::string_view kTarget = "zerlavo_vedovizi::dosya";
// The most file bytes in one data message; with the 4-byte transfer id in front, a full message is
// 65540 bytes.
constexpr std::size_t kChunk = 65536;
constexpr const char* kLinkGone = "Bağlantı koptu.";
constexpr const char* kNoAnswer = "Tahta yanıt vermedi.";
constexpr const char* kNotSaved = "Tahta dosyayı kaydettiğini bildirmedi.";

// File names on this platform are raw bytes that need not be valid UTF-8, hence the lenient
// decoding.
std::string name_of(const std::filesystem::path& path) { return text::decode_utf8_lenient(path.filename().native()); }

// The common causes in Turkish, as the user reads them; the system's own
// text for the rest.
std::string errno_text(int code = errno) {
  // The default argument reads errno at the moment of the call, so call this directly after the
  // failed system call, before another one can overwrite the value.
  switch (code) {
    case ENOENT: return "dosya bulunamadı";
    case EACCES:
    case EPERM: return "dosyayı okuma izni yok";
    case ELOOP: return "dosya bağlantısı çözülemedi";
    case ENAMETOOLONG: return "dosyanın adı çok uzun";
    case ENOTDIR: return "dosyanın yolu geçersiz";
    case EIO: return "disk okunamadı";
    case EMFILE:
    case ENFILE: return "çok fazla dosya açık";
    case ENOMEM: return "bellek yetmedi";
    case ENXIO:
    case ENODEV: return "aygıt yok";
    case ETXTBSY:
    case EBUSY: return "dosya başka bir programca kullanılıyor";
    default: return std::strerror(code);
  }
}

// A named pipe, a device or a socket has no content to send: refused before
// anything of it is opened.
constexpr const char* kNotAFile = "Bu bir dosya değil (aygıt ya da adlandırılmış boru); gönderilemez.";

// An index beyond the list is ignored. The lock covers just the assignment, so callers repaint
// after this returns.
void set_status(TransferList& transfers, std::uint64_t index, TransferStatus status) {
  std::lock_guard guard(transfers.lock);
  if (index < transfers.entries.size()) transfers.entries[index].status = std::move(status);
}

void call(const RepaintCallback& repaint) {
  if (repaint) repaint();
}

// One character of a board file name: its UTF-8 text and its UTF-16 length.
struct NameChar {
  std::string text;
  std::size_t units = 1;
};

char32_t code_point(std::string_view sequence) {
  auto byte = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(sequence[i])); };
  switch (sequence.size()) {
    case 1: return byte(0);
    case 2: return (byte(0) & 0x1f) << 6 | (byte(1) & 0x3f);
    case 3: return (byte(0) & 0x0f) << 12 | (byte(1) & 0x3f) << 6 | (byte(2) & 0x3f);
    default: return (byte(0) & 0x07) << 18 | (byte(1) & 0x3f) << 12 | (byte(2) & 0x3f) << 6 | (byte(3) & 0x3f);
  }
}

// Characters a Windows file name cannot hold, control characters among them.
bool forbidden_on_windows(char32_t c) {
  return c < 0x20 || (c >= 0x7f && c <= 0x9f) || (c < 0x80 && std::strchr("\\/:*?\"<>|", static_cast<int>(c)));
}

// Invisible marks that reorder what follows, so "resim\u202Egpj.exe" shows as "resimexe.jpg".
bool direction_control(char32_t c) { return (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069); }

bool trailing_trimmed(const std::vector<NameChar>& name) {
  return !name.empty() && (name.back().text == "." || name.back().text == " ");
}

void trim_trailing_dots_and_spaces(std::vector<NameChar>& name) {
  while (trailing_trimmed(name)) name.pop_back();
}

// Device names Windows keeps for itself, whatever the extension after them.
bool device_name(const std::vector<NameChar>& name) {
  std::string stem;
  for (const auto& c : name) {
    if (c.text == ".") break;
    stem += c.text;
  }
  while (stem.ends_with(' ')) stem.pop_back();
  for (char& c : stem)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return true;
  if (stem.size() < 4 || !(stem.starts_with("COM") || stem.starts_with("LPT"))) return false;
  std::string_view number = std::string_view(stem).substr(3);
  return (number.size() == 1 && number[0] >= '0' && number[0] <= '9') || number == "\u00b9" || number == "\u00b2" ||
         number == "\u00b3";
}

std::size_t units_of(std::span<const NameChar> chars) {
  std::size_t units = 0;
  for (const auto& c : chars) units += c.units;
  return units;
}

// The first characters of `chars` that fit in `units`; a pair of UTF-16
// units is never split.
std::size_t fitting(std::span<const NameChar> chars, std::size_t units) {
  std::size_t count = 0;
  for (const auto& c : chars) {
    if (c.units > units) break;
    units -= c.units;
    ++count;
  }
  return count;
}

}  // namespace

std::string board_file_name(std::string_view last_component) {
  std::vector<NameChar> name;
  while (!last_component.empty()) {
    std::size_t length = text::utf8_sequence_length(last_component);
    if (length == 0) {
      // Each stray byte keeps its value, so two such names stay apart.
      name.push_back({fmt::format("%{:02X}", static_cast<unsigned char>(last_component[0])), 3});
      last_component.remove_prefix(1);
      continue;
    }
    std::string_view sequence = last_component.substr(0, length);
    last_component.remove_prefix(length);
    char32_t c = code_point(sequence);
    if (direction_control(c)) continue;
    if (forbidden_on_windows(c)) {
      name.push_back({"_", 1});
    } else {
      name.push_back({std::string(sequence), c >= 0x10000 ? 2u : 1u});
    }
  }
  trim_trailing_dots_and_spaces(name);
  if (device_name(name)) name.insert(name.begin(), NameChar{"_", 1});

  if (units_of(name) > BOARD_FILE_NAME_UNITS) {
    // The extension stays when the name keeps at least one character before it.
    std::size_t dot = name.size();
    for (std::size_t i = name.size(); i-- > 1;)
      if (name[i].text == ".") {
        dot = i;
        break;
      }
    std::span<const NameChar> extension = std::span(name).subspan(dot);
    std::size_t extension_units = units_of(extension);
    if (dot < name.size() && extension_units < BOARD_FILE_NAME_UNITS) {
      std::size_t stem = fitting(std::span(name).first(dot), BOARD_FILE_NAME_UNITS - extension_units);
      if (stem > 0) {
        name.erase(name.begin() + static_cast<std::ptrdiff_t>(stem), name.begin() + static_cast<std::ptrdiff_t>(dot));
      } else {
        name.resize(fitting(name, BOARD_FILE_NAME_UNITS));
      }
    } else {
      name.resize(fitting(name, BOARD_FILE_NAME_UNITS));
    }
    trim_trailing_dots_and_spaces(name);
  }

  std::string out;
  for (const auto& c : name) out += c.text;
  return out.empty() ? BOARD_DEFAULT_FILE_NAME : out;
}

// The reason byte comes from the board; values other than 1 to 3 get the general text.
std::string file_rejection_text(std::uint8_t reason) {
  switch (reason) {
    case 1:
      return "Dosya çok büyük (en çok 250 MB).";
    case 2:
      return "Bu tür dosya tahtaya gönderilemez (program dosyaları).";
    case 3:
      return "Tahtaya yazılamadı (disk dolu olabilir).";
    default:
      return "Tahta dosyayı kabul etmedi.";
  }
}

// The worker and the returned sender share the list through a shared_ptr, so the worker can go on
// writing states after the sender has been dropped.
FileSender start_file_sender(std::shared_ptr<baglanti::BoardLink> link, RepaintCallback repaint, FileTiming timing) {
  auto [jobs, job_receiver] = make_channel<FileJob>();
  FileSender sender{std::move(jobs), std::make_shared<TransferList>()};
  start_named_thread("dosya-gonder", kTarget,
                     [jobs = std::move(job_receiver), transfers = sender.transfers, link = std::move(link),
                      repaint = std::move(repaint), timing]() mutable {
                       file_sender_loop(std::move(jobs), std::move(transfers), std::move(link), std::move(repaint),
                                        timing);
                     });
  return sender;
}

void enqueue_file(FileSender& sender, const std::filesystem::path& path) {
  std::error_code ignored;
  // This size is for display. If it cannot be read the entry shows 0 and the job is queued anyway;
  // send_file then meets the real error and puts it in the list.
  std::uintmax_t size = std::filesystem::file_size(path, ignored);
  FileTransfer entry{name_of(path), {}, ignored ? 0 : static_cast<std::uint64_t>(size), 0};
  // The job goes on the channel under the list lock, so list order and job order agree.
  std::lock_guard guard(sender.transfers->lock);
  sender.transfers->entries.push_back(std::move(entry));
  // With two entries already listed, the new one is third and its job carries index 2. Because
  // entries are never removed, the index stays right until the job runs.
  sender.jobs.send(FileJob{sender.transfers->entries.size() - 1, path});
}

std::vector<FileTransfer> transfers_snapshot(const FileSender& sender) {
  std::lock_guard guard(sender.transfers->lock);
  return sender.transfers->entries;
}

// The inner block releases the lock before the repaint: a callback that took a snapshot while the
// lock was held would block on the same mutex.
void report_progress(TransferList& transfers, std::uint64_t index, std::uint64_t sent, const RepaintCallback& repaint) {
  {
    std::lock_guard guard(transfers.lock);
    if (index < transfers.entries.size()) transfers.entries[index].sent = sent;
  }
  call(repaint);
}

void file_sender_loop(Receiver<FileJob> jobs, std::shared_ptr<TransferList> transfers,
                      std::shared_ptr<baglanti::BoardLink> link, RepaintCallback repaint, FileTiming timing) {
  // One reply channel serves all transfers of this worker, so replies to an earlier file can still
  // be waiting when the next begins.
  auto replies = baglanti::open_file_reply_channel(*link);
  std::uint32_t id = 1;
  while (auto job = jobs.recv()) {
    set_status(*transfers, job->index, {TransferStatus::Sending, {}});
    call(repaint);
    auto sent = send_file(
        *link, replies, id, job->path,
        [&](std::uint64_t bytes) { report_progress(*transfers, job->index, bytes, repaint); }, timing);
    // A failure ends just this transfer: its text goes into the list and the loop moves on to the
    // next job with the next id.
    set_status(*transfers, job->index,
               sent ? TransferStatus{TransferStatus::Done, {}} : TransferStatus{TransferStatus::Failed, sent.error()});
    call(repaint);
    ++id;
  }
}

std::expected<void, std::string> send_file(baglanti::BoardLink& link, Receiver<baglanti::FileReply>& replies,
                                           std::uint32_t transfer_id, const std::filesystem::path& path,
                                           const std::function<void(std::uint64_t sent)>& progress,
                                           const FileTiming& timing) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::unexpected(fmt::format("Dosya açılamadı: {}", errno_text()));
  if (S_ISDIR(info.st_mode)) return std::unexpected("Klasör gönderilemez.");
  if (!S_ISREG(info.st_mode)) return std::unexpected(kNotAFile);
  // Non-blocking, so a named pipe put in the file's place meanwhile cannot
  // hold the worker (and every file queued after it) in open or read.
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (file.get() < 0) return std::unexpected(fmt::format("Dosya açılamadı: {}", errno_text()));
  if (::fstat(file.get(), &info) != 0) return std::unexpected(errno_text());
  if (S_ISDIR(info.st_mode)) return std::unexpected("Klasör gönderilemez.");
  if (!S_ISREG(info.st_mode)) return std::unexpected(kNotAFile);
  // The board may rely on a name its own file system can hold; the list
  // keeps the name as the teacher knows it.
  std::string name = board_file_name(path.filename().native());

  // Replies that came after an earlier transfer gave up.
  while (replies.try_recv()) {
  }

  secure::Bytes begin;
  secure::put_u32(begin, transfer_id);
  secure::put_u64(begin, static_cast<std::uint64_t>(info.st_size));
  secure::put_u16(begin, static_cast<std::uint16_t>(name.size()));
  begin.insert(begin.end(), name.begin(), name.end());
  if (!baglanti::send_message(link, secure::MSG_FILE_BEGIN, begin)) return std::unexpected(kLinkGone);

  std::optional<baglanti::FileReply> reply;
  if (replies.recv_for(timing.accept_wait, reply) != Receiver<baglanti::FileReply>::Wait::value)
    return std::unexpected(kNoAnswer);
  if (reply->kind == secure::MSG_FILE_REJECTED) return std::unexpected(file_rejection_text(reply->reason));
  if (reply->kind != secure::MSG_FILE_ACCEPTED || reply->transfer_id != transfer_id) return std::unexpected(kNoAnswer);

  // One buffer for the whole file: the transfer id, then the chunk read in place.
  secure::Bytes chunk(4 + kChunk);
  std::memcpy(chunk.data(), begin.data(), 4);
  std::uint64_t sent = 0;
  for (;;) {
    ssize_t got = ::read(file.get(), chunk.data() + 4, kChunk);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(fmt::format("Dosya okunamadı: {}", errno_text()));
    }
    if (got == 0) break;
    if (!baglanti::send_message(link, secure::MSG_FILE_DATA,
                                std::span(chunk.data(), 4 + static_cast<std::size_t>(got))))
      return std::unexpected(kLinkGone);
    sent += static_cast<std::uint64_t>(got);
    if (progress) progress(sent);
    if (auto late = replies.try_recv(); late && late->kind == secure::MSG_FILE_REJECTED)
      return std::unexpected(file_rejection_text(late->reason));
  }

  if (!baglanti::send_message(link, secure::MSG_FILE_END, std::span(begin.data(), 4)))
    return std::unexpected(kLinkGone);
  // A saved report of another transfer (one that gave up waiting earlier)
  // says nothing about this file: it is passed over within the same wait.
  auto deadline = std::chrono::steady_clock::now() + timing.saved_wait;
  for (;;) {
    reply.reset();
    auto left = std::max(deadline - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration::zero());
    if (replies.recv_for(left, reply) != Receiver<baglanti::FileReply>::Wait::value) return std::unexpected(kNotSaved);
    if (reply->kind == secure::MSG_FILE_SAVED && reply->transfer_id != transfer_id) continue;
    if (reply->kind == secure::MSG_FILE_SAVED) return {};
    if (reply->kind == secure::MSG_FILE_REJECTED) return std::unexpected(file_rejection_text(reply->reason));
    return std::unexpected(kNotSaved);
  }
}

}  // namespace dosya
