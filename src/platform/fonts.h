// Font files of the system, asked for by their Windows file names.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace platform {

// The file of the font known on Windows as `windows_name` ("segoeui.ttf",
// "seguisb.ttf", "segoeuib.ttf", "seguisym.ttf"). When the variable "WINDIR"
// is set, only its "Fonts" folder is looked in, by that name; otherwise an
// installed font of the same role (regular, semibold, bold, symbols) stands
// in. None when there is no such file.
std::optional<std::filesystem::path> font_file(std::string_view windows_name);

}  // namespace platform
