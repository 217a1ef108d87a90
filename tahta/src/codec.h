// Finding, fetching, checking and loading the OpenH264 library, which the
// program does not carry: the vendor's build is fetched at run time and used
// only when its SHA-256 matches the published one.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

// From <wels/codec_api.h>; include it to call their methods.
class ISVCEncoder;
class ISVCDecoder;

inline constexpr const char* CODEC_TARGET = "zerlavo_vedovizi::codec";
inline constexpr const char* CODEC_ATTRIBUTION = "OpenH264 Video Codec provided by Cisco Systems, Inc.";

// The vendor's 64-bit builds of version 2.4.0 and the SHA-256 of each,
// unpacked. This platform uses the Linux one.
inline constexpr const char* LINUX_CODEC_FILE_NAME = "libopenh264-2.4.0-linux64.7.so";
inline constexpr const char* LINUX_CODEC_DIGEST = "d66b0381e7158c6a61f7ba90e074f25d15ed6516231300e5319c8ad6afbf9f3b";
inline constexpr const char* WINDOWS_CODEC_FILE_NAME = "openh264-2.4.0-win64.dll";
inline constexpr const char* WINDOWS_CODEC_DIGEST = "fb18f5e4b912c9066b55b09fa558c5f5b0c3fb88e5add931ac3aac263d1a3ca0";

// At most this much of the response body is read, and at most this much is
// unpacked from it: both bound the memory of one download.
inline constexpr std::size_t CODEC_DOWNLOAD_CAP = 33'554'432;

// Which library is wanted and where it comes from. The defaults are the
// program's; only code can choose others (tests do), never the user's files
// or environment, so nothing unverified can be made to load.
struct CodecSource {
  std::string file_name = LINUX_CODEC_FILE_NAME;
  std::string digest = LINUX_CODEC_DIGEST;  // lowercase hex
  // Ends in "/"; the address is this, the file name, then ".bz2".
  std::string base_address = "http://ciscobinary.openh264.org/";
  std::chrono::milliseconds connect_timeout{15'000};
  std::chrono::milliseconds overall_timeout{120'000};
};

// A loaded OpenH264 library. Encoders and decoders made from it keep it
// loaded for as long as they live; each is uninitialised and destroyed when
// dropped.
class OpenH264Library {
 public:
  struct Module;
  struct EncoderDeleter {
    std::shared_ptr<const Module> module;
    void operator()(ISVCEncoder* encoder) const;
  };
  struct DecoderDeleter {
    std::shared_ptr<const Module> module;
    void operator()(ISVCDecoder* decoder) const;
  };
  using Encoder = std::unique_ptr<ISVCEncoder, EncoderDeleter>;
  using Decoder = std::unique_ptr<ISVCDecoder, DecoderDeleter>;

  // The library's own failure code in the error text.
  std::expected<Encoder, std::string> create_encoder() const;
  std::expected<Decoder, std::string> create_decoder() const;
  // "major.minor.revision", as the library reports it.
  std::string version() const;

  explicit OpenH264Library(std::shared_ptr<const Module> module);

 private:
  std::shared_ptr<const Module> module_;
};

// The local application-data folder's "Velmira" joined with the file name;
// none without that folder.
std::optional<std::filesystem::path> codec_path(const CodecSource& source = {});

// True when the whole file can be read and its SHA-256 is the expected one.
bool verify_codec_file(const std::filesystem::path& path, const CodecSource& source = {});

// The first verified file beside the running program, then at `codec_path`.
std::optional<std::filesystem::path> find_installed_codec(const CodecSource& source = {});

// The error of a fetch given up because its caller's cancel flag was set.
inline constexpr const char* CODEC_CANCELLED_TEXT = "indirme durduruldu";

// A verified library's path, fetched into `codec_path` when none is
// installed. Calls within the process take turns. Once `cancel` (when given)
// reads true, the call stops waiting for its turn or for the server within
// a few tens of milliseconds and fails with CODEC_CANCELLED_TEXT, having
// written nothing.
std::expected<std::filesystem::path, std::string> ensure_codec(const CodecSource& source = {},
                                                               const std::atomic<bool>* cancel = nullptr);

// Fetches, unpacks and checks the library in memory, then writes it to
// `target` through a temporary sibling and a rename. On any failure nothing
// is written under `target`; a set `cancel` abandons the fetch the same way.
std::expected<void, std::string> download_codec(const std::filesystem::path& target, const CodecSource& source = {},
                                                const std::atomic<bool>* cancel = nullptr);

// Loads the installed verified library; each call loads it anew.
std::expected<OpenH264Library, std::string> load_codec(const CodecSource& source = {});

// The command-line installer: makes sure `folder` holds a verified library,
// printing its progress lines to `out`, and returns the library's path. A
// download of its own that fails while another installer puts a verified
// library there ends as "already installed".
std::expected<std::filesystem::path, std::string> install_codec_to_folder(const std::filesystem::path& folder,
                                                                          const CodecSource& source = {},
                                                                          std::ostream& out = std::cout);

std::string folder_create_error_text(const std::error_code& error);
std::string file_write_error_text(const std::error_code& error);
