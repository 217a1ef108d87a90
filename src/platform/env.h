// Environment variables of the process.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The variable's raw bytes, or none when it is not set.
std::optional<std::string> env_var(std::string_view name);

// The variable's value when it is set and valid UTF-8; none otherwise.
std::optional<std::string> env_text(std::string_view name);

// This machine's name as the user knows it; none when it cannot be told.
std::optional<std::string> host_name();

}  // namespace platform
