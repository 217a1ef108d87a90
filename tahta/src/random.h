// The operating system's random generator.
#pragma once

#include <cstdint>
#include <span>

// Fills `out` with cryptographically strong random bytes. A generator that
// cannot deliver stops the program: nothing may go on with weak randomness.
void random_bytes(std::span<std::uint8_t> out);
