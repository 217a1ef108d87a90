// The strict JSON reader behind the data file and the key list.
#include <locale.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <optional>

#include <fmt/format.h>

#include "veri/veri_internal.h"

namespace veri {
namespace {

// Chooses between the integer and the double path by spelling alone: "100" is an integer text,
// while "1e2" and "100.0" are not. Parser::number and kept_value both ask it, so what the first
// accepts the second can convert.
bool is_integer_text(std::string_view text) { return text.find_first_of(".eE") == std::string_view::npos; }

// A JSON number as the nearest double; none when it is too large for one.
std::optional<double> to_double(const std::string& text) {
  // The C locale, whatever the program's own: the decimal point is '.'.
  static locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
  double v = strtod_l(text.c_str(), nullptr, c_locale);
  // Overflow comes back from strtod_l as infinity, so "1e999" gives none. A number too small for a
  // double is no error and rounds to zero or a tiny value.
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

// An integer that fits in 64 bits (unsigned, or signed when negative).
template <typename T>
std::optional<T> to_integer(const std::string& text) {
  T v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // Both tests are needed: `ec` reports a value out of range for T, and `end` shows whether the
  // whole text was used. For std::uint64_t, 18446744073709551615 fits and 18446744073709551616
  // gives none.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A recursive descent parser with one cursor, `pos_`, that moves past whatever was read. Methods
// returning bool store the reason in `error_` before they give false, and callers hand that false
// straight up, so the first error is the one reported. `text_` is only a view, so the text must
// outlive the parser.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  std::expected<JsonNode, ReadError> document() {
    skip_space();
    JsonNode root;
    // An empty or all-whitespace text fails here, since value() needs at least one character.
    if (!value(root, 0)) return std::unexpected(error_);
    skip_space();
    if (pos_ != text_.size()) return fail(pos_, "değerden sonra fazladan karakter");
    return root;
  }

 private:
  std::unexpected<ReadError> fail(std::size_t at, std::string_view what) {
    return std::unexpected(ReadError{fmt::format("{} ({})", what, position_text(text_, at))});
  }
  // Returns false in every case, so that a caller can record the error and leave in one statement.
  bool set_error(std::size_t at, std::string_view what) {
    error_ = fail(at, what).error();
    return false;
  }

  void skip_space() {
    while (pos_ < text_.size() && is_space(text_[pos_])) ++pos_;
  }
  bool at_end() const { return pos_ >= text_.size(); }
  // No bounds check here: callers must have ruled out at_end() first.
  char peek() const { return text_[pos_]; }

  bool literal(std::string_view word) {
    // substr stops at the end of the text, so a cut-off "tru" simply compares unequal. "truex"
    // passes here, and its 'x' is then refused by whoever expects a comma, a closing bracket or
    // the end.
    if (text_.substr(pos_, word.size()) != word) return set_error(pos_, "geçersiz değer");
    pos_ += word.size();
    return true;
  }

  // `depth` is the number of arrays and objects already open.
  bool value(JsonNode& out, int depth) {
    if (at_end()) return set_error(pos_, "beklenmeyen metin sonu");
    // Callers have already skipped whitespace, so this is the value's own first character, and
    // later messages about the node point there.
    out.offset = pos_;
    switch (peek()) {
      case '{': return object(out, depth + 1);
      case '[': return array(out, depth + 1);
      case '"': out.kind = JsonNode::Kind::string; return string(out.text);
      case 't': out.kind = JsonNode::Kind::boolean; out.boolean = true; return literal("true");
      case 'f': out.kind = JsonNode::Kind::boolean; out.boolean = false; return literal("false");
      case 'n': out.kind = JsonNode::Kind::null; return literal("null");
      // Any other first character lands here too; number() refuses what is not a digit or '-' as
      // an invalid value.
      default: out.kind = JsonNode::Kind::number; return number(out.text);
    }
  }

  bool open(int depth) {
    // `depth` already counts the bracket being opened: the outermost has 1, the 127th passes and
    // the 128th fails. This also bounds the recursion between value(), object() and array(). The
    // test comes before the cursor moves, so the error points at the bracket.
    if (depth > MAX_NESTING) return set_error(pos_, "iç içe dizi ve nesne sınırı aşıldı");
    ++pos_;
    skip_space();
    return true;
  }

  bool object(JsonNode& out, int depth) {
    out.kind = JsonNode::Kind::object;
    if (!open(depth)) return false;
    // The empty object is settled before the loop because the loop insists on a key. For the same
    // reason a trailing comma, as in {"a":1,}, is an error.
    if (!at_end() && peek() == '}') return ++pos_, true;
    for (;;) {
      if (at_end() || peek() != '"') return set_error(pos_, "anahtar bekleniyordu");
      // A repeated key gets a member of its own. The reference stays valid while the value is
      // parsed, because nested values grow their own vectors and not this one.
      JsonMember& member = out.members.emplace_back();
      if (!string(member.key)) return false;
      skip_space();
      if (at_end() || peek() != ':') return set_error(pos_, "':' bekleniyordu");
      ++pos_;
      skip_space();
      // `depth` goes on unchanged; value() adds the one for a nested bracket itself.
      if (!value(member.value, depth)) return false;
      skip_space();
      if (at_end()) return set_error(pos_, "beklenmeyen metin sonu");
      if (peek() == '}') return ++pos_, true;
      if (peek() != ',') return set_error(pos_, "',' ya da '}' bekleniyordu");
      ++pos_;
      skip_space();
    }
  }

  bool array(JsonNode& out, int depth) {
    out.kind = JsonNode::Kind::array;
    if (!open(depth)) return false;
    if (!at_end() && peek() == ']') return ++pos_, true;
    for (;;) {
      // After a trailing comma, as in [1,], value() meets the ']' and refuses it as an invalid
      // value.
      if (!value(out.items.emplace_back(), depth)) return false;
      skip_space();
      if (at_end()) return set_error(pos_, "beklenmeyen metin sonu");
      if (peek() == ']') return ++pos_, true;
      if (peek() != ',') return set_error(pos_, "',' ya da ']' bekleniyordu");
      ++pos_;
      skip_space();
    }
  }

  bool hex4(std::uint32_t& out) {
    if (text_.size() - pos_ < 4) return set_error(pos_, "eksik \\u kaçışı");
    out = 0;
    for (int i = 0; i < 4; ++i) {
      char c = text_[pos_++];
      // Each digit shifts the earlier ones up by four bits, so "00e7" ends as 0xE7.
      out <<= 4;
      if (c >= '0' && c <= '9') out |= static_cast<std::uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f') out |= static_cast<std::uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') out |= static_cast<std::uint32_t>(c - 'A' + 10);
      else return set_error(pos_ - 1, "geçersiz \\u kaçışı");
    }
    return true;
  }

