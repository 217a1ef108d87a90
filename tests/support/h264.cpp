/*
 * Takes apart an Annex B stream far enough to list its unit types and find the id of its first
 * readable key picture. The stream is split at its start codes; the sequence parameter set is then
 * read for the two facts that decide where the id lies in a slice header. Fields are packed
 * without offsets, so each one before the wanted value has to be read, and running out of bits
 * gives nullopt.
 */
#include "support/h264.h"

namespace testing_support {
namespace {

// Reads bits of a NAL unit's payload with the emulation-prevention bytes taken out.
class BitReader {
 public:
  explicit BitReader(std::span<const std::uint8_t> nal) {
    int zeros = 0;
    for (std::size_t i = 1; i < nal.size(); ++i) {  // past the NAL header
      // The encoder puts a 3 after two zero bytes so that a payload never looks like a start code:
      // 00 00 03 01 is read as 00 00 01.
      if (zeros >= 2 && nal[i] == 3) {
        zeros = 0;
        continue;
      }
      zeros = nal[i] == 0 ? zeros + 1 : 0;
      bytes_.push_back(nal[i]);
    }
  }
  std::optional<std::uint32_t> bits(int count) {
    std::uint32_t value = 0;
    for (int i = 0; i < count; ++i) {
      if (position_ >= bytes_.size() * 8) return std::nullopt;
      // The highest bit of each byte comes first: position 10 is in byte 1, shifted right by 5.
      value = (value << 1) | ((bytes_[position_ / 8] >> (7 - position_ % 8)) & 1);
      ++position_;
    }
    return value;
  }
  // Exp-Golomb ue(v).
  std::optional<std::uint32_t> ue() {
    int zeros = 0;
    for (;;) {
      auto bit = bits(1);
      if (!bit) return std::nullopt;
      if (*bit) break;
      // More zeros than this would push the shift below past 32 bits.
      if (++zeros > 31) return std::nullopt;
    }
    auto rest = bits(zeros);
    if (!rest) return std::nullopt;
    // For the bits 00101 there are two zeros and a rest of 1, which gives 4 - 1 + 1 = 4.
    return (std::uint32_t{1} << zeros) - 1 + *rest;
  }

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t position_ = 0;
};

struct SequenceFacts {
  int frame_num_bits = 0;
  bool frame_mbs_only = true;
};

std::optional<SequenceFacts> read_sps(std::span<const std::uint8_t> nal) {
  BitReader r(nal);
  auto profile = r.bits(8);
  // These tests ask whether the bits were there, not whether they are zero.
  if (!profile || !r.bits(16) || !r.ue()) return std::nullopt;  // constraints, level, id
  // These profiles carry extra fields for chroma format and bit depth; skipping them would shift
  // everything read after them.
  if (*profile == 100 || *profile == 110 || *profile == 122 || *profile == 244 || *profile == 44 ||
      *profile == 83 || *profile == 86 || *profile == 118 || *profile == 128) {
    auto chroma = r.ue();
    if (!chroma || (*chroma == 3 && !r.bits(1))) return std::nullopt;
    if (!r.ue() || !r.ue() || !r.bits(1)) return std::nullopt;
    auto scaling = r.bits(1);
    if (!scaling || *scaling) return std::nullopt;  // scaling lists are not read here
  }
  auto log2_frame_num = r.ue();
  auto poc_type = r.ue();
  if (!log2_frame_num || !poc_type) return std::nullopt;
  if (*poc_type == 0 && !r.ue()) return std::nullopt;
  // Type 1 has a longer list of fields that is not read here; type 2 has none and goes straight
  // on.
  if (*poc_type == 1) return std::nullopt;
  if (!r.ue() || !r.bits(1) || !r.ue() || !r.ue()) return std::nullopt;  // refs, gaps, width, height
  auto frame_mbs_only = r.bits(1);
  if (!frame_mbs_only) return std::nullopt;
  // The stream stores the length of the frame number less 4, so a stored 0 means four bits.
  return SequenceFacts{static_cast<int>(*log2_frame_num) + 4, *frame_mbs_only == 1};
}

}  // namespace

std::vector<std::span<const std::uint8_t>> nal_units(std::span<const std::uint8_t> annex_b) {
  std::vector<std::span<const std::uint8_t>> out;
  std::optional<std::size_t> start;
  // A unit ends where the next start code begins; the zero bytes before a
  // start code belong to no unit (a unit never ends in a zero byte).
  auto close = [&](std::size_t end) {
    // Bytes before the first start code belong to no unit and are dropped.
    if (!start) return;
    while (end > *start && annex_b[end - 1] == 0) --end;
    if (end > *start) out.push_back(annex_b.subspan(*start, end - *start));
  };
  // Written as `i + 2 <` because subtracting from the size would wrap around for input shorter
  // than two bytes. A four-byte start code matches at its last three bytes, and `close` trims its
  // leading zero: 00 00 00 01 67 42 00 00 00 01 65 88 gives the units 67 42 and 65 88.
  for (std::size_t i = 0; i + 2 < annex_b.size();) {
    if (annex_b[i] == 0 && annex_b[i + 1] == 0 && annex_b[i + 2] == 1) {
      close(i);
      i += 3;
      start = i;
    } else {
      ++i;
    }
  }
  close(annex_b.size());
  return out;
}

std::vector<int> nal_types(std::span<const std::uint8_t> annex_b) {
  std::vector<int> out;
  for (auto nal : nal_units(annex_b))
    if (!nal.empty()) out.push_back(nal[0] & 0x1f);
  return out;
}

std::optional<std::uint32_t> idr_pic_id(std::span<const std::uint8_t> annex_b) {
  std::optional<SequenceFacts> sps;
  for (auto nal : nal_units(annex_b)) {
    if (nal.empty()) continue;
    int type = nal[0] & 0x1f;
    // A later parameter set replaces the earlier one, and one that cannot be read clears it, so
    // key slices are passed over until a readable one comes.
    if (type == 7) sps = read_sps(nal);
    if (type != 5 || !sps) continue;
    BitReader r(nal);
    // First macroblock, slice type, picture parameter set and frame number come before the id.
    if (!r.ue() || !r.ue() || !r.ue() || !r.bits(sps->frame_num_bits)) return std::nullopt;
    if (!sps->frame_mbs_only) {
      // Streams that allow fields have a flag here and, when it is set, one more bit for which
      // field it is.
      auto field = r.bits(1);
      if (!field || (*field && !r.bits(1))) return std::nullopt;
    }
    return r.ue();
  }
  return std::nullopt;
}

}  // namespace testing_support
