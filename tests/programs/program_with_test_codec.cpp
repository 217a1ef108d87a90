// The program as it ships, but for where the codec library comes from: a
// loopback server and a digest that the test hands in. Built for tests only;
// without the test's variables, or with any address but loopback, it refuses
// to start, so it can never reach the vendor's server.
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "main/run_main.h"

int main(int argc, char** argv) {
  const char* base = std::getenv("SINAMA_KODLAYICI_ADRESI");
  const char* digest = std::getenv("SINAMA_KODLAYICI_OZETI");
  const char* file_name = std::getenv("SINAMA_KODLAYICI_DOSYASI");
  if (!base || !digest || !file_name || !std::string_view(base).starts_with("http://127.0.0.1:")) {
    std::fprintf(stderr, "sınama kaydı eksik ya da adres yerel değil\n");
    return 125;
  }
  CodecSource source;
  source.base_address = base;
  source.digest = digest;
  source.file_name = file_name;
  return run_main(argc, argv, source);
}
