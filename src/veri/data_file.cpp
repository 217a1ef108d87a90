// The records of "veri.json" and their reader and writer.
#include <charconv>
#include <cstdint>
#include <utility>

#include <fmt/format.h>

#include "kesif.h"
#include "platform/protect.h"
#include "text.h"
#include "veri/veri_internal.h"

namespace veri {
namespace {

using Kind = JsonNode::Kind;

// The result converts to the return type of whichever reader calls it, so every reader can fail in
// one line.
std::unexpected<ReadError> failure(const Reader& r, const JsonNode& at, std::string_view what) {
  return std::unexpected(r.fail(at, what));
}

// The key serves only the error message; the caller has already matched it.
std::expected<std::string, ReadError> read_text(const Reader& r, const JsonNode& node, std::string_view key) {
  if (node.kind != Kind::string) return failure(r, node, fmt::format("\"{}\" bir metin olmalı", key));
  return node.text;
}

// Strict about the kind: 0, 1 or the text "true" fail, as does null.
std::expected<bool, ReadError> read_bool(const Reader& r, const JsonNode& node, std::string_view key) {
  if (node.kind != Kind::boolean) return failure(r, node, fmt::format("\"{}\" true ya da false olmalı", key));
  return node.boolean;
}

// A plain JSON integer from 0 to `max`; fractions, exponents and signs fail.
std::expected<std::uint64_t, ReadError> read_unsigned(const Reader& r, const JsonNode& node, std::string_view key,
                                                      std::uint64_t max) {
  // Wrong kind, bad characters and excess size all give this one message, which names the allowed
  // range.
  auto wrong = [&] { return failure(r, node, fmt::format("\"{}\" 0 ile {} arasında bir tam sayı olmalı", key, max)); };
  const std::string& t = node.text;
  if (node.kind != Kind::number || t.find_first_not_of("0123456789") != std::string::npos) return wrong();
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  // A number too big for 64 bits, such as 18446744073709551616, sets ec here instead of wrapping
  // round; one that fits is then held against the caller's limit.
  if (ec != std::errc() || end != t.data() + t.size() || value > max) return wrong();
  return value;
}

// Walks an object's members: own keys (as `identify` names them) go to
// `own`, each at most once; the rest into `extra`, a later repeat winning.
// Returns the set of own fields seen, one bit each.
template <typename Identify, typename Own>
std::expected<std::uint32_t, ReadError> read_members(const Reader& r, const JsonNode& node, std::string_view what,
                                                     Identify identify, Own own, ExtraKeys& extra) {
  // The description in `what` goes into the message as it is, so callers that want quotes round a
  // key pass them along.
  if (node.kind != Kind::object) return failure(r, node, fmt::format("{} bir nesne olmalı", what));
  std::uint32_t seen = 0;
  for (const JsonMember& member : node.members) {
    if (auto field = identify(member.key)) {
      // The enumerator's value is the bit position, so a field enum used here must keep its values
      // below 32 and distinct.
      std::uint32_t bit = 1u << static_cast<unsigned>(*field);
      // The error points at the second value, the one that would have overwritten the first.
      if (seen & bit) return failure(r, member.value, fmt::format("\"{}\" anahtarı iki kez var", member.key));
      seen |= bit;
      // The first failure ends the walk; fields already stored stay in the half-filled record,
      // which the callers discard.
      if (auto done = own(*field, member.value); !done) return std::unexpected(done.error());
    } else {
      // Unknown keys are kept with their values so that write_extra can put them back at the next
      // save instead of losing them.
      auto value = kept_value(member.value);
      if (!value) return failure(r, member.value, value.error().message);
      extra[member.key] = std::move(*value);
    }
  }
  return seen;
}

// Reads the set returned by read_members, to tell a missing key from one that was present with a
// zero or empty value.
template <typename Field>
bool has(std::uint32_t seen, Field field) {
  return (seen >> static_cast<unsigned>(field)) & 1u;
}

// Assigns a read value to a field, passing a failure on.
template <typename T, typename U>
std::expected<void, ReadError> put(T& field, std::expected<U, ReadError> value) {
  if (!value) return std::unexpected(value.error());
  // The cast may narrow, so the reader must have bounded the value already: the port is read with
  // UINT16_MAX before it lands in its field.
  field = static_cast<T>(std::move(*value));
  return {};
}

// Two digits make one byte, in either letter case: "0aFF" gives 0A FF. Empty text and odd lengths
// give nothing rather than an empty or shortened result.
std::optional<std::vector<std::uint8_t>> hex_decode(std::string_view text) {
  if (text.empty() || text.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> out(text.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    auto [end, ec] = std::from_chars(text.data() + 2 * i, text.data() + 2 * i + 2, out[i], 16);
    // Both digits must be consumed: for "0x" from_chars stops after the 0, and the end check
    // refuses the pair.
    if (ec != std::errc() || end != text.data() + 2 * i + 2) return std::nullopt;
  }
  return out;
}

// Writes the kept unknown keys into an object that is still open. Own keys never reach `extra`
// when reading, so a record that came from the file gets no key twice here.
void write_extra(std::string& out, Block& block, const ExtraKeys& extra, int depth) {
  for (const auto& [key, value] : extra) {
    block.key(key);
    write_kept_value(out, value, depth + 1);
  }
}

// Own keys come first in a fixed order, then the extras; the block is closed last because
// write_extra still adds entries to it.
void write_device(std::string& out, const Device& d, int depth) {
  Block block(out, depth, '{');
  block.key("id");
  write_string(out, d.id);
  block.key("tur");
  write_string(out, d.tur);
  block.key("ad");
  write_string(out, d.ad);
  write_extra(out, block, d.extra, depth);
  block.close();
}

// Follows the same pattern as write_device, with one own key.
void write_teacher(std::string& out, const Teacher& t, int depth) {
  Block block(out, depth, '{');
  block.key("ad");
  write_string(out, t.ad);
  write_extra(out, block, t.extra, depth);
  block.close();
}

// Appends one board, with its password in protected form. The password is settled before the
// object is opened, so a failure here leaves none of this board's text behind.
std::expected<void, std::string> write_board(std::string& out, const Board& b, int depth) {
  std::expected<std::string, std::string> sifre = b.unopened_sifre;
  // The set-aside sealed form is written back unchanged only while there is no readable password.
  // With sifre empty and unopened_sifre "ab12", "ab12" is written; with sifre "x", "x" is sealed
  // anew; with both empty, the result is empty.
  if (!b.sifre.empty() || b.unopened_sifre.empty()) sifre = protect_board_password(b.sifre);
  if (!sifre) return std::unexpected(sifre.error());
  Block block(out, depth, '{');
  block.key("id");
  write_string(out, b.id);
  block.key("ad");
  write_string(out, b.ad);
  block.key("adresler");
  // The array is a block of its own, one level deeper, and must be closed before the next key goes
  // to the outer block.
  Block addresses(out, depth + 1, '[');
  for (const std::string& address : b.adresler) {
    addresses.entry();
    write_string(out, address);
  }
  addresses.close();
  block.key("port");
  out += std::to_string(b.port);
  block.key("wifi");
  write_string(out, b.wifi);
  block.key("sifre");
  write_string(out, *sifre);
  block.key("son");
  out += std::to_string(b.son);
  write_extra(out, block, b.extra, depth);
  block.close();
  return {};
}

// The two numbers are written as plain digits, the only form read_unsigned accepts back.
void write_session(std::string& out, const Session& s, int depth) {
  Block block(out, depth, '{');
  block.key("k");
  write_string(out, s.k);
  block.key("c");
  write_string(out, s.c);
  block.key("t");
  write_string(out, s.t);
  block.key("a");
  write_string(out, s.a);
  block.key("b");
  out += std::to_string(s.b);
  block.key("s");
  out += std::to_string(s.s);
  write_extra(out, block, s.extra, depth);
  block.close();
}

// The switches are written as bare JSON literals, since read_bool refuses quoted ones.
void write_settings(std::string& out, const Settings& s, int depth) {
  Block block(out, depth, '{');
  block.key("sayac_sn");
  out += std::to_string(s.sayac_sn);
  block.key("ses");
  out += s.ses ? "true" : "false";
  block.key("kontrol");
  out += s.kontrol ? "true" : "false";
  write_extra(out, block, s.extra, depth);
  block.close();
}

}  // namespace

// Adds the place of the node to the message. The node's offset counts within the reader's text, so
// the reader must hold the very text that the node was parsed from.
ReadError Reader::fail(const JsonNode& at, std::string_view what) const {
  return ReadError{fmt::format("{} ({})", what, position_text(text, at.offset))};
}

// The match is exact, including letter case. A key that gives nothing here is not an error:
// read_members keeps it among the extras.
std::optional<DataField> identify_data_field(std::string_view key) {
  if (key == "surum") return DataField::surum;
  if (key == "cihaz") return DataField::cihaz;
  if (key == "vedovizi") return DataField::vedovizi;
  if (key == "tahtalar") return DataField::tahtalar;
  if (key == "oturumlar") return DataField::oturumlar;
  if (key == "ayarlar") return DataField::ayarlar;
  return std::nullopt;
}

// Each record has its own key list, so a key known elsewhere, such as "port", counts as unknown in
// a device and is kept as an extra.
std::optional<DeviceField> identify_device_field(std::string_view key) {
  if (key == "id") return DeviceField::id;
  if (key == "tur") return DeviceField::tur;
  if (key == "ad") return DeviceField::ad;
  return std::nullopt;
}

// A new board key needs an enumerator, a line here, a case in parse_board and a line in
// write_board; without the last it would be read and then lost at the next save.
std::optional<BoardField> identify_board_field(std::string_view key) {
  if (key == "id") return BoardField::id;
  if (key == "ad") return BoardField::ad;
  if (key == "adresler") return BoardField::adresler;
  if (key == "port") return BoardField::port;
  if (key == "wifi") return BoardField::wifi;
  if (key == "sifre") return BoardField::sifre;
  if (key == "son") return BoardField::son;
  return std::nullopt;
}

// Three of these keys are required; parse_session checks that after the walk.
std::optional<SessionField> identify_session_field(std::string_view key) {
  if (key == "k") return SessionField::k;
  if (key == "c") return SessionField::c;
  if (key == "t") return SessionField::t;
  if (key == "a") return SessionField::a;
  if (key == "b") return SessionField::b;
  if (key == "s") return SessionField::s;
  return std::nullopt;
}

std::optional<SettingsField> identify_settings_field(std::string_view key) {
  if (key == "sayac_sn") return SettingsField::sayac_sn;
  if (key == "ses") return SettingsField::ses;
  if (key == "kontrol") return SettingsField::kontrol;
  return std::nullopt;
}

// No key is required: what is absent keeps the default of Device, and load_data fills in an
// identifier and a name afterwards.
std::expected<Device, ReadError> parse_device(const Reader& r, const JsonNode& node) {
  Device d;
  auto own = [&](DeviceField f, const JsonNode& v) -> std::expected<void, ReadError> {
    switch (f) {
      case DeviceField::id: return put(d.id, read_text(r, v, "id"));
      case DeviceField::tur: return put(d.tur, read_text(r, v, "tur"));
      case DeviceField::ad: return put(d.ad, read_text(r, v, "ad"));
    }
    // A field that identify_device_field returns but the switch lacks would end up here and be
    // dropped without an error.
    return {};
  };
  if (auto seen = read_members(r, node, "\"cihaz\"", identify_device_field, own, d.extra); !seen)
    return std::unexpected(seen.error());
  return d;
}

// Even with a single own key this goes through read_members, so repeats are refused and unknown
// keys kept as in the other records.
std::expected<Teacher, ReadError> parse_teacher(const Reader& r, const JsonNode& node) {
  Teacher t;
  enum class Field { ad };
  auto identify = [](std::string_view key) { return key == "ad" ? std::optional(Field::ad) : std::nullopt; };
  auto own = [&](Field, const JsonNode& v) { return put(t.ad, read_text(r, v, "ad")); };
  if (auto seen = read_members(r, node, "\"vedovizi\"", identify, own, t.extra); !seen)
    return std::unexpected(seen.error());
  return t;
}

// One entry that is not a string fails the whole list; an empty array is accepted.
std::expected<std::vector<std::string>, ReadError> parse_address_list(const Reader& r, const JsonNode& node) {
  if (node.kind != Kind::array) return failure(r, node, "\"adresler\" bir dizi olmalı");
  std::vector<std::string> out;
  for (const JsonNode& item : node.items) {
    auto address = read_text(r, item, "adresler");
    if (!address) return std::unexpected(address.error());
    out.push_back(std::move(*address));
  }
  return out;
}

// Only the identifier is required, because upsert_board and remove_board match boards by it. The
// password is taken as stored; parse_data_file opens it later.
std::expected<Board, ReadError> parse_board(const Reader& r, const JsonNode& node) {
  Board b;
  auto own = [&](BoardField f, const JsonNode& v) -> std::expected<void, ReadError> {
    switch (f) {
      case BoardField::id: return put(b.id, read_text(r, v, "id"));
      case BoardField::ad: return put(b.ad, read_text(r, v, "ad"));
      case BoardField::adresler: return put(b.adresler, parse_address_list(r, v));
      case BoardField::port: return put(b.port, read_unsigned(r, v, "port", UINT16_MAX));
      case BoardField::wifi: return put(b.wifi, read_text(r, v, "wifi"));
      case BoardField::sifre: return put(b.sifre, read_text(r, v, "sifre"));
      case BoardField::son: return put(b.son, read_unsigned(r, v, "son", UINT64_MAX));
    }
    return {};
  };
  auto seen = read_members(r, node, "bir tahta", identify_board_field, own, b.extra);
  if (!seen) return std::unexpected(seen.error());
  // The error points at the board object, since there is no value to point at for a missing key.
  if (!has(*seen, BoardField::id)) return failure(r, node, "tahtada \"id\" eksik");
  return b;
}

std::expected<Session, ReadError> parse_session(const Reader& r, const JsonNode& node) {
  Session s;
  auto own = [&](SessionField f, const JsonNode& v) -> std::expected<void, ReadError> {
    switch (f) {
      case SessionField::k: return put(s.k, read_text(r, v, "k"));
      case SessionField::c: return put(s.c, read_text(r, v, "c"));
      case SessionField::t: return put(s.t, read_text(r, v, "t"));
      case SessionField::a: return put(s.a, read_text(r, v, "a"));
      case SessionField::b: return put(s.b, read_unsigned(r, v, "b", UINT64_MAX));
      case SessionField::s: return put(s.s, read_unsigned(r, v, "s", UINT64_MAX));
    }
    return {};
  };
  auto seen = read_members(r, node, "bir oturum", identify_session_field, own, s.extra);
  if (!seen) return std::unexpected(seen.error());
  // The checks run in this order, so with several keys missing the message names the first. The
  // absence of "k" and "c" is tolerated because load_data fills them when empty.
  for (auto [field, key] : {std::pair{SessionField::t, "t"}, {SessionField::b, "b"}, {SessionField::s, "s"}}) {
    if (!has(*seen, field)) return failure(r, node, fmt::format("oturumda \"{}\" eksik", key));
  }
  return s;
}

// Absent settings keep the defaults of Settings, so a file without some of these keys still loads.
std::expected<Settings, ReadError> parse_settings(const Reader& r, const JsonNode& node) {
  Settings s;
  auto own = [&](SettingsField f, const JsonNode& v) -> std::expected<void, ReadError> {
    switch (f) {
      case SettingsField::sayac_sn: return put(s.sayac_sn, read_unsigned(r, v, "sayac_sn", UINT32_MAX));
      case SettingsField::ses: return put(s.ses, read_bool(r, v, "ses"));
      case SettingsField::kontrol: return put(s.kontrol, read_bool(r, v, "kontrol"));
    }
    return {};
  };
  if (auto seen = read_members(r, node, "\"ayarlar\"", identify_settings_field, own, s.extra); !seen)
    return std::unexpected(seen.error());
  return s;
}

// Reads an array through one record parser, keeping the file's order. It is all or nothing: the
// first bad record fails the list, and with it the whole file.
template <typename Record, typename ParseOne>
static std::expected<std::vector<Record>, ReadError> parse_list(const Reader& r, const JsonNode& node,
                                                                std::string_view what, ParseOne parse_one) {
  if (node.kind != Kind::array) return failure(r, node, fmt::format("\"{}\" bir dizi olmalı", what));
  std::vector<Record> out;
  out.reserve(node.items.size());
  for (const JsonNode& item : node.items) {
    auto record = parse_one(r, item);
    if (!record) return std::unexpected(record.error());
    out.push_back(std::move(*record));
  }
  return out;
}

std::expected<std::vector<Board>, ReadError> parse_board_list(const Reader& r, const JsonNode& node) {
  return parse_list<Board>(r, node, "tahtalar", parse_board);
}

std::expected<std::vector<Session>, ReadError> parse_session_list(const Reader& r, const JsonNode& node) {
  return parse_list<Session>(r, node, "oturumlar", parse_session);
}

// Reads the root object by handing each section to its parser, and an error from any depth comes
// up unchanged with its position. Absent sections keep their defaults, so "{}" is a valid file.
std::expected<Data, ReadError> parse_data(const Reader& r, const JsonNode& node) {
  Data d;
  auto own = [&](DataField f, const JsonNode& v) -> std::expected<void, ReadError> {
    switch (f) {
      // The version is only read here, not judged; load_data compares it with DATA_VERSION.
      case DataField::surum: return put(d.surum, read_unsigned(r, v, "surum", UINT32_MAX));
      case DataField::cihaz: return put(d.cihaz, parse_device(r, v));
      case DataField::vedovizi: return put(d.vedovizi, parse_teacher(r, v));
      case DataField::tahtalar: return put(d.tahtalar, parse_board_list(r, v));
      case DataField::oturumlar: return put(d.oturumlar, parse_session_list(r, v));
      case DataField::ayarlar: return put(d.ayarlar, parse_settings(r, v));
    }
    return {};
  };
  if (auto seen = read_members(r, node, "dosya", identify_data_field, own, d.extra); !seen)
    return std::unexpected(seen.error());
  return d;
}

}  // namespace veri

// Seals a password and gives it as hex, so that arbitrary bytes fit in a JSON string. An empty
// password stays empty, which unprotect_board_password returns as empty again.
std::expected<std::string, std::string> protect_board_password(const std::string& password) {
  if (password.empty()) return std::string();
  auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(password.data()), password.size());
  auto sealed = platform::protect_bytes(platform::ProtectDirection::protect, bytes);
  if (!sealed) return std::unexpected(sealed.error());
  return hex_encode(*sealed);
}

