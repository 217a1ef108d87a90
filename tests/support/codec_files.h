// The real OpenH264 library of the system, packed and hashed as the codec
// vendor's server would hand it out, and a codec record that points at a
// loopback server.
#pragma once

#include <string>
#include <string_view>

#include "codec.h"

namespace testing_support {

// The bytes of the system's OpenH264 library, read once.
const std::string& system_openh264();
// One bzip2 stream of `bytes`.
std::string bzip2(std::string_view bytes);
// One bzip2 stream of `count` zero bytes, made without holding them.
std::string bzip2_of_zeros(std::size_t count);
std::string sha256_hex(std::string_view bytes);

// A record for `base_address` (which must be loopback) and `digest`, with a
// file name of its own so that tests running at once never share a file.
CodecSource loopback_codec_source(const std::string& base_address, const std::string& digest);

}  // namespace testing_support
