/*
 * Builds the per-process temporary name beside a target file and sweeps away such names left by
 * other processes. The sweep spells the name pattern out again by itself, so a change to the
 * format in process_sibling needs the same change in remove_stale_siblings.
 */
#include "temporary_files.h"

#include <algorithm>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "platform/process.h"

namespace temporary_files {

std::filesystem::path process_sibling(const std::filesystem::path& target, std::string_view extension) {
  auto temp = target;
  // Only the last extension is replaced: "plan.json" in process 812 with "tmp" becomes
  // "plan.812.tmp".
  temp.replace_extension(fmt::format("{}.{}", platform::current_process_id(), extension));
  return temp;
}

void remove_stale_siblings(const std::filesystem::path& target, std::string_view extension,
                           std::chrono::minutes age) {
  const std::string stem = target.stem().string(), prefix = stem + ".", suffix = fmt::format(".{}", extension);
  auto is_temporary = [&](std::string_view name) {
    if (name == stem + suffix) return true;
    // The length test demands at least one character between prefix and suffix and keeps the
    // subtraction below from wrapping around.
    if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix))
      return false;
    auto process = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    return std::ranges::all_of(process, [](char c) { return c >= '0' && c <= '9'; });
  };
  const auto own = process_sibling(target, extension).filename().string();
  const auto now = std::filesystem::file_time_type::clock::now();
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(target.parent_path(), error)) {
    std::string name = entry.path().filename().string();
    if (name == own || !is_temporary(name)) continue;
    std::error_code ignored;
    auto written = std::filesystem::last_write_time(entry.path(), ignored);
    // A file whose time cannot be read stays; one exactly `age` old goes.
    if (ignored || now - written < age) continue;
    std::filesystem::remove(entry.path(), ignored);
  }
}

}  // namespace temporary_files
