// The key-list reader: what it accepts writes and reads back the same.
#include "fuzz_support.h"
#include "veri/veri.h"
#include "veri/veri_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto keys = parse_key_list(text);
  if (!keys) return 0;
  auto again = parse_key_list(veri::format_key_list(*keys));
  fuzzing::check(again.has_value() && *again == *keys, "key list does not read back");
  return 0;
}
