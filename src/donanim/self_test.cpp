// The self-test of the graphics card: twelve pictures converted and encoded
// there, decoded with OpenH264 and the last one compared with the software
// conversion of the same picture.
#include <wels/codec_api.h>

#include <algorithm>
#include <thread>

#include <fmt/format.h>

#include "donanim/donanim.h"
#include "donanim/gpu_encoder.h"
#include "donanim/video_processor.h"
#include "ekran/capture.h"
#include "ekran/scale.h"
#include "log.h"
#include "platform/video_encoder.h"

namespace {

// Proves that the graphics card encodes correctly by sending known pictures through the whole
// path. Each picture is uploaded, converted to NV12 and encoded; the packets are then checked for
// parameter sets, a key frame and the baseline profile, and decoded in software. The last decoded
// picture must have the expected size and lie close to a conversion of the same picture done on
// the processor. The first step that fails ends the test with its reason, and success returns the
// encoder's name. scan_nal_units also serves the encoder itself, for finding key frames.
constexpr const char* IMP_TARGET = "zerlavo_vedovizi::donanim::imp";
// Rows of four bytes a pixel without padding; self_test_picture, the upload and the software
// conversion must agree on this.
constexpr std::uint32_t ROW_BYTES = SELF_TEST_WIDTH * 4;

using Unexpected = std::unexpected<std::string>;

// One decoded picture as three compact planes.
struct Picture {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> y, u, v;
};

std::string openh264_error(long code) { return fmt::format("OpenH264 hata kodu 0x{:x}", code); }

// Drops the padding at the end of each row. With width 4 and stride 6, row 1 is read from offset 6
// and written to offset 4. The stride must be at least the width.
void copy_plane(std::vector<std::uint8_t>& out, const unsigned char* plane, int stride, std::uint32_t width,
                std::uint32_t height) {
  out.resize(std::size_t{width} * height);
  for (std::uint32_t row = 0; row < height; ++row)
    std::copy_n(plane + std::size_t{row} * static_cast<std::size_t>(stride), width, &out[std::size_t{row} * width]);
}

// Feeds the packets in order to one decoder, since later pictures build on earlier ones, and keeps
// only the newest picture. The result is empty when no packet gave one.
std::expected<std::optional<Picture>, std::string> decode_last(const OpenH264Library& library,
                                                               const std::vector<std::vector<std::uint8_t>>& outputs) {
  auto decoder = library.create_decoder();
  if (!decoder) return Unexpected(decoder.error());
  SDecodingParam param{};
  if (long rc = (*decoder)->Initialize(&param); rc != 0) return Unexpected(openh264_error(rc));
  // With concealment off, a damaged stream shows up as an error and not as a patched picture that
  // might pass the comparison.
  int trace = WELS_LOG_QUIET, threads = 0, concealment = ERROR_CON_DISABLE;
  for (auto [option, value] : {std::pair{DECODER_OPTION_TRACE_LEVEL, &trace},
                               std::pair{DECODER_OPTION_NUM_OF_THREADS, &threads},
                               std::pair{DECODER_OPTION_ERROR_CON_IDC, &concealment}}) {
    if (long rc = (*decoder)->SetOption(option, value); rc != 0) return Unexpected(openh264_error(rc));
  }
  std::optional<Picture> last;
  for (const auto& output : outputs) {
    unsigned char* planes[3] = {};
    SBufferInfo info{};
    DECODING_STATE state = (*decoder)->DecodeFrameNoDelay(output.data(), static_cast<int>(output.size()), planes, &info);
    if (state != dsErrorFree) return Unexpected(fmt::format("OpenH264 çözemedi: {}", openh264_error(state)));
    // Status 1 means a picture is ready. If there is none but the decoder still holds some, a
    // flush brings one out now.
    if (info.iBufferStatus != 1) {
      int remaining = 0;
      (*decoder)->GetOption(DECODER_OPTION_NUM_OF_FRAMES_REMAINING_IN_BUFFER, &remaining);
      if (remaining > 0) {
        state = (*decoder)->FlushFrame(planes, &info);
        if (state != dsErrorFree) return Unexpected(fmt::format("OpenH264 çözemedi: {}", openh264_error(state)));
      }
    }
    if (info.iBufferStatus != 1) continue;
    const auto& buffer = info.UsrData.sSystemBuffer;
    Picture picture;
    picture.width = static_cast<std::uint32_t>(buffer.iWidth);
    picture.height = static_cast<std::uint32_t>(buffer.iHeight);
    // The planes point into the decoder's own memory, which the next call may reuse, so they are
    // copied at once. Both chroma planes share the second stride and have half the width and
    // height.
    copy_plane(picture.y, planes[0], buffer.iStride[0], picture.width, picture.height);
    copy_plane(picture.u, planes[1], buffer.iStride[1], picture.width / 2, picture.height / 2);
    copy_plane(picture.v, planes[2], buffer.iStride[1], picture.width / 2, picture.height / 2);
    last = std::move(picture);
  }
  return last;
}

// The mean of the absolute differences: {10, 20} against {13, 18} gives (3 + 2) / 2 = 2.5. The
// bytes are widened to int before the subtraction, so a negative difference does not wrap. An
// empty plane gives 0 through the divisor 1.
double mean_difference(const std::vector<std::uint8_t>& decoded, std::span<const std::uint8_t> reference) {
  std::size_t n = std::min(decoded.size(), reference.size());
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < n; ++i) sum += static_cast<std::uint64_t>(std::abs(decoded[i] - reference[i]));
  return static_cast<double>(sum) / static_cast<double>(decoded.empty() ? 1 : decoded.size());
}

}  // namespace

