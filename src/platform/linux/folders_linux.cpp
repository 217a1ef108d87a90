// Known folders from the XDG base-directory and user-directory conventions.
#include <pwd.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "platform/env.h"
#include "platform/folders.h"

namespace platform {
namespace {

// A HOME that is unset, empty or relative is passed over for the password database, whose entry
// must be absolute too.
std::optional<std::filesystem::path> home_dir() {
  if (auto home = env_var("HOME"); home && !home->empty() && home->front() == '/') return *home;
  if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir && entry->pw_dir[0] == '/')
    return std::filesystem::path(entry->pw_dir);
  return std::nullopt;
}

// An absolute path from the variable, else HOME joined with `fallback`.
std::optional<std::filesystem::path> xdg_dir(std::string_view variable, std::string_view fallback) {
  if (auto value = env_var(variable); value && !value->empty() && value->front() == '/') return *value;
  auto home = home_dir();
  if (!home) return std::nullopt;
  return *home / fallback;
}

// The value of XDG_PICTURES_DIR in user-dirs.dirs: "$HOME/..." or an absolute path.
std::optional<std::filesystem::path> user_dirs_entry(std::string_view key) {
  auto config = xdg_dir("XDG_CONFIG_HOME", ".config");
  auto home = home_dir();
  if (!config || !home) return std::nullopt;
  std::ifstream file(*config / "user-dirs.dirs");
  std::string line;
  while (std::getline(file, line)) {
    // The key must be followed directly by '=', so a longer name that begins with it does not
    // match. The size test comes first to keep the index inside the line.
    if (!line.starts_with(key) || line.size() <= key.size() || line[key.size()] != '=') continue;
    std::string value = line.substr(key.size() + 1);
    // The length test keeps a lone quote from counting as both ends.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    if (value.starts_with("$HOME")) {
      // "$HOME/Resimler" leaves "/Resimler", and its slash has to go: joining a path with an
      // absolute one discards the left side. A bare "$HOME" yields the home folder itself.
      std::string rest = value.substr(5);
      while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
      return rest.empty() ? *home : *home / rest;
    }
    if (!value.empty() && value.front() == '/') return std::filesystem::path(value);
    // The first line with the key decides; later ones are not read.
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> roaming_app_data_dir() { return xdg_dir("XDG_CONFIG_HOME", ".config"); }

std::optional<std::filesystem::path> local_app_data_dir() { return xdg_dir("XDG_DATA_HOME", ".local/share"); }

std::optional<std::filesystem::path> pictures_dir() {
  // A configured folder is returned without a check that it exists; only the Pictures fallback is
  // tested.
  if (auto entry = user_dirs_entry("XDG_PICTURES_DIR")) return entry;
  auto home = home_dir();
  if (!home) return std::nullopt;
  // With an error code, a failed lookup counts as no folder instead of throwing.
  std::error_code error;
  if (std::filesystem::is_directory(*home / "Pictures", error)) return *home / "Pictures";
  return std::nullopt;
}

std::filesystem::path temp_dir() {
  if (auto value = env_var("TMPDIR"); value && !value->empty() && value->front() == '/') return *value;
  return "/tmp";
}

}  // namespace platform
