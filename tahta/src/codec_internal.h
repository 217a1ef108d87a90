// Inner steps of fetching the codec library, open to tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

// Unpacks one or more bzip2 streams laid end to end. None when the data is
// not bzip2, is cut short, has anything after the last stream, or unpacks to
// more than `cap` bytes; memory beyond `cap` (plus one byte) is never used.
std::optional<std::vector<std::uint8_t>> unpack_bzip2(std::span<const std::uint8_t> packed, std::size_t cap);

inline constexpr const char* CODEC_TEMPORARY_EXTENSION = "indiriliyor";
// A download's temporary file of another process that is this old was left
// by a download that never ended.
inline constexpr std::chrono::minutes STALE_TEMPORARY_AGE{10};

// The download's temporary file: `target` with the extension
// "<process id>.indiriliyor", so that installers at once never share one.
std::filesystem::path codec_temporary_path(const std::filesystem::path& target);
