// The exact writer: two-space indentation, LF line breaks, fixed escapes and
// number forms, so that one value always gives the same bytes.
#include <charconv>
#include <cmath>

#include "veri/veri_internal.h"

namespace veri {

// Writes the opening bracket at once. There is no destructor to write the other one, so close()
// has to be called, and `out` must outlive the block.
Block::Block(std::string& out, int depth, char open) : out_(out), depth_(depth), close_(open == '{' ? '}' : ']') {
  out_ += open;
}

void Block::entry() {
  // The comma is written ahead of the next entry, not after the last one, so none is left
  // trailing. Entries sit one level deeper than the block: at depth 1 they get four spaces.
  out_ += empty_ ? "\n" : ",\n";
  empty_ = false;
  out_.append(2 * static_cast<std::size_t>(depth_ + 1), ' ');
}

void Block::key(std::string_view key) {
  entry();
  // Leaves the line open after the colon; the caller must append the value next.
  write_string(out_, key);
  out_ += ": ";
}

void Block::close() {
  // A block without entries stays on one line as "{}" or "[]".
  if (!empty_) {
    out_ += '\n';
    out_.append(2 * static_cast<std::size_t>(depth_), ' ');
  }
  out_ += close_;
}

void write_string(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  for (char ch : text) {
    // Where char is signed, UTF-8 bytes would be negative and pass the test for control characters
    // below. As unsigned they are 0x80 or more and are copied unchanged.
    unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 0x0F];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

std::string format_double(double value) {
  // signbit also sees the sign of negative zero, which a comparison with 0 would miss, so -0.0 is
  // written as "-0.0".
  std::string out = std::signbit(value) ? "-" : "";
  double magnitude = std::fabs(value);
  // Zero lies below the 1e-5 limit further down and would otherwise come out as "0e0".
  if (magnitude == 0) return out + "0.0";
  // The shortest digits that read back as the same double, and their exponent.
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::scientific);
  std::string_view sci(buffer, static_cast<std::size_t>(result.ptr - buffer));
  std::size_t e = sci.find('e');
  std::string digits(1, sci[0]);
  // Drops the point: "1.25e+02" gives the digits "125" and exponent 2. With a single digit, as in
  // "5e+00", 'e' is at index 1 and there is no fraction to add.
  if (e > 1) digits.append(sci.substr(2, e - 2));
  int exponent = 0;
  std::string_view exp_text = sci.substr(e + 1);
  // from_chars accepts a '-' but not a '+'.
  if (exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);

  // Very large and very small values keep an exponent, without '+' or padding zeros: 1e16 gives
  // "1e16" and 1.5e-7 gives "1.5e-7".
  if (magnitude >= 1e16 || magnitude < 1e-5) {
    out += digits[0];
    if (digits.size() > 1) out += '.' + digits.substr(1);
    return out + 'e' + std::to_string(exponent);
  }
  // For 0.00123 the exponent is -3, so two zeros go between "0." and "123".
  if (exponent < 0) return out + "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
  auto whole = static_cast<std::size_t>(exponent) + 1;
  // 1500 has digits "15" and four whole places, giving "1500.0". The ".0" makes the reader take it
  // as a double again and not as an integer.
  if (digits.size() <= whole) return out + digits + std::string(whole - digits.size(), '0') + ".0";
  // 12.5 has digits "125" and two whole places, so the point goes after "12".
  return out + digits.substr(0, whole) + '.' + digits.substr(whole);
}

void write_number(std::string& out, const nlohmann::json& number) {
  // Must be asked first: is_number_integer is also true for unsigned values, and one above the
  // signed maximum would not survive the signed branch.
  if (number.is_number_unsigned()) out += std::to_string(number.get<std::uint64_t>());
  else if (number.is_number_integer()) out += std::to_string(number.get<std::int64_t>());
  else out += format_double(number.get<double>());
}

// Starts writing at the current end of `out`, with no indentation of its own; the enclosing Block
// has placed it. `depth` is the level of this value, so its children are written at depth + 1.
void write_kept_value(std::string& out, const nlohmann::json& value, int depth) {
  switch (value.type()) {
    case nlohmann::json::value_t::null: out += "null"; break;
    case nlohmann::json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; break;
    case nlohmann::json::value_t::string: write_string(out, value.get_ref<const std::string&>()); break;
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float: write_number(out, value); break;
    case nlohmann::json::value_t::array: {
      Block block(out, depth, '[');
      for (const auto& item : value) {
        block.entry();
        write_kept_value(out, item, depth + 1);
      }
      block.close();
      break;
    }
    case nlohmann::json::value_t::object: {
      // The object's map is ordered by the keys' bytes already.
      Block block(out, depth, '{');
      for (const auto& [key, item] : value.items()) {
        block.key(key);
        write_kept_value(out, item, depth + 1);
      }
      block.close();
      break;
    }
    default: out += "null"; break;  // binary and discarded values are never read
  }
}

}  // namespace veri