  // Takes a code point that is no surrogate and at most 0x10FFFF, which escape() ensures. For 0xE7
  // the two-byte branch gives 0xC0 | 3 = 0xC3 and 0x80 | 0x27 = 0xA7.
  static void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  bool escape(std::string& out) {
    // Kept so that most errors point at the backslash and not into the middle of the escape.
    std::size_t start = pos_;
    ++pos_;  // the backslash
    if (at_end()) return set_error(start, "eksik kaçış");
    char c = text_[pos_++];
    switch (c) {
      case '"': out += '"'; return true;
      case '\\': out += '\\'; return true;
      case '/': out += '/'; return true;
      case 'b': out += '\b'; return true;
      case 'f': out += '\f'; return true;
      case 'n': out += '\n'; return true;
      case 'r': out += '\r'; return true;
      case 't': out += '\t'; return true;
      case 'u': break;
      default: return set_error(start, "geçersiz kaçış");
    }
    std::uint32_t cp = 0;
    if (!hex4(cp)) return false;
    // A low surrogate is valid only as the second half of a pair, which is read below; met first,
    // it stands alone.
    if (cp >= 0xDC00 && cp <= 0xDFFF) return set_error(start, "eşi olmayan vekil karakter");
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      std::uint32_t low = 0;
      if (text_.substr(pos_, 2) != "\\u") return set_error(start, "eşi olmayan vekil karakter");
      pos_ += 2;
      if (!hex4(low)) return false;
      if (low < 0xDC00 || low > 0xDFFF) return set_error(start, "eşi olmayan vekil karakter");
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    append_utf8(out, cp);
    return true;
  }

