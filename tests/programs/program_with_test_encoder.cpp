// The program as it ships, but with the codec library fetched only from a
// loopback server (as in program_with_test_codec) and the graphics card
// played by OpenH264, misbehaving as SINAMA_EKRAN_KARTI_HATASI says. Built
// for tests only; without the test's variables it refuses to start.
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "main/run_main.h"
#include "support/test_video_backend.h"

int main(int argc, char** argv) {
  const char* base = std::getenv("SINAMA_KODLAYICI_ADRESI");
  const char* digest = std::getenv("SINAMA_KODLAYICI_OZETI");
  const char* file_name = std::getenv("SINAMA_KODLAYICI_DOSYASI");
  const char* fault_name = std::getenv("SINAMA_EKRAN_KARTI_HATASI");
  if (!base || !digest || !file_name || !std::string_view(base).starts_with("http://127.0.0.1:")) {
    std::fprintf(stderr, "sınama kaydı eksik ya da adres yerel değil\n");
    return 125;
  }
  auto fault = testing_support::parse_video_fault(fault_name ? fault_name : "none");
  if (!fault) {
    std::fprintf(stderr, "bilinmeyen ekran kartı hatası\n");
    return 125;
  }
  CodecSource source;
  source.base_address = base;
  source.digest = digest;
  source.file_name = file_name;
  // The card's encoder is OpenH264 too, from the same verified library.
  auto library = load_codec(source);
  if (!library) {
    std::fprintf(stderr, "OpenH264 yüklenemedi: %s\n", library.error().c_str());
    return 125;
  }
  testing_support::TestVideoBackend video(std::move(*library), *fault, 3);
  return run_main(argc, argv, source, system_adapters, &video);
}
