// UTF-8 helpers for texts that come from outside.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace text {

bool is_valid_utf8(std::string_view bytes);

// Bytes of the valid UTF-8 sequence that `bytes` starts with; 0 when it
// starts with an invalid one (or is empty).
std::size_t utf8_sequence_length(std::string_view bytes);

// Decodes leniently: each maximal invalid subsequence (as the Unicode
// standard defines it) becomes U+FFFD; valid text is returned unchanged.
std::string decode_utf8_lenient(std::span<const std::uint8_t> bytes);
std::string decode_utf8_lenient(std::string_view bytes);

// `text` without the white space (ASCII or Unicode) at both ends.
std::string_view trim_white_space(std::string_view text);

}  // namespace text
