// The video processor of the graphics card, set up once for one source and
// one output size; a new NV12 surface for every picture.
#include "donanim/video_processor.h"

#include "donanim/gpu_encoder.h"

namespace {

using platform::PixelFormat;

// Adapts a platform error to the text error that the functions here return. It is also called with
// a default-made error where a platform call succeeded but handed back a null pointer.
std::unexpected<std::string> failed(const platform::VideoError& error) {
  return std::unexpected(windows_error_text(error));
}

}  // namespace

// A failed query counts as "not supported". One shared bit is enough to pass, so a `usage` made of
// several flags would not demand them together.
bool supports_processor_format(platform::ProcessorEnumerator& enumerator, PixelFormat format, std::uint32_t usage) {
  auto flags = enumerator.check_format(format);
  return flags && (*flags & usage) != 0;
}

// Reads just the device, the output size and the bind flags, so create_video_processor can call it
// as a probe as soon as those are set.
std::expected<std::shared_ptr<platform::VideoSurface>, std::string> create_nv12_texture(
    const VideoProcessor& processor) {
  auto texture = processor.device->create_surface(
      {processor.output_width, processor.output_height, PixelFormat::nv12, processor.nv12_bind_flags});
  if (!texture) return failed(texture.error());
  if (!*texture) return std::unexpected("NV12 dokusu oluşturulamadı");
  return std::move(*texture);
}

std::expected<VideoProcessor, std::string> create_video_processor(std::shared_ptr<platform::VideoDevice> device,
                                                                  std::uint32_t source_width,
                                                                  std::uint32_t source_height,
                                                                  std::uint32_t output_width,
                                                                  std::uint32_t output_height) {
  if (!device || !device->has_video()) return std::unexpected("ekran kartı video işlemiyor");
  VideoProcessor vp;
  vp.device = std::move(device);
  vp.output_width = output_width;
  vp.output_height = output_height;
  auto enumerator =
      vp.device->create_processor_enumerator({source_width, source_height, output_width, output_height, 30});
  if (!enumerator) return failed(enumerator.error());
  if (!*enumerator) return failed({});
  vp.enumerator = std::move(*enumerator);
  // Both directions are checked before the engine is made, so a card that lacks one of the formats
  // is reported with its own text.
  if (!supports_processor_format(*vp.enumerator, PixelFormat::bgra, platform::FORMAT_SUPPORT_INPUT))
    return std::unexpected("video işlemcisi BGRA girişi desteklemiyor");
  if (!supports_processor_format(*vp.enumerator, PixelFormat::nv12, platform::FORMAT_SUPPORT_OUTPUT))
    return std::unexpected("video işlemcisi NV12 çıkışı desteklemiyor");
  auto processor = vp.enumerator->create_processor();
  if (!processor) return failed(processor.error());
  if (!*processor) return failed({});
  vp.processor = std::move(*processor);
  auto src = static_cast<std::int32_t>(source_width), srch = static_cast<std::int32_t>(source_height);
  auto out = static_cast<std::int32_t>(output_width), outh = static_cast<std::int32_t>(output_height);
  // One rectangle spans the source, two span the output: 1920x1080 to 1280x720 gives {0, 0, 1920,
  // 1080} and twice {0, 0, 1280, 720}. No aspect ratio is worked out here.
  vp.processor->configure({{0, 0, src, srch}, {0, 0, out, outh}, {0, 0, out, outh}});

  // Surfaces the encoder can read straight where the device allows them.
  vp.nv12_bind_flags = platform::BIND_RENDER_TARGET | platform::BIND_VIDEO_ENCODER;
  // The probe surface is dropped at once; what stays is the flag choice, which later conversions
  // reuse. A failure of whatever cause leads to the plain attempt, and just that second error is
  // reported.
  if (!create_nv12_texture(vp)) {
    vp.nv12_bind_flags = platform::BIND_RENDER_TARGET;
    if (auto plain = create_nv12_texture(vp); !plain) return std::unexpected(plain.error());
  }
  return vp;
}

std::expected<std::shared_ptr<platform::VideoSurface>, std::string> convert_to_nv12(
    VideoProcessor& processor, const std::shared_ptr<platform::VideoSurface>& bgra) {
  // The capture hands out the same surface every frame: its view is made once.
  if (!processor.input_view || processor.input_texture != bgra) {
    // The pair is stored after the view succeeds, so a failure keeps the old surface and view
    // matched. Holding the surface also keeps its address from being reused, which the pointer
    // comparison relies on.
    auto view = processor.enumerator->create_input_view(bgra);
    if (!view) return failed(view.error());
    if (!*view) return std::unexpected("giriş görünümü yok");
    processor.input_texture = bgra;
    processor.input_view = std::move(*view);
  }
  // A fresh surface per call means that a picture the caller still holds is not overwritten by the
  // next conversion.
  auto nv12 = create_nv12_texture(processor);
  if (!nv12) return nv12;
  auto output = processor.enumerator->create_output_view(*nv12);
  if (!output) return failed(output.error());
  if (!*output) return std::unexpected("çıkış görünümü yok");
  if (auto done = processor.processor->blit(**output, *processor.input_view); !done) return failed(done.error());
  return nv12;
}
