// Until the graphics-card encoder exists, every run encodes on the processor.
#include "donanim/donanim.h"

std::optional<GpuEncoderVerdict> gpu_encoder_verdict(const std::atomic<bool>*) {
  return std::unexpected(std::string("ekran kartı kodlayıcısı yok"));
}
