// Known folders of the current user.
#pragma once

#include <filesystem>
#include <optional>

namespace platform {

// Per-user application data that roams with the user (settings, pairings).
std::optional<std::filesystem::path> roaming_app_data_dir();
// Per-user application data that stays on this machine (log, codec, counters).
std::optional<std::filesystem::path> local_app_data_dir();
// The user's Pictures folder.
std::optional<std::filesystem::path> pictures_dir();
// The temporary folder; never empty.
std::filesystem::path temp_dir();

}  // namespace platform
