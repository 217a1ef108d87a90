// A private home for the stored-data tests: the roaming and local data
// folders point into a fresh folder and no computer name is set.
#pragma once

#include <filesystem>
#include <string>

#include "support/temp_dir.h"
#include "veri/veri_internal.h"

namespace testing_support {

class StoredDataEnv {
 public:
  StoredDataEnv() { veri::forget_unreadable_marks(); }
  ~StoredDataEnv() { veri::forget_unreadable_marks(); }

  std::filesystem::path data_dir() const { return root_.path() / "config" / "Velmira" / "Vedovizi"; }
  std::filesystem::path data_file() const { return data_dir() / "veri.json"; }
  std::filesystem::path key_file() const { return data_dir() / "anahtarlar.dat"; }
  std::filesystem::path root() const { return root_.path(); }
  // Another user's protection key: a second local data folder.
  void switch_user(const std::string& name) { local_.emplace("XDG_DATA_HOME", (root_.path() / name).string()); }

  // Writes a file, making its folder first.
  void write(const std::filesystem::path& path, std::string_view bytes) const {
    std::filesystem::create_directories(path.parent_path());
    write_file(path, bytes);
  }

  // Names in the data folder that contain `part`.
  std::vector<std::string> files_containing(std::string_view part) const {
    std::vector<std::string> out;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(data_dir(), error)) {
      std::string name = entry.path().filename().string();
      if (name.find(part) != std::string::npos) out.push_back(name);
    }
    return out;
  }

 private:
  TempDir root_;
  ScopedEnv config_{"XDG_CONFIG_HOME", (root_.path() / "config").string()};
  std::optional<ScopedEnv> local_{std::in_place, "XDG_DATA_HOME", (root_.path() / "local").string()};
  ScopedEnv computer_{"COMPUTERNAME", std::nullopt};
};

inline std::string golden(const std::string& name) {
  return read_file(std::filesystem::path(VEDOVIZI_SOURCE_DIR) / "tests" / "data" / "veri" / name);
}

}  // namespace testing_support