// Three outcomes: the opened password, the stored text itself when it was never sealed, or nothing
// when it is sealed but cannot be opened. Callers must keep the last case apart from an empty
// password.
std::optional<std::string> unprotect_board_password(const std::string& stored) {
  if (stored.empty()) return std::string();
  // Hex alone proves nothing: a plain password "12345678" also decodes, to four bytes, so
  // unprotecting and the check of the sealed form have to tell the two apart.
  if (auto bytes = veri::hex_decode(stored)) {
    auto plain = platform::protect_bytes(platform::ProtectDirection::unprotect, *bytes);
    if (plain) {
      std::string text(plain->begin(), plain->end());
      // Opened bytes that are not valid UTF-8 are not returned, as the password is handled as text
      // from here on.
      if (text::is_valid_utf8(text)) return text;
    }
    // Sealed, but not for us (any more): never to be taken for the password.
    if (platform::is_sealed_form(*bytes)) return std::nullopt;
  }
  // A plain password, protected at the next save.
  return stored;
}

void set_board_network(Board& board, std::string name, std::string password) {
  board.wifi = std::move(name);
  board.sifre = std::move(password);
  // Without this, an empty new password would make write_board write the old sealed one back under
  // the new network name.
  board.unopened_sifre.clear();
}

// Parses the text fully before any password is opened, so a malformed file fails without a call to
// the platform's protection.
std::expected<Data, ReadError> parse_data_file(std::string_view text) {
  auto root = veri::parse_json(text);
  if (!root) return std::unexpected(root.error());
  veri::Reader reader{text};
  auto data = veri::parse_data(reader, *root);
  if (!data) return data;
  for (Board& board : data->tahtalar) {
    if (auto plain = unprotect_board_password(board.sifre)) {
      board.sifre = std::move(*plain);
    } else {
      // Moves the sealed text out of sifre, leaving that empty: nobody can mistake the hex for a
      // password, and write_board can still save it unchanged.
      board.unopened_sifre = std::exchange(board.sifre, {});
    }
  }
  return data;
}

// Builds the whole file in memory and returns either all of it or an error, never a part. The
// depth arguments follow the nesting: sections at 1, records inside a list at 2.
std::expected<std::string, std::string> format_data_file(const Data& data) {
  using namespace veri;
  std::string out;
  Block block(out, 0, '{');
  block.key("surum");
  out += std::to_string(data.surum);
  block.key("cihaz");
  write_device(out, data.cihaz, 1);
  block.key("vedovizi");
  write_teacher(out, data.vedovizi, 1);
  block.key("tahtalar");
  Block boards(out, 1, '[');
  for (const Board& board : data.tahtalar) {
    boards.entry();
    // One password that cannot be sealed fails the whole text, so no file is produced with that
    // board missing or its password in the clear.
    if (auto written = write_board(out, board, 2); !written) return std::unexpected(written.error());
  }
  boards.close();
  block.key("oturumlar");
  Block sessions(out, 1, '[');
  for (const Session& session : data.oturumlar) {
    sessions.entry();
    write_session(out, session, 2);
  }
  sessions.close();
  block.key("ayarlar");
  write_settings(out, data.ayarlar, 1);
  // Unknown keys of the root go last, inside the still open outer object.
  write_extra(out, block, data.extra, 0);
  block.close();
  return out;
}
