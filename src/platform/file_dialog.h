// The system's dialog for choosing files to open.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace platform {

// Shows the dialog for choosing one or more existing files, titled `title`,
// with no file-type filter and no starting folder, and returns when the user
// closes it: the chosen paths in the dialog's order, none when cancelled, or
// the text of why no dialog could be shown. Blocks only the calling thread;
// any thread may call, and calls from several threads are served in turn.
std::expected<std::vector<std::filesystem::path>, std::string> choose_files_to_open(const std::string& title);

}  // namespace platform
