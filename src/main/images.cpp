// Images the board sends, saved as new files in the user's Pictures folder.
#include <fmt/format.h>

#include <algorithm>

#include "main/app_internal.h"
#include "platform/folders.h"
#include "platform/new_file.h"

namespace {

// Enough for every image of a lesson; past it the folder is taken as unusable.
constexpr int kMaxNumberedNames = 10000;
// Below this a name that is still too long is the folder's fault.
constexpr std::size_t kShortestNameLimit = 32;

// Taking the byte as unsigned keeps bytes from 0x80 up, which UTF-8 letters are made of, from
// counting as control characters below 0x20.
bool forbidden_in_names(unsigned char c) {
  return c < 0x20 || c == 0x7F || c == '\\' || c == '/' || c == ':' || c == '*' || c == '?' || c == '"' ||
         c == '<' || c == '>' || c == '|';
}

}  // namespace

// Replaces byte for byte, so the length stays the same: "a/b:c.png" becomes "a_b_c.png".
std::string sanitize_file_name(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    if (forbidden_in_names(static_cast<unsigned char>(c))) c = '_';
  }
  return out;
}

// The test for dots alone also holds for an empty name, so "", "." and ".." all become the default
// name and none can stand for a folder.
std::string image_file_name(std::string_view received) {
  std::string name = sanitize_file_name(received);
  if (std::all_of(name.begin(), name.end(), [](char c) { return c == '.'; })) return DEFAULT_IMAGE_NAME;
  return name;
}

std::string numbered_file_name(const std::string& name, int number, std::size_t limit) {
  auto dot = name.rfind('.');
  bool has_extension = dot != std::string::npos && dot != 0;
  std::string stem = has_extension ? name.substr(0, dot) : name;
  std::string extension = has_extension ? name.substr(dot) : std::string();
  std::string tail = (number > 1 ? fmt::format(" ({})", number) : std::string()) + extension;
  // An "extension" that leaves little room is part of the name.
  if (tail.size() > limit / 2) {
    stem = name;
    tail = number > 1 ? fmt::format(" ({})", number) : std::string();
  }
  if (stem.size() + tail.size() > limit) {
    std::size_t cut = limit - tail.size();
    // Never inside a character: a UTF-8 continuation byte is 10xxxxxx.
    for (int back = 0; back < 3 && cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80; ++back) --cut;
    stem.resize(cut);
  }
  return stem + tail;
}

// The flag tells save_board_image that the folder lies in the temporary directory and needs the
// ownership check.
ImageFolder image_folder() {
  if (auto pictures = platform::pictures_dir()) return {*pictures / IMAGE_FOLDER_NAME, false};
  return {platform::temp_dir() / IMAGE_FOLDER_NAME, true};
}

std::expected<std::filesystem::path, std::error_code> save_board_image(const ImageFolder& folder,
                                                                       std::string_view received_name,
                                                                       std::span<const std::uint8_t> bytes) {
  std::error_code error;
  if (folder.shared) {
    // Another user could have put a link or a folder of theirs in its place.
    error = platform::ensure_own_folder(folder.path);
  } else {
    std::filesystem::create_directories(folder.path, error);
  }
  if (error) return std::unexpected(error);

  std::string name = image_file_name(received_name);
  std::size_t limit = MAX_FILE_NAME_BYTES;
  for (int number = 1; number <= kMaxNumberedNames;) {
    auto path = folder.path / numbered_file_name(name, number, limit);
    error = platform::write_new_file(path, bytes, folder.shared);
    if (!error) return path;
    // Some file systems take fewer bytes (an encrypted home folder): shorter again.
    if (error == std::errc::filename_too_long && limit > kShortestNameLimit) {
      limit = std::max(kShortestNameLimit, limit * 2 / 3);
      continue;
    }
    if (error != std::errc::file_exists) return std::unexpected(error);
    ++number;
  }
  return std::unexpected(std::make_error_code(std::errc::file_exists));
}
