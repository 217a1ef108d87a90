// Temporary siblings of a file being replaced: one name per process, and a
// sweep of those that processes which never finished left behind.
#pragma once

#include <chrono>
#include <filesystem>
#include <string_view>

namespace temporary_files {

// "<stem>.<process id>.<extension>" beside `target`, so that two processes
// writing at once never write, remove or publish each other's.
std::filesystem::path process_sibling(const std::filesystem::path& target, std::string_view extension);

// Removes the temporary siblings of `target` with `extension` that other
// processes (or older versions, "<stem>.<extension>") left at least `age` ago.
void remove_stale_siblings(const std::filesystem::path& target, std::string_view extension,
                           std::chrono::minutes age);

}  // namespace temporary_files
