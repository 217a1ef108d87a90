// A test's own home with OpenH264 installed in it.
#pragma once

#include <filesystem>
#include <memory>
#include <vector>

#include "codec.h"
#include "support/temp_dir.h"

namespace testing_support {

// A private home for the test process and the children it starts: the
// XDG folders and the temporary folder inside it, and the system's OpenH264
// installed in its local application data under a test codec record, which
// the test programs read from the SINAMA_KODLAYICI_* variables.
class CodecHome {
 public:
  CodecHome();
  const std::filesystem::path& path() const { return dir_.path(); }
  const CodecSource& source() const { return source_; }
  // The library, loaded through the provisioning code.
  OpenH264Library library() const;

 private:
  TempDir dir_;
  CodecSource source_;
  std::vector<std::unique_ptr<ScopedEnv>> env_;
};

}  // namespace testing_support
