// Just enough of H.264 Annex B for tests to look inside an encoder's output.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace testing_support {

// The NAL units of an Annex B stream, start codes left out.
std::vector<std::span<const std::uint8_t>> nal_units(std::span<const std::uint8_t> annex_b);
// nal_unit_type of each unit, in order.
std::vector<int> nal_types(std::span<const std::uint8_t> annex_b);

// idr_pic_id of the first IDR slice, read with the sequence parameter set
// found before it in the same bytes; none without both. A fresh OpenH264
// encoder numbers its IDR pictures 1, 2, 3 …
std::optional<std::uint32_t> idr_pic_id(std::span<const std::uint8_t> annex_b);

}  // namespace testing_support
