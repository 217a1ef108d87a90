// Finding boards on the local network.
#pragma once

#include <cstdint>
#include <span>
#include <string>

// Bytes as lowercase hexadecimal text, two digits a byte.
std::string hex_encode(std::span<const std::uint8_t> bytes);
