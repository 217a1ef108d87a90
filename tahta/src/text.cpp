/*
 * Checks, repairs and trims UTF-8 held as raw bytes. One validator, valid_sequence, decides what
 * is well formed, and the strict check, the length query and the lenient decoder all take their
 * answer from it, so they cannot disagree. Trimming uses its own table of encoded spaces and
 * returns a view into the caller's text, which must outlive that view.
 */
#include "text.h"

namespace text {
namespace {

// Length of the valid sequence at `p`, or 0 with `invalid_length` set to the
// length of the maximal subpart to replace by one U+FFFD.
std::size_t valid_sequence(const std::uint8_t* p, std::size_t n, std::size_t& invalid_length) {
  // Reads the first byte unchecked, so `n` must be at least 1; the callers test for that.
  std::uint8_t b0 = p[0];
  invalid_length = 1;
  if (b0 < 0x80) return 1;
  std::size_t need;
  // Bounds of the second byte only. Narrowing them shuts out overlong forms (E0 80 80), surrogates
  // (ED A0 80) and values above U+10FFFF (F4 90 80 80).
  std::uint8_t lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k < need; ++k) {
    if (k >= n) return 0;
    std::uint8_t b = p[k];
    std::uint8_t l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (b < l || b > h) return 0;
    // Counts the bytes accepted so far: E2 82 41 fails at its third byte with 2 here, so the
    // decoder writes one U+FFFD and goes on at 41.
    invalid_length = k + 1;
  }
  return need;
}

// White space at the start of `text`, ASCII or Unicode, in bytes.
std::size_t leading_space(std::string_view text) {
  static constexpr std::string_view kUnicodeSpaces[] = {
      "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
      "\u2007", "\u2008", "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000"};
  if (!text.empty() && (text[0] == ' ' || (text[0] >= '\t' && text[0] <= '\r'))) return 1;
  for (auto space : kUnicodeSpaces)
    if (text.starts_with(space)) return space.size();
  return 0;
}

std::size_t trailing_space(std::string_view text) {
  if (!text.empty() && (text.back() == ' ' || (text.back() >= '\t' && text.back() <= '\r'))) return 1;
  // Every Unicode space above is 2 or 3 bytes long.
  for (std::size_t size : {2u, 3u}) {
    // The match must fill the whole tail: for " ab" leading_space gives 1, not 3, so a space
    // before other letters is not cut.
    if (text.size() >= size && leading_space(text.substr(text.size() - size)) == size) return size;
  }
  return 0;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  while (std::size_t n = leading_space(text)) text.remove_prefix(n);
  while (std::size_t n = trailing_space(text)) text.remove_suffix(n);
  return text;
}

bool is_valid_utf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
  std::size_t n = bytes.size(), i = 0, skip;
  while (i < n) {
    std::size_t len = valid_sequence(p + i, n - i, skip);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::size_t utf8_sequence_length(std::string_view bytes) {
  if (bytes.empty()) return 0;
  std::size_t skip;
  return valid_sequence(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), skip);
}

std::string decode_utf8_lenient(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size());
  const std::uint8_t* p = bytes.data();
  std::size_t n = bytes.size(), i = 0;
  while (i < n) {
    std::size_t invalid = 1;
    std::size_t len = valid_sequence(p + i, n - i, invalid);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      // A lead byte and the continuation bytes it accepted form one subpart.
      i += invalid;
      continue;
    }
    out.append(reinterpret_cast<const char*>(p + i), len);
    i += len;
  }
  return out;
}

std::string decode_utf8_lenient(std::string_view bytes) {
  return decode_utf8_lenient(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace text
