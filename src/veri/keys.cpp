// The protected list of pairing keys, "anahtarlar.dat".
#include <openssl/crypto.h>

#include "log.h"
#include "platform/durable_file.h"
#include "platform/protect.h"
#include "veri/veri_internal.h"

namespace veri {
namespace {

// Joins the node's position in the text to the message, in the form the parse functions return.
std::unexpected<ReadError> failure(const Reader& r, const JsonNode& at, std::string_view what) {
  return std::unexpected(r.fail(at, what));
}

// Wipes a buffer that held plain secrets when dropped.
template <typename Bytes>
struct Wiped {
  Bytes bytes;
  // OPENSSL_cleanse is used because a compiler may drop a plain memset on memory that is about to
  // be freed. It covers the size() bytes held at that moment.
  ~Wiped() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

}  // namespace

std::expected<Key, ReadError> parse_key(const Reader& r, const JsonNode& node) {
  // `names`, `fields` and `seen` share one index, and the array form takes its three texts in this
  // same order. Changing the order here changes how stored arrays are read.
  static constexpr std::string_view names[3] = {"tahta", "telefon", "gizli"};
  Key key;
  std::string* fields[3] = {&key.tahta, &key.telefon, &key.gizli};
  if (node.kind == JsonNode::Kind::array) {
    if (node.items.size() != 3) return failure(r, node, "anahtar dizisi üç metin olmalı");
    for (std::size_t i = 0; i < 3; ++i) {
      if (node.items[i].kind != JsonNode::Kind::string) return failure(r, node.items[i], "anahtar bir metin olmalı");
      *fields[i] = node.items[i].text;
    }
    return key;
  }
  if (node.kind != JsonNode::Kind::object) return failure(r, node, "anahtar bir nesne ya da dizi olmalı");
  // Presence is tracked apart from the texts, so a member holding an empty string still counts as
  // given.
  bool seen[3] = {};
  for (const JsonMember& member : node.members) {
    for (std::size_t i = 0; i < 3; ++i) {
      // A member with any other name matches nothing and is passed over without an error. Key has
      // no place for it, so it is gone after the next save.
      if (member.key != names[i]) continue;
      // A repeat is refused here, unlike in kept_value, where the later one wins.
      if (seen[i]) return failure(r, member.value, fmt::format("\"{}\" anahtarı iki kez var", names[i]));
      if (member.value.kind != JsonNode::Kind::string)
        return failure(r, member.value, fmt::format("\"{}\" bir metin olmalı", names[i]));
      seen[i] = true;
      *fields[i] = member.value.text;
    }
  }
  // Only after all members are read can a missing one be known; the error points at the object as
  // a whole.
  for (std::size_t i = 0; i < 3; ++i) {
    if (!seen[i]) return failure(r, node, fmt::format("anahtarda \"{}\" eksik", names[i]));
  }
  return key;
}

std::expected<std::vector<Key>, ReadError> parse_key_array(const Reader& r, const JsonNode& node) {
  if (node.kind != JsonNode::Kind::array) return failure(r, node, "anahtar listesi bir dizi olmalı");
  std::vector<Key> keys;
  for (const JsonNode& item : node.items) {
    auto key = parse_key(r, item);
    // One bad entry fails the whole list; no partial list is returned. An empty array is valid and
    // gives no keys.
    if (!key) return std::unexpected(key.error());
    keys.push_back(std::move(*key));
  }
  return keys;
}

std::string format_key_list(const std::vector<Key>& keys) {
  std::string out = "[";
  for (const Key& key : keys) {
    // Before the first key `out` holds just the '[', so the size tells whether a comma is due. An
    // empty list gives "[]".
    if (out.size() > 1) out += ',';
    out += "{\"tahta\":";
    write_string(out, key.tahta);
    out += ",\"telefon\":";
    write_string(out, key.telefon);
    out += ",\"gizli\":";
    write_string(out, key.gizli);
    out += '}';
  }
  out += ']';
  return out;
}

}  // namespace veri

std::expected<std::vector<Key>, ReadError> parse_key_list(std::string_view bytes) {
  auto root = veri::parse_json(bytes);
  if (!root) return std::unexpected(root.error());
  // The Reader gets the same bytes that were parsed, because node offsets count into them.
  return veri::parse_key_array(veri::Reader{bytes}, *root);
}

namespace {

// The teacher hears of a key list that cannot be used at the start; it is
// set aside quietly before it would be overwritten.
void mark_keys_unreadable(const std::filesystem::path& target) {
  veri::post_notice("Eşleşme bilgileri okunamadı; kayıtlı tahtaları yeniden eklemeniz gerekecek.");
  veri::mark_unreadable(target, {"", "Eşleşme bilgileri kaydedilemedi: okunamayan eski dosya kenara alınamadı."});
}

}  // namespace

std::vector<Key> load_keys() {
  auto dir = locate_data_dir();
  if (!dir) return {};
  auto target = *dir / "anahtarlar.dat";
  auto sealed = platform::read_whole_file(target, veri::MAX_KEY_FILE_BYTES);
  if (!sealed) {
    if (!veri::path_not_found(sealed.error())) mark_keys_unreadable(target);
    return {};
  }
  auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(sealed->data()), sealed->size());
  auto plain = platform::protect_bytes(platform::ProtectDirection::unprotect, bytes);
  if (!plain) {
    logging::warn(veri::LOG_TARGET, "Eşleşme anahtarları çözülemedi (başka kullanıcı veya bilgisayar)");
    mark_keys_unreadable(target);
    return {};
  }
  veri::Wiped<std::vector<std::uint8_t>> text{std::move(*plain)};
  auto keys = parse_key_list(std::string_view(reinterpret_cast<const char*>(text.bytes.data()), text.bytes.size()));
  if (!keys) {
    mark_keys_unreadable(target);
    return {};
  }
  return std::move(*keys);
}

bool save_keys(const std::vector<Key>& keys) {
  auto dir = locate_data_dir();
  if (!dir) return false;
  veri::Wiped<std::string> text{veri::format_key_list(keys)};
  auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.bytes.data()), text.bytes.size());
  auto sealed = platform::protect_bytes(platform::ProtectDirection::protect, bytes);
  if (!sealed) {
    logging::warn(veri::LOG_TARGET, "Anahtarlar şifrelenemedi");
    veri::post_notice(fmt::format(veri::SAVE_FAILED_NOTICE, sealed.error()));
    return false;
  }
  auto target = *dir / "anahtarlar.dat";
  if (!veri::clear_for_write(target)) return false;
  std::string_view out(reinterpret_cast<const char*>(sealed->data()), sealed->size());
  if (auto error = write_atomically(target, out)) {
    logging::warn(veri::LOG_TARGET, "Anahtarlar kaydedilemedi: {}", platform::error_text(error));
    veri::post_notice(fmt::format(veri::SAVE_FAILED_NOTICE, platform::error_text(error)));
    return false;
  }
  return true;
}
