/*
 * Builds a temporary home, points the environment at it and puts the system's OpenH264 where the
 * codec record says it belongs. The record's digest is taken from the same bytes that are
 * installed, so the two agree.
 */
#include "support/codec_home.h"

#include <stdexcept>

#include "support/codec_files.h"

namespace testing_support {

CodecHome::CodecHome()
    : source_(loopback_codec_source("http://127.0.0.1:9/", sha256_hex(system_openh264()))) {
  // `env_` is the last member, so these settings are destroyed before the folder they point into.
  auto set = [&](const char* name, std::string value) { env_.push_back(std::make_unique<ScopedEnv>(name, value)); };
  set("HOME", path().string());
  set("XDG_DATA_HOME", (path() / "local").string());
  set("XDG_CONFIG_HOME", (path() / "roaming").string());
  set("TMPDIR", (path() / "tmp").string());
  set("SINAMA_KODLAYICI_ADRESI", source_.base_address);
  set("SINAMA_KODLAYICI_OZETI", source_.digest);
  set("SINAMA_KODLAYICI_DOSYASI", source_.file_name);
  std::filesystem::create_directories(path() / "tmp");
  // Comes after the variables are set, so that the path is worked out with the new home in place.
  put_file(*codec_path(source_), system_openh264());
}

OpenH264Library CodecHome::library() const {
  auto loaded = load_codec(source_);
  if (!loaded) throw std::runtime_error("OpenH264: " + loaded.error());
  return std::move(*loaded);
}

}  // namespace testing_support
