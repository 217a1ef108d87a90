// Where the data file lives, how it is loaded, repaired and replaced, and the
// list operations on boards and usage records.
#include <chrono>
#include <map>
#include <mutex>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "kesif.h"
#include "log.h"
#include "platform/durable_file.h"
#include "platform/env.h"
#include "platform/folders.h"
#include "random.h"
#include "temporary_files.h"
#include "text.h"
#include "veri/veri_internal.h"

namespace veri {
namespace {

// A pending file is to be moved aside before the next write; a blocked one could not be moved and
// is not written over while the mark stands.
enum class Mark { pending, blocked };

struct Marked {
  Mark mark = Mark::pending;
  UnreadableNotices notices;
};

struct Marks {
  std::mutex mutex;
  std::map<std::filesystem::path, Marked> by_target;
  std::vector<std::string> notices;  // not yet taken, each text once
};

Marks& marks() {
  static Marks* m = new Marks;  // left alive on purpose: used until the process ends
  return *m;
}

// 16 random bytes become 32 hex digits, the length load_data demands of a device identifier.
std::string new_identifier() {
  std::uint8_t bytes[16];
  random_bytes(bytes);
  return hex_encode(bytes);
}

// Host names that are not valid UTF-8 are passed over, as the name ends up in the JSON file.
std::string default_device_name() {
  if (auto name = platform::env_text("COMPUTERNAME")) return *name;
  if (auto host = platform::host_name(); host && text::is_valid_utf8(*host)) return *host;
  return "Bilgisayar";
}

// Moves `target` to a free sibling named for its unreadable state.
std::expected<std::filesystem::path, std::error_code> move_aside(const std::filesystem::path& target) {
  auto stamp = fmt::format("{:%Y%m%dT%H%M%SZ}", std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()));
  std::string stem = target.stem().string(), ext = target.extension().string();
  std::error_code error;
  // Tries veri.bozuk-STAMP.json, then the same with -2 after the stamp, up to -100. Only a taken
  // name leads to another try; other errors end the loop.
  for (int n = 1; n <= 100; ++n) {
    std::string suffix = n == 1 ? "" : fmt::format("-{}", n);
    auto aside = target.parent_path() / fmt::format("{}.bozuk-{}{}{}", stem, stamp, suffix, ext);
    // Refusing to replace keeps a copy set aside earlier in the same second.
    error = platform::rename_no_replace(target, aside);
    if (!error) return aside;
    if (error != std::errc::file_exists) break;
  }
  return std::unexpected(error);
}

// The caller holds the lock.
void post_locked(Marks& m, std::string text) {
  if (!text.empty() && std::ranges::find(m.notices, text) == m.notices.end()) m.notices.push_back(std::move(text));
}

}  // namespace

void post_notice(std::string text) {
  std::lock_guard lock(marks().mutex);
  post_locked(marks(), std::move(text));
}

std::filesystem::path temporary_sibling(const std::filesystem::path& target) {
  return temporary_files::process_sibling(target, "yaziliyor");
}

void remove_stale_temporaries(const std::filesystem::path& target) {
  temporary_files::remove_stale_siblings(target, "yaziliyor", STALE_TEMPORARY_AGE);
}

bool path_not_found(std::error_code error) {
  return error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory;
}

void mark_unreadable(const std::filesystem::path& target, UnreadableNotices notices) {
  std::lock_guard lock(marks().mutex);
  marks().by_target.try_emplace(target, Marked{Mark::pending, std::move(notices)});
}

bool clear_for_write(const std::filesystem::path& target) {
  std::lock_guard lock(marks().mutex);
  auto& by_target = marks().by_target;
  auto found = by_target.find(target);
  if (found == by_target.end()) return true;
  if (found->second.mark == Mark::blocked) return false;
  auto aside = move_aside(target);
  const UnreadableNotices& notices = found->second.notices;
  if (aside) {
    logging::warn(LOG_TARGET, "Okunamayan {} dosyası {} adıyla kenara alındı", target.filename().string(),
                  aside->filename().string());
    if (!notices.set_aside.empty())
      post_locked(marks(), fmt::format(fmt::runtime(notices.set_aside), aside->filename().string()));
  } else if (path_not_found(aside.error())) {
    // Gone meanwhile: nothing left to keep.
  } else {
    logging::warn(LOG_TARGET, "Okunamayan {} dosyası kenara alınamadı ({}); bu çalışmada üzerine yazılmayacak",
                  target.filename().string(), platform::error_text(aside.error()));
    post_locked(marks(), notices.blocked);
    found->second.mark = Mark::blocked;
    return false;
  }
  by_target.erase(found);
  return true;
}

void forget_unreadable_marks() {
  std::lock_guard lock(marks().mutex);
  marks().by_target.clear();
  marks().notices.clear();
}

// Forgets a mark once the file reads well again.
static void mark_readable(const std::filesystem::path& target) {
  std::lock_guard lock(marks().mutex);
  marks().by_target.erase(target);
}

}  // namespace veri