  // One UTF-8 sequence starting at pos_, checked as the Unicode standard
  // defines well-formed (no overlong forms, no surrogates, at most U+10FFFF).
  bool utf8_sequence(std::string& out) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text_[i]); };
    unsigned char lead = byte(pos_);
    std::size_t length = 0;
    // Limits for the second byte only; certain leads narrow them. After 0xE0 it starts at 0xA0 and
    // after 0xF0 at 0x90, against overlong forms. After 0xED it ends at 0x9F, against surrogates,
    // and after 0xF4 at 0x8F, against values above U+10FFFF. So ED A0 80, which would be U+D800,
    // fails on its second byte.
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) length = 2;
    else if (lead == 0xE0) length = 3, low = 0xA0;
    else if (lead >= 0xE1 && lead <= 0xEC) length = 3;
    else if (lead == 0xED) length = 3, high = 0x9F;
    else if (lead >= 0xEE && lead <= 0xEF) length = 3;
    else if (lead == 0xF0) length = 4, low = 0x90;
    else if (lead >= 0xF1 && lead <= 0xF3) length = 4;
    else if (lead == 0xF4) length = 4, high = 0x8F;
    else return set_error(pos_, "geçersiz UTF-8");
    // Must precede the loop, which reads `length` bytes without looking for the end.
    if (text_.size() - pos_ < length) return set_error(pos_, "geçersiz UTF-8");
    for (std::size_t i = 1; i < length; ++i) {
      unsigned char b = byte(pos_ + i);
      unsigned char lo = i == 1 ? low : 0x80, hi = i == 1 ? high : 0xBF;
      if (b < lo || b > hi) return set_error(pos_, "geçersiz UTF-8");
    }
    out.append(text_.substr(pos_, length));
    pos_ += length;
    return true;
  }

  // Appends to `out`, so callers pass an empty string. The cursor must be on the opening quote,
  // and ends just past the closing one.
  bool string(std::string& out) {
    std::size_t start = pos_;
    ++pos_;  // the opening quote
    for (;;) {
      // Points at the opening quote, as the end of the text would not show which string was left
      // open.
      if (at_end()) return set_error(start, "kapanmamış metin");
      unsigned char c = static_cast<unsigned char>(peek());
      if (c == '"') return ++pos_, true;
      if (c == '\\') {
        if (!escape(out)) return false;
      } else if (c < 0x20) {
        // A raw line break or tab inside a string is refused; it has to be written as an escape.
        return set_error(pos_, "metin içinde denetim karakteri");
      } else if (c < 0x80) {
        out += static_cast<char>(c);
        ++pos_;
      } else if (!utf8_sequence(out)) {
        return false;
      }
    }
  }

  bool digits() {
    std::size_t start = pos_;
    while (!at_end() && peek() >= '0' && peek() <= '9') ++pos_;
    return pos_ > start;
  }

  // Walks the JSON number grammar by hand, because strtod would also take forms such as "0x10" or
  // "inf". The text is kept as written, and conversion is left to whoever reads the node.
  bool number(std::string& out) {
    std::size_t start = pos_;
    if (!at_end() && peek() == '-') ++pos_;
    if (at_end() || peek() < '0' || peek() > '9') return set_error(start, "geçersiz değer");
    if (peek() == '0') {
      ++pos_;
      // "0", "0.5" and "0e1" are fine, but "01" is not.
      if (!at_end() && peek() >= '0' && peek() <= '9') return set_error(start, "başında sıfır olan sayı");
    } else {
      // The result can be ignored: a first digit was seen above.
      digits();
    }
    if (!at_end() && peek() == '.') {
      ++pos_;
      if (!digits()) return set_error(start, "geçersiz sayı");
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      ++pos_;
      if (!at_end() && (peek() == '+' || peek() == '-')) ++pos_;
      if (!digits()) return set_error(start, "geçersiz sayı");
    }
    out.assign(text_.substr(start, pos_ - start));
    // An integer beyond 64 bits is not an error by itself: 18446744073709551616 fails to_integer
    // but passes as a double. Only a number that neither form can hold is refused.
    bool integer = is_integer_text(out) && (out.front() == '-' ? to_integer<std::int64_t>(out).has_value()
                                                                : to_integer<std::uint64_t>(out).has_value());
    if (!integer && !to_double(out)) return set_error(start, "sayı çok büyük");
    return true;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  ReadError error_;
};

}  // namespace

std::string position_text(std::string_view text, std::size_t offset) {
  std::size_t line = 1, column = 1;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') ++line, column = 1;
    else ++column;
  }
  return fmt::format("satır {}, sütun {}", line, column);
}

// The node owns its strings, so the result may outlive `text`.
std::expected<JsonNode, ReadError> parse_json(std::string_view text) { return Parser(text).document(); }

std::expected<nlohmann::json, ReadError> kept_value(const JsonNode& node) {
  switch (node.kind) {
    case JsonNode::Kind::null: return nlohmann::json(nullptr);
    case JsonNode::Kind::boolean: return nlohmann::json(node.boolean);
    case JsonNode::Kind::string: return nlohmann::json(node.text);
    case JsonNode::Kind::number: {
      const std::string& t = node.text;
      // Same order as the check in Parser::number: signed for a leading '-', otherwise unsigned,
      // and an integer too wide for either falls through to the double below.
      if (is_integer_text(t)) {
        if (t.front() == '-') {
          if (auto v = to_integer<std::int64_t>(t)) return nlohmann::json(*v);
        } else if (auto v = to_integer<std::uint64_t>(t)) {
          return nlohmann::json(*v);
        }
      }
      if (auto v = to_double(t)) return nlohmann::json(*v);
      return std::unexpected(ReadError{"sayı çok büyük"});
    }
    case JsonNode::Kind::array: {
      nlohmann::json out = nlohmann::json::array();
      for (const JsonNode& item : node.items) {
        auto v = kept_value(item);
        if (!v) return v;
        out.push_back(std::move(*v));
      }
      return out;
    }
    case JsonNode::Kind::object: {
      nlohmann::json out = nlohmann::json::object();
      for (const JsonMember& member : node.members) {
        auto v = kept_value(member.value);
        if (!v) return v;
        // Assignment through operator[] overwrites, so {"a":1,"a":2} keeps 2.
        out[member.key] = std::move(*v);
      }
      return out;
    }
  }
  return nlohmann::json(nullptr);
}

}  // namespace veri
