// The plain frame reader: every frame it takes, written again, gives back
// the very bytes it read.
#include "fuzz_support.h"
#include "secure/frames.h"
#include "support/memory_io.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  testing_support::MemoryReader reader(secure::Bytes(data, data + size));
  std::size_t before = 0;
  for (;;) {
    auto frame = secure::read_plain_frame(reader);
    if (!frame) break;
    fuzzing::check(frame->payload.size() <= secure::kMaxPlainPayload, "payload over the limit");
    testing_support::MemoryStream again;
    fuzzing::check(secure::write_plain_frame(again, frame->kind, frame->payload).has_value(), "rewrite failed");
    fuzzing::check(again.bytes() == secure::Bytes(data + before, data + reader.position()), "rewrite differs");
    before = reader.position();
  }
  return 0;
}