GpuEncoderVerdict encoder_self_test(const EncoderSelfTestOptions& options) {
  std::vector<MonitorInfo> monitors = list_monitors();
  // The first listed monitor picks the adapter; without monitors it is adapter 0.
  std::uint32_t adapter = monitors.empty() ? 0 : monitors.front().adapter;
  platform::VideoBackend& backend = options.video ? *options.video : platform::system_video_backend();
  auto device = backend.open_device(adapter);
  if (!device) {
    // A machine without a usable device gets the same words as a card without an encoder.
    if (device.error().no_device) return Unexpected(NO_H264_ENCODER_TEXT);
    return Unexpected(windows_error_text(device.error()));
  }
  if (!*device) return Unexpected("Direct3D aygıtı yok");

  auto processor = create_video_processor(*device, SELF_TEST_WIDTH, SELF_TEST_HEIGHT, SELF_TEST_WIDTH,
                                          SELF_TEST_HEIGHT);
  if (!processor) return Unexpected(processor.error());
  auto encoder = create_gpu_encoder(*device, SELF_TEST_WIDTH, SELF_TEST_HEIGHT, SELF_TEST_BIT_RATE,
                                    SELF_TEST_FRAME_RATE);
  if (!encoder) return Unexpected(encoder.error());
  auto source = (*device)->create_surface({SELF_TEST_WIDTH, SELF_TEST_HEIGHT, platform::PixelFormat::bgra,
                                           platform::BIND_SHADER_RESOURCE | platform::BIND_RENDER_TARGET});
  if (!source) return Unexpected(windows_error_text(source.error()));
  if (!*source) return Unexpected("doku yok");

  std::vector<std::vector<std::uint8_t>> outputs;
  auto keep = [&](std::vector<EncodedPacket> packets) {
    for (auto& p : packets) outputs.push_back(std::move(p.bytes));
  };
  for (std::uint32_t k = 0; k < SELF_TEST_PICTURES; ++k) {
    std::vector<std::uint8_t> picture = self_test_picture(k);
    if (auto up = (*device)->upload(**source, picture, ROW_BYTES); !up) return Unexpected(windows_error_text(up.error()));
    auto nv12 = convert_to_nv12(*processor, *source);
    if (!nv12) return Unexpected(nv12.error());
    // Only the first picture asks for a key frame. Times advance by one sample duration, so
    // picture 2 stands at 666,666 units of 100 ns. The packets returned may belong to earlier
    // pictures.
    auto packets = encode_gpu_frame(*encoder, *nv12, std::int64_t{k} * GPU_SAMPLE_DURATION, k == 0);
    if (!packets) return Unexpected(packets.error());
    keep(std::move(*packets));
    std::this_thread::sleep_for(options.picture_pause);
  }
  std::this_thread::sleep_for(options.final_pause);
  // Collects packets that came too late for the encode calls; without this the last pictures could
  // be missing from the comparison.
  auto rest = poll_gpu_encoder(*encoder);
  if (!rest) return Unexpected(rest.error());
  keep(std::move(*rest));
  if (outputs.empty()) return Unexpected("kodlayıcı hiç kare vermedi");

  std::vector<std::uint8_t> joined;
  for (const auto& o : outputs) joined.insert(joined.end(), o.begin(), o.end());
  NalScan scan = scan_nal_units(joined);
  auto has = [&](std::uint8_t type) { return std::find(scan.types.begin(), scan.types.end(), type) != scan.types.end(); };
  // Type 7 is the sequence parameter set and type 5 an IDR slice; a decoder cannot start without
  // both.
  if (!has(7) || !has(5)) return Unexpected("kodlayıcı çıktısında SPS veya anahtar kare yok");
  if (std::uint8_t profile = scan.profile.value_or(0); profile != BASELINE_PROFILE_IDC)
    return Unexpected(fmt::format("temel profil değil (profil {})", profile));

  // Loaded only after the checks that need no decoder have passed.
  auto library = load_codec(options.codec);
  if (!library) return Unexpected(fmt::format("OpenH264 yok, sınanamadı: {}", library.error()));
  auto decoded = decode_last(*library, outputs);
  if (!decoded) return Unexpected(decoded.error());
  if (!*decoded) return Unexpected("OpenH264 hiç kare çözmedi");
  const Picture& got = **decoded;
  if (got.width != SELF_TEST_WIDTH || got.height != SELF_TEST_HEIGHT)
    return Unexpected(fmt::format("beklenmeyen boyut {}x{}", got.width, got.height));

  // The layout of I420: the full luma plane, then U and V with a quarter of its size each. The
  // subspans below cut the reference at these offsets.
  constexpr std::size_t luma = std::size_t{SELF_TEST_WIDTH} * SELF_TEST_HEIGHT, chroma = luma / 4;
  std::vector<std::uint8_t> reference(luma + 2 * chroma, 0);
  scale_bgra_to_i420(self_test_picture(SELF_TEST_PICTURES - 1), SELF_TEST_WIDTH, SELF_TEST_HEIGHT, ROW_BYTES,
                     reference, SELF_TEST_WIDTH, SELF_TEST_HEIGHT);
  std::span<const std::uint8_t> ref(reference);
  // The worst plane decides, so a fault in one chroma plane is not averaged away by a good luma
  // plane.
  double d = std::max({mean_difference(got.y, ref.subspan(0, luma)), mean_difference(got.u, ref.subspan(luma, chroma)),
                       mean_difference(got.v, ref.subspan(luma + chroma, chroma))});
  if (d > SELF_TEST_MAX_DIFFERENCE)
    return Unexpected(fmt::format("görüntü işlemcinin çevirdiğinden farklı (ortalama fark {:.1f})", d));
  logging::info(IMP_TARGET, "Ekran kartı kodlayıcısı sınandı: {} (fark {:.2f})", encoder->name, d);
  return encoder->name;
}

