// Stored data: the data file "veri.json", its records, and the protected
// pairing-key list "anahtarlar.dat".
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

inline constexpr std::uint32_t DATA_VERSION = 1;
inline constexpr std::uint64_t MIN_SESSION_MS = 30000;
inline constexpr std::size_t MAX_SESSIONS = 1500;
inline constexpr std::size_t MAX_BOARD_ADDRESSES = 4;
inline constexpr std::uint16_t SERVICE_PORT = 47800;
inline constexpr std::uint32_t DEFAULT_TIMER_SECONDS = 60;

// Keys of a stored object that its record does not name, carried through a
// load and a save. Ordered by the key's bytes.
using ExtraKeys = std::map<std::string, nlohmann::json>;

struct Device {
  std::string id;   // 32 lowercase hex digits
  std::string tur;  // "bilgisayar"
  std::string ad;   // the computer's name
  ExtraKeys extra;
  bool operator==(const Device&) const = default;
};

struct Teacher {
  std::string ad;
  ExtraKeys extra;
  bool operator==(const Teacher&) const = default;
};

struct Board {
  std::string id;
  std::string ad;
  std::vector<std::string> adresler;  // newest first
  std::uint16_t port = SERVICE_PORT;
  std::string wifi;
  std::string sifre;  // plain in memory, protected in the file
  std::uint64_t son = 0;  // ms since 1970-01-01 UTC
  ExtraKeys extra;
  // A stored password sealed under a key this user no longer has, kept byte
  // for byte and written back as it was while `sifre` stays empty; a new
  // password from the board replaces it (`set_board_network`).
  std::string unopened_sifre = {};
  bool operator==(const Board&) const = default;
};

// The board's network as it reported it; an unopened stored password goes.
void set_board_network(Board& board, std::string name, std::string password);

struct Session {
  std::string k;  // random id
  std::string c;  // recording device kind
  std::string t;  // board id
  std::string a;  // board name
  std::uint64_t b = 0;  // start, ms since 1970-01-01 UTC
  std::uint64_t s = 0;  // duration, ms
  ExtraKeys extra;
  bool operator==(const Session&) const = default;
};

struct Settings {
  std::uint32_t sayac_sn = DEFAULT_TIMER_SECONDS;
  bool ses = true;
  bool kontrol = true;
  ExtraKeys extra;
  bool operator==(const Settings&) const = default;
};

struct Data {
  std::uint32_t surum = 0;
  Device cihaz;
  Teacher vedovizi;
  std::vector<Board> tahtalar;    // most recently connected first
  std::vector<Session> oturumlar; // oldest first
  Settings ayarlar;
  ExtraKeys extra;
  bool operator==(const Data&) const = default;
};

// One pairing credential, as hex texts.
struct Key {
  std::string tahta;    // board id
  std::string telefon;  // pairing id
  std::string gizli;    // pairing secret
  bool operator==(const Key&) const = default;
};

// Why a stored text could not be read; the message is for tests only.
struct ReadError {
  std::string message;
};

// The data file's text (UTF-8) to `Data`, with board passwords unprotected.
std::expected<Data, ReadError> parse_data_file(std::string_view text);
// The exact bytes of the data file; fails only when a password cannot be protected.
std::expected<std::string, std::string> format_data_file(const Data& data);

std::expected<std::string, std::string> protect_board_password(const std::string& password);
// The password of a stored text: a text that is not in the sealed form is
// the password itself; none for a sealed one that cannot be opened here
// (another user's, or sealed under a key that is gone).
std::optional<std::string> unprotect_board_password(const std::string& stored);

// The per-user data folder, or none when the system cannot tell it.
std::optional<std::filesystem::path> locate_data_dir();
// Replaces `target` through a "yaziliyor" sibling of this process's own so
// that it always holds either its old or its new content, also across a
// power loss and while another process saves. A link at `target` is kept:
// what it leads to is replaced, in that folder.
std::error_code write_atomically(const std::filesystem::path& target, std::string_view bytes);

// Texts for the user about stored files that could not be read or saved
// (each cause once until taken), in the order they came; empty when none.
std::vector<std::string> take_stored_notices();

// Never fails; repairs what a fresh or older file lacks and saves when needed.
Data load_data();
// Failures are logged.
void save_data(const Data& data);

void upsert_board(Data& data, Board board);
void add_session(Data& data, const std::string& board_id, const std::string& board_name, std::uint64_t start,
                 std::uint64_t duration);
void remove_board(std::vector<Board>& boards, const std::string& id);
Board clone_board(const Board& board);

// Never fails: anything unreadable gives the empty list.
std::vector<Key> load_keys();
// Failures are logged; false when the list was not written.
bool save_keys(const std::vector<Key>& keys);
std::expected<std::vector<Key>, ReadError> parse_key_list(std::string_view bytes);