std::vector<std::string> take_stored_notices() {
  std::lock_guard lock(veri::marks().mutex);
  return std::exchange(veri::marks().notices, {});
}

std::optional<std::filesystem::path> locate_data_dir() {
  auto roaming = platform::roaming_app_data_dir();
  if (!roaming) return std::nullopt;
  return *roaming / "Velmira" / "Vedovizi";
}

std::error_code write_atomically(const std::filesystem::path& target, std::string_view bytes) {
  // A link (a dotfiles set-up) stays a link: what it leads to is replaced.
  auto destination = platform::link_destination(target);
  if (!destination) return destination.error();
  if (destination->has_parent_path()) {
    if (auto error = platform::create_private_dirs(destination->parent_path())) return error;
  }
  auto temp = veri::temporary_sibling(*destination);
  auto span = std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  if (auto error = platform::write_private_file(temp, span)) return error;
  if (auto error = platform::replace_file(temp, *destination)) return error;
  veri::remove_stale_temporaries(*destination);
  return {};
}

Data load_data() {
  std::optional<Data> stored;
  if (auto dir = locate_data_dir()) {
    auto target = *dir / "veri.json";
    auto bytes = platform::read_whole_file(target, veri::MAX_DATA_FILE_BYTES);
    if (bytes && text::is_valid_utf8(*bytes)) {
      if (auto parsed = parse_data_file(*bytes)) stored = std::move(*parsed);
    }
    // What exists but cannot be used is kept from being overwritten.
    if (stored) {
      veri::mark_readable(target);
    } else if (bytes || !veri::path_not_found(bytes.error())) {
      veri::mark_unreadable(target, {"Kayıtlı bilgiler okunamadı; eski dosya {} adıyla saklandı.",
                                     "Kayıtlı bilgiler okunamadı ve eski dosya kenara alınamadı; bu çalışmadaki "
                                     "değişiklikler kaydedilmeyecek."});
    }
  }

  Data data;
  bool save_needed = true;
  if (stored) {
    data = std::move(*stored);
    save_needed = data.surum != DATA_VERSION;
  }
  data.surum = DATA_VERSION;
  if (data.cihaz.id.size() != 32) {
    data.cihaz.id = veri::new_identifier();
    save_needed = true;
  }
  data.cihaz.tur = "bilgisayar";
  if (data.cihaz.ad.empty()) {
    data.cihaz.ad = veri::default_device_name();
    save_needed = true;
  }
  for (Session& session : data.oturumlar) {
    if (session.k.empty()) {
      session.k = veri::new_identifier();
      save_needed = true;
    }
    if (session.c.empty()) session.c = "bilgisayar";
  }
  if (save_needed) save_data(data);
  return data;
}

void save_data(const Data& data) {
  auto dir = locate_data_dir();
  if (!dir) return;
  auto text = format_data_file(data);
  if (!text) {
    logging::warn(veri::LOG_TARGET, "Veri hazırlanamadı: {}", text.error());
    veri::post_notice(fmt::format(veri::SAVE_FAILED_NOTICE, text.error()));
    return;
  }
  auto target = *dir / "veri.json";
  if (!veri::clear_for_write(target)) return;
  if (auto error = write_atomically(target, *text)) {
    logging::warn(veri::LOG_TARGET, "Veri kaydedilemedi: {}", platform::error_text(error));
    veri::post_notice(fmt::format(veri::SAVE_FAILED_NOTICE, platform::error_text(error)));
  }
}

// Puts the board at the front of the list, replacing any with the same identifier.
void upsert_board(Data& data, Board board) {
  for (const Board& stored : data.tahtalar) {
    if (stored.id != board.id) continue;
    // Unknown keys of the stored board are carried over, but the new board's own value wins where
    // both have one.
    for (const auto& [key, value] : stored.extra) board.extra.try_emplace(key, value);
    break;
  }
  remove_board(data.tahtalar, board.id);
  data.tahtalar.insert(data.tahtalar.begin(), std::move(board));
}

void add_session(Data& data, const std::string& board_id, const std::string& board_name, std::uint64_t start,
                 std::uint64_t duration) {
  // A duration of exactly MIN_SESSION_MS is still recorded.
  if (duration < MIN_SESSION_MS) return;
  data.oturumlar.push_back(Session{veri::new_identifier(), "bilgisayar", board_id, board_name, start, duration, {}});
  // New records go to the end, so the excess is cut from the front: two over the limit removes the
  // first two.
  if (data.oturumlar.size() > MAX_SESSIONS) {
    auto excess = static_cast<std::ptrdiff_t>(data.oturumlar.size() - MAX_SESSIONS);
    data.oturumlar.erase(data.oturumlar.begin(), data.oturumlar.begin() + excess);
  }
}

// Removes every board with this identifier; an unknown one changes nothing.
void remove_board(std::vector<Board>& boards, const std::string& id) {
  std::erase_if(boards, [&](const Board& b) { return b.id == id; });
}

Board clone_board(const Board& board) { return board; }