// Draws picture k as BGRA: colour bars on top, a grey ramp in the middle and a checkerboard below.
// Only the checkerboard depends on k. The same k always gives the same bytes, which lets the test
// draw the last picture again as its reference.
std::vector<std::uint8_t> self_test_picture(std::uint32_t k) {
  constexpr std::uint32_t w = SELF_TEST_WIDTH, h = SELF_TEST_HEIGHT;
  // White, yellow, cyan, green, magenta, red, blue, black as R, G, B.
  static constexpr std::uint8_t bars[8][3] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                                              {255, 0, 255},   {255, 0, 0},   {0, 0, 255},   {0, 0, 0}};
  std::vector<std::uint8_t> picture(std::size_t{w} * h * 4);
  for (std::uint32_t y = 0; y < h; ++y) {
    std::uint8_t* row = &picture[std::size_t{y} * ROW_BYTES];
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t r, g, b;
      if (y < 360) {
        // Eight bars of 160 columns cover 1280 pixels; a wider test picture would read past the
        // table.
        const auto& bar = bars[x / 160];
        r = bar[0], g = bar[1], b = bar[2];
      } else if (y < 540) {
        // Rises from 0 at the left edge and stays below 255, as x is less than w.
        r = g = b = static_cast<std::uint8_t>(255 * x / w);
      } else {
        // Squares of 4 by 4 pixels that swap every fourth picture. At k 0 and y 540, x 0 gives
        // 135, odd and so bright, while x 4 gives 136 and is dark. Pictures 8 to 11 are alike, so
        // in a run of twelve a result up to three pictures behind still matches.
        r = g = b = ((k / 4 + y / 4 + x / 4) % 2 == 1) ? 235 : 20;
      }
      std::uint8_t* px = row + std::size_t{x} * 4;
      px[0] = b, px[1] = g, px[2] = r, px[3] = 255;
    }
  }
  return picture;
}

// Lists the NAL unit types of an Annex B stream in order, and the profile byte of the first
// parameter set that has one. For 00 00 00 01 67 42 the header is at index 4, 67 hex gives type 7,
// and the next byte gives profile 66. Data shorter than four bytes gives an empty scan.
NalScan scan_nal_units(std::span<const std::uint8_t> data) {
  NalScan scan;
  const std::size_t n = data.size();
  std::size_t p = 0;
  while (p + 3 < n) {
    std::size_t h;
    // The loop condition already ensures a byte after the short start code; the long form needs
    // its own test.
    if (data[p] == 0 && data[p + 1] == 0 && data[p + 2] == 1) {
      h = p + 3;
    } else if (data[p] == 0 && data[p + 1] == 0 && data[p + 2] == 0 && data[p + 3] == 1 && p + 4 < n) {
      h = p + 4;
    } else {
      ++p;
      continue;
    }
    std::uint8_t type = data[h] & 0x1F;
    scan.types.push_back(type);
    if (type == 7 && !scan.profile && h + 1 < n) scan.profile = data[h + 1];
    // Goes on from the header byte, as the length of a unit is only known once the next start code
    // turns up.
    p = h;
  }
  return scan;
}
