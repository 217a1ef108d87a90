// Images the board sends, saved as new files in the user's Pictures folder.
#include <fmt/format.h>

#include <algorithm>

#include "main/app_internal.h"
#include "platform/folders.h"
#include "platform/new_file.h"

namespace {

// Enough for every image of a lesson; past it the folder is taken as unusable.
constexpr int kMaxNumberedNames = 10000;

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

// The number goes before the last dot: "a.b.png" with 2 gives "a.b (2).png". Without a dot, or
// with one only at the start, it goes at the end: ".png" gives ".png (2)".
std::string numbered_file_name(const std::string& name, int number) {
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return fmt::format("{} ({})", name, number);
  return fmt::format("{} ({}){}", name.substr(0, dot), number, name.substr(dot));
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
  // No test for a free name comes first: the write itself reports a taken one, and only that error
  // moves on to the next number. Any other error ends the search.
  for (int number = 1; number <= kMaxNumberedNames; ++number) {
    auto path = folder.path / (number == 1 ? name : numbered_file_name(name, number));
    error = platform::write_new_file(path, bytes, folder.shared);
    if (!error) return path;
    if (error != std::errc::file_exists) return std::unexpected(error);
  }
  return std::unexpected(std::make_error_code(std::errc::file_exists));
}
