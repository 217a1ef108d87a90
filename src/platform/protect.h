// Protection of small secrets for the current user of this machine.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace platform {

enum class ProtectDirection { protect, unprotect };

// Protect: a sealed form of `input` that only the current user can open;
// every call gives different bytes. Unprotect: the original bytes back, or an
// error for anything that is not this user's sealed data (garbage, an empty
// input, another user's data). Never prompts. The error is a ready text.
std::expected<std::vector<std::uint8_t>, std::string> protect_bytes(ProtectDirection direction,
                                                                    std::span<const std::uint8_t> input);

// Whether `input` has the shape of this facility's sealed data, whoever
// sealed it and whether or not it can still be opened here.
bool is_sealed_form(std::span<const std::uint8_t> input);

}  // namespace platform
