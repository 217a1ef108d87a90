// Debian's OpenH264 served as the codec vendor's server would serve it, from
// a loopback server, into a local folder of the test's own: how every test
// that encodes gets its codec through the provisioning seam.
#pragma once

#include <filesystem>
#include <memory>

#include "codec.h"
#include "support/http_server.h"
#include "support/temp_dir.h"

namespace testing_support {

class ServedCodec {
 public:
  // Points the local application-data folder at a fresh one while alive;
  // nothing is installed until a fetch.
  ServedCodec();

  const CodecSource& source() const { return source_; }
  HttpServer& server() { return server_; }
  // Where a fetch puts the library.
  std::filesystem::path local_copy() const;
  // The path the server answers.
  std::string path_on_server() const;
  // Fetches it now, as the start-up preparation would; throws on failure.
  void install();

 private:
  TempDir home_;
  ScopedEnv local_env_;
  HttpServer server_;
  CodecSource source_;
};

}  // namespace testing_support
