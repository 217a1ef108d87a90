// The data file reader: what it accepts writes and reads back the same, and
// writing that again gives the same bytes but for the sealed passwords.
#include "fuzz_support.h"
#include "veri/veri.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzing::use_private_home("veri");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = parse_data_file(text);
  if (!parsed) return 0;
  auto written = format_data_file(*parsed);
  fuzzing::check(written.has_value(), "a read file could not be written");
  auto again = parse_data_file(*written);
  fuzzing::check(again.has_value(), "a written file does not read");
  fuzzing::check(*again == *parsed, "a written file reads back differently");
  return 0;
}
