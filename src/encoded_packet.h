// One encoder output, as both encoders give it and the mirroring sends it.
#pragma once

#include <cstdint>
#include <vector>

// H.264 Annex B bytes of one encoder output, start codes included.
struct EncodedPacket {
  std::vector<std::uint8_t> bytes;
  bool key = false;  // a key frame
  friend bool operator==(const EncodedPacket&, const EncodedPacket&) = default;
};
