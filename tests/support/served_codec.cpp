/*
 * Publishes the compressed codec library and its checksum on a loopback server, so that install
 * can have ensure_codec fetch it into a temporary data folder.
 */
#include "support/served_codec.h"

#include <stdexcept>

#include "support/codec_files.h"

namespace testing_support {

// Relies on the order of the members: home_ exists before local_env_ uses its path, and server_
// before source_ takes its address.
ServedCodec::ServedCodec()
    : local_env_("XDG_DATA_HOME", (home_.path() / "local").string()),
      source_(loopback_codec_source(server_.base_address(), sha256_hex(system_openh264()))) {
  server_.serve(path_on_server(), {HttpServer::Kind::answer, 200, bzip2(system_openh264())});
}

std::filesystem::path ServedCodec::local_copy() const { return home_.path() / "local" / "Velmira" / source_.file_name; }

std::string ServedCodec::path_on_server() const { return "/" + source_.file_name + ".bz2"; }

void ServedCodec::install() {
  if (auto got = ensure_codec(source_); !got) throw std::runtime_error("codec not installed: " + got.error());
}

}  // namespace testing_support
