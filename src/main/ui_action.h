// The action a control of the connected-board screen or the compact view
// stores while the screen is drawn; it is carried out once after drawing.
#pragma once

#include <optional>
#include <string_view>

// At most one a drawing pass: a later store replaces an earlier one.
using UiAction = std::optional<std::string_view>;

namespace action {
inline constexpr std::string_view MIRROR = "mirror";
inline constexpr std::string_view STOP = "stop";
inline constexpr std::string_view RESTART = "restart";
inline constexpr std::string_view PAUSE = "pause";
inline constexpr std::string_view SOUND = "sound";
inline constexpr std::string_view CHOOSE_FILES = "file";
inline constexpr std::string_view TIMER_START = "timer-start";
inline constexpr std::string_view TIMER_STOP = "timer-stop";
inline constexpr std::string_view TIMER_PLUS = "timer-plus";
inline constexpr std::string_view TIMER_PAUSE = "timer-pause";
inline constexpr std::string_view TIMER_RESUME = "timer-resume";
inline constexpr std::string_view DISCONNECT = "disconnect";
// The compact view's own: back to the full window, mirroring goes on.
inline constexpr std::string_view EXPAND = "expand";
}  // namespace action
