// The encrypted frame reader on a stream of sealed frames, raw bytes and
// damaged frames: it reads back exactly the sealed frames before the first
// damage, and fails cleanly there.
#include <vector>

#include "fuzz_support.h"
#include "secure/frames.h"
#include "support/memory_io.h"

namespace {

secure::Secret32 key_of(std::uint8_t seed) {
  secure::Secret32 key;
  for (std::size_t i = 0; i < key.bytes.size(); ++i) key.bytes[i] = static_cast<std::uint8_t>(seed + i);
  return key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzing::Input in(data, size);
  auto key = key_of(in.byte());
  auto stream = std::make_unique<testing_support::MemoryStream>();
  auto bytes = stream->shared_bytes();
  secure::SecureSender sender(key, std::move(stream));
  std::vector<secure::Message> sealed;  // the frames before the first damage
  bool damaged = false;
  while (!in.empty()) {
    std::uint8_t step = in.byte();
    if (step % 4 == 0) {  // raw bytes
      auto raw = in.take(in.byte());
      bytes->insert(bytes->end(), raw.begin(), raw.end());
      damaged = damaged || !raw.empty();
      continue;
    }
    std::uint8_t kind = in.byte();
    std::size_t length = in.u16();
    if (step % 4 == 3) length *= 64;  // now and then a large one
    auto given = in.take(length);
    secure::Bytes payload(given.begin(), given.end());
    payload.resize(length, 0x5a);
    std::size_t start = bytes->size();
    fuzzing::check(secure::send_secure_frame(sender, kind, payload).has_value(), "sealing failed");
    if (step % 4 == 2 && bytes->size() > start) {  // flip one bit of it
      std::size_t at = start + in.u16() % (bytes->size() - start);
      (*bytes)[at] ^= static_cast<std::uint8_t>(1u << (in.byte() % 8));
      damaged = true;
    }
    if (!damaged) sealed.push_back({kind, std::move(payload)});
  }
  testing_support::MemoryReader reader(*bytes);
  secure::SecureReceiver receiver(key);
  for (const auto& want : sealed) {
    auto got = secure::read_secure_frame(receiver, reader);
    fuzzing::check(got.has_value(), "a sound frame did not read");
    fuzzing::check(got->kind == want.kind && got->payload == want.payload, "a frame read back differently");
  }
  // What follows either reads as frames or fails; it never crashes.
  while (secure::read_secure_frame(receiver, reader)) {
  }
  return 0;
}
