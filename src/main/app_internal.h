// Inside the application: the pure helpers of connecting, pairing and the
// per-frame logic, for the module's own files and its tests.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "ip_address.h"
#include "kesif.h"
#include "secure/io.h"
#include "veri/veri.h"

inline constexpr const char* IMAGE_FOLDER_NAME = "Zerlavo";
inline constexpr const char* DEFAULT_IMAGE_NAME = "tahta.png";

// Two base-16 digits a byte; none for an odd length or a pair that is not hex.
std::optional<std::vector<std::uint8_t>> decode_key_hex(std::string_view text);
void remove_address(std::vector<std::string>& addresses, std::string_view address);

// The stored addresses that read as IP addresses, boards and addresses in order.
std::vector<IpAddress> collect_probe_addresses(const std::vector<Board>& boards);
// Hands discovery the stored boards' addresses to ask and their ids to keep listed.
void tell_discovery_saved_boards(const Discovery& discovery, const std::vector<Board>& boards);
// The first entry from `position` on that reads as an address; `position`
// is left just past it.
std::optional<IpAddress> next_probe_address(const std::vector<std::string>& addresses, std::size_t& position);

// Where to try a stored board: where discovery saw it, then its stored
// addresses with the stored port, then the hotspot address; no repeats.
std::vector<secure::SocketAddress> candidate_addresses(const Board& board, const std::optional<DiscoveredBoard>& seen,
                                                       const IpAddress& hotspot = HOTSPOT_ADDRESS);

// The stored board after a connection from `ip` (newest address first, at
// most MAX_BOARD_ADDRESSES of them).
void note_board_address(Board& board, const std::string& ip);

// The chord of a board key command (virtual-key codes); empty for an unknown one.
std::vector<std::uint16_t> key_chord(std::uint8_t command);

// The nine characters Windows forbids in names, and control characters, become "_".
std::string sanitize_file_name(std::string_view name);
// The sanitised name, or "tahta.png" when nothing usable is left.
std::string image_file_name(std::string_view received);
// Bytes a file name may take on the common file systems.
inline constexpr std::size_t MAX_FILE_NAME_BYTES = 255;
// The name with " (n)" before its extension when `number` is above 1, cut to
// at most `limit` bytes: the end of the name goes, a whole character at a
// time, while the number and the extension stay.
std::string numbered_file_name(const std::string& name, int number, std::size_t limit = MAX_FILE_NAME_BYTES);

// The folder images from the board go to, and whether it lies in the shared
// temporary folder (no Pictures folder).
struct ImageFolder {
  std::filesystem::path path;
  bool shared = false;
};
ImageFolder image_folder();
// Writes the image as a new file in `folder` (made when missing), never over
// an existing one; the path written, or the system's error.
std::expected<std::filesystem::path, std::error_code> save_board_image(const ImageFolder& folder,
                                                                       std::string_view received_name,
                                                                       std::span<const std::uint8_t> bytes);

// The paths of what was dropped on the window, in order; entries without a path are skipped.
std::vector<std::filesystem::path> collect_dropped_paths(std::vector<std::filesystem::path> dropped);

// Starts a thread that is never joined; the program cannot go on without it.
void spawn_detached(std::function<void()> body);

// Body of the codec-preparation thread: fetches the library when no verified copy is present.
struct CodecSource;
void codec_prepare_job(const CodecSource& source);
