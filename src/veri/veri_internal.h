// Inside the stored-data module: the strict JSON reader, the exact writer and
// the record readers, for the module's own files and its tests.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "veri/veri.h"

namespace veri {

inline constexpr int MAX_NESTING = 127;
inline constexpr std::string_view LOG_TARGET = "zerlavo_vedovizi::veri";
// Far above any real file: a larger one is taken as unreadable.
inline constexpr std::size_t MAX_DATA_FILE_BYTES = std::size_t{64} << 20;
inline constexpr std::size_t MAX_KEY_FILE_BYTES = std::size_t{16} << 20;
// A save's temporary file of another process that is this old was left by
// a save that never ended; no save takes this long.
inline constexpr std::chrono::minutes STALE_TEMPORARY_AGE{10};

// One parsed JSON value with every object member in file order, repeats
// included, so that the record readers can tell a repeated key.
struct JsonMember;
struct JsonNode {
  enum class Kind { null, boolean, number, string, array, object };
  Kind kind = Kind::null;
  std::size_t offset = 0;  // where the value starts in the text
  bool boolean = false;
  std::string text;  // a string's decoded value, or a number as written
  std::vector<JsonNode> items;
  std::vector<JsonMember> members;
};
struct JsonMember {
  std::string key;
  JsonNode value;
};

// The whole text as one JSON value under the strict rules: whitespace only
// SP, TAB, LF, CR; valid UTF-8; no lone surrogate; at most MAX_NESTING open
// arrays and objects; nothing but whitespace after the value.
std::expected<JsonNode, ReadError> parse_json(std::string_view text);

// The value a kept key holds: a later repeat of a key wins. Fails only for a
// number too large for a double.
std::expected<nlohmann::json, ReadError> kept_value(const JsonNode& node);

// "line L, column C" of a byte offset.
std::string position_text(std::string_view text, std::size_t offset);

// Writer pieces. A `Block` is one object or array at nesting `depth`: each
// entry starts with `entry` (or `key` in an object), then `close` ends it.
class Block {
 public:
  Block(std::string& out, int depth, char open);
  void entry();
  void key(std::string_view key);
  void close();

 private:
  std::string& out_;
  int depth_;
  char close_;
  bool empty_ = true;
};
void write_string(std::string& out, std::string_view text);
// A kept number by the writer's rules: integers plain, doubles shortest.
void write_number(std::string& out, const nlohmann::json& number);
std::string format_double(double value);
void write_kept_value(std::string& out, const nlohmann::json& value, int depth);

// Record readers. `text` is only for the position in messages.
enum class DataField { surum, cihaz, vedovizi, tahtalar, oturumlar, ayarlar };
enum class DeviceField { id, tur, ad };
enum class BoardField { id, ad, adresler, port, wifi, sifre, son };
enum class SessionField { k, c, t, a, b, s };
enum class SettingsField { sayac_sn, ses, kontrol };
std::optional<DataField> identify_data_field(std::string_view key);
std::optional<DeviceField> identify_device_field(std::string_view key);
std::optional<BoardField> identify_board_field(std::string_view key);
std::optional<SessionField> identify_session_field(std::string_view key);
std::optional<SettingsField> identify_settings_field(std::string_view key);

struct Reader {
  std::string_view text;
  ReadError fail(const JsonNode& at, std::string_view what) const;
};
std::expected<Data, ReadError> parse_data(const Reader& r, const JsonNode& node);
std::expected<Device, ReadError> parse_device(const Reader& r, const JsonNode& node);
std::expected<Teacher, ReadError> parse_teacher(const Reader& r, const JsonNode& node);
std::expected<Board, ReadError> parse_board(const Reader& r, const JsonNode& node);
std::expected<Session, ReadError> parse_session(const Reader& r, const JsonNode& node);
std::expected<Settings, ReadError> parse_settings(const Reader& r, const JsonNode& node);
std::expected<std::vector<Board>, ReadError> parse_board_list(const Reader& r, const JsonNode& node);
std::expected<std::vector<Session>, ReadError> parse_session_list(const Reader& r, const JsonNode& node);
std::expected<std::vector<std::string>, ReadError> parse_address_list(const Reader& r, const JsonNode& node);

std::expected<std::vector<Key>, ReadError> parse_key_array(const Reader& r, const JsonNode& node);
std::expected<Key, ReadError> parse_key(const Reader& r, const JsonNode& node);
// The compact text of the list: no whitespace, object form.
std::string format_key_list(const std::vector<Key>& keys);

// The temporary file a save of this process writes before the rename:
// "<stem>.<process id>.yaziliyor" beside `target`, so that two processes
// saving at once never write, remove or publish each other's.
std::filesystem::path temporary_sibling(const std::filesystem::path& target);
// Removes the temporary files beside `target` that saves of other
// processes (or of older versions, "<stem>.yaziliyor") left behind at least
// STALE_TEMPORARY_AGE ago.
void remove_stale_temporaries(const std::filesystem::path& target);

// The file (or a folder on its path) does not exist: nothing is stored yet.
bool path_not_found(std::error_code error);

// The user's notice of a save that failed; {} is the reason.
inline constexpr std::string_view SAVE_FAILED_NOTICE = "Değişiklikler kaydedilemedi: {}";

// Hands the user a ready text (`take_stored_notices`); a text already
// waiting is not added twice.
void post_notice(std::string text);

// What the user is told of an unreadable file: when it has been set aside
// ({} is its new name), and when it cannot be. Empty: nothing.
struct UnreadableNotices {
  std::string set_aside;
  std::string blocked;
};

// A stored file that exists but could not be used is never overwritten
// unseen. `mark_unreadable` notes it; before the next write of that target,
// `clear_for_write` moves it aside to "<stem>.bozuk-<UTC time>[-N]<ext>"
// (once) and says whether the write may go ahead. A target whose move
// failed stays blocked for the rest of the run (warned once).
void mark_unreadable(const std::filesystem::path& target, UnreadableNotices notices = {});
bool clear_for_write(const std::filesystem::path& target);
// Forgets every mark and every notice not taken; for tests that play
// several runs in one process.
void forget_unreadable_marks();

}  // namespace veri
