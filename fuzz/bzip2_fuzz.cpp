// The codec download's bzip2 unpacking: any bytes, never more than the cap.
#include "codec_internal.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t kCap = 1 << 20;
  auto out = unpack_bzip2(std::span(data, size), kCap);
  if (out) fuzzing::check(out->size() <= kCap, "unpacked past the cap");
  return 0;
}
