// Choosing the encoder and driving OpenH264, loaded at run time from the
// provisioned library.
#include "ekran/encoder.h"

#include <wels/codec_api.h>

#include <algorithm>

#include <fmt/format.h>

#include "donanim/donanim.h"
#include "ekran/mirroring_internal.h"
#include "log.h"

namespace {

// The converter and the encoder on the capture's graphics card; the crash
// counter is raised first and set back to 0 when either cannot be made.
std::expected<ChosenEncoder, std::string> make_gpu_encoder(const DesktopCapture& capture, std::uint32_t width,
                                                           std::uint32_t height) {
  // From here to the end of the function the counter tells a failure from a crash: an error
  // returned by either call lowers it again, while a process that dies inside one of them never
  // reaches that reset. On success it stays raised, and drop_mirror_encoder lowers it.
  const std::uint32_t counter = read_encoder_crash_counter();
  // Stops at UINT32_MAX, since one more would wrap to 0 and read as no crash at all.
  write_encoder_crash_counter(counter == UINT32_MAX ? counter : counter + 1);
  auto processor =
      create_video_processor(capture.device, capture.desktop_width, capture.desktop_height, width, height);
  if (!processor) {
    write_encoder_crash_counter(0);
    return std::unexpected(processor.error());
  }
  auto encoder = create_gpu_encoder(capture.device, width, height, mirror_bit_rate(width, height), MIRROR_FRAME_RATE);
  if (!encoder) {
    *processor = VideoProcessor{};
    // Lowered after the converter is destroyed, so that its teardown still runs with the counter
    // raised.
    write_encoder_crash_counter(0);
    return std::unexpected(encoder.error());
  }
  // Taken before the return statement moves the encoder away.
  std::string name = fmt::format("Ekran kartı ({})", encoder->name);
  return ChosenEncoder{MirrorEncoder(GpuMirrorEncoder{std::move(*processor), std::move(*encoder)}), std::move(name)};
}

// For example "InitializeExt hata kodu 1".
std::string openh264_error(const char* call, int code) { return fmt::format("{} hata kodu {}", call, code); }

SEncParamExt encoder_parameters(ISVCEncoder& encoder, const OpenH264Settings& settings, std::uint32_t width,
                                std::uint32_t height) {
  SEncParamExt params{};
  // Fills the whole struct, so it has to come before the assignments below; fields not named there
  // keep OpenH264's defaults. The trace level and the data format are no fields here:
  // prepare_for_size hands them over with SetOption.
  encoder.GetDefaultParams(&params);
  params.iUsageType = static_cast<EUsageType>(settings.usage);
  params.iPicWidth = static_cast<int>(width);
  params.iPicHeight = static_cast<int>(height);
  params.iTargetBitrate = static_cast<int>(settings.target_bit_rate);
  params.iRCMode = static_cast<RC_MODES>(settings.rate_control);
  params.fMaxFrameRate = settings.max_frame_rate;
  params.eSpsPpsIdStrategy = static_cast<EParameterSetStrategy>(settings.sps_pps_id_strategy);
  params.iMultipleThreadIdc = settings.threads;
  params.bEnableFrameSkip = settings.frame_skip;
  params.bEnableDenoise = settings.denoise;
  return params;
}

// Initialises the encoder for the picture's size on the first picture, and
// again (with a key frame) should the size ever change.
std::expected<void, std::string> prepare_for_size(SoftwareEncoder& software) {
  const auto size = std::pair{software.width, software.height};
  // An empty initialised_for equals no size, so the first picture always gets past this line.
  if (software.initialised_for == size) return {};
  ISVCEncoder& encoder = *software.encoder;
  // The bit rate comes from software.settings and is not worked out again here, nor is i420
  // resized: whoever changes width or height has to renew both.
  SEncParamExt params = encoder_parameters(encoder, software.settings, software.width, software.height);
  if (!software.initialised_for) {
    int level = software.settings.trace_level;
    // Quiet from the start too: initialising would otherwise print its notes.
    encoder.SetOption(ENCODER_OPTION_TRACE_LEVEL, &level);
    if (int rv = encoder.InitializeExt(&params); rv != 0) return std::unexpected(openh264_error("InitializeExt", rv));
    // Set once more on the initialised encoder, and this time a refusal counts as an error.
    if (int rv = encoder.SetOption(ENCODER_OPTION_TRACE_LEVEL, &level); rv != 0)
      return std::unexpected(openh264_error("SetOption", rv));
    int format = static_cast<int>(software.settings.data_format);
    if (int rv = encoder.SetOption(ENCODER_OPTION_DATAFORMAT, &format); rv != 0)
      return std::unexpected(openh264_error("SetOption", rv));
  } else {
    if (int rv = encoder.SetOption(ENCODER_OPTION_SVC_ENCODE_PARAM_EXT, &params); rv != 0)
      return std::unexpected(openh264_error("SetOption", rv));
    encoder.ForceIntraFrame(true);
  }
  // Recorded only after every call above succeeded; after a failure the next picture takes the
  // same branch again.
  software.initialised_for = size;
  return {};
}

}  // namespace

// At 1280x720, 921,600 pixels give 3,686,400. 640x480 would give 1,228,800 and is lifted to
// 2,000,000; 2560x1440 would give 14,745,600 and is cut to 10,000,000. The pixel count is
// multiplied in 32 bits and has to fit them; the factor 4 is applied in float, where it cannot
// wrap.
std::uint32_t mirror_bit_rate(std::uint32_t width, std::uint32_t height) {
  float rate = static_cast<float>(width * height) * 4.0f;
  return static_cast<std::uint32_t>(std::clamp(rate, 2'000'000.0f, 10'000'000.0f));
}

OpenH264Settings openh264_settings(std::uint32_t width, std::uint32_t height) {
  OpenH264Settings settings = OPENH264_SETTINGS;
  settings.target_bit_rate = mirror_bit_rate(width, height);
  return settings;
}

std::expected<ChosenEncoder, std::string> choose_encoder(const DesktopCapture& capture, std::uint32_t width,
                                                         std::uint32_t height, bool gpu_allowed,
                                                         const EncoderChoice& choice) {
  // Declared outside the choice below so that the reference stays valid to the end of the
  // function.
  const CodecSource program_codec;
  const CodecSource& codec = choice.codec ? *choice.codec : program_codec;
  // Remembers the outcome of ensure_codec: two places below ask for it, and the codec is prepared
  // at most once per call.
  std::optional<std::expected<std::filesystem::path, std::string>> codec_ready;
  auto ensure = [&]() -> const std::expected<std::filesystem::path, std::string>& {
    if (!codec_ready) codec_ready = ensure_codec(codec, choice.stop);
    return *codec_ready;
  };
  auto fetch_failed = [](const std::string& error) {
    return std::unexpected(fmt::format("görüntü kodlayıcı indirilemedi: {}", error));
  };

  if (gpu_allowed) {
    // The self-test behind a verdict still to be settled decodes with
    // OpenH264: the codec comes first (the start-up preparation may be
    // fetching it), so that the card is judged with it.
    if (gpu_encoder_verdict_needs_codec())
      if (const auto& ready = ensure(); !ready) return fetch_failed(ready.error());
    // The result has two layers. The outer one fails when the wait was stopped, which ends the
    // choice; the inner one carries the reason against the card, which only leads on to OpenH264.
    auto verdict = gpu_encoder_verdict(choice.stop);
    if (!verdict) return std::unexpected(CODEC_CANCELLED_TEXT);  // the stop flag came first
    std::string reason;
    if (!*verdict) {
      reason = verdict->error();
    } else if (!capture.video_support || !capture.device) {
      reason = "ekran yakalama aygıtı video desteklemiyor";
    } else {
      // A failure here is not the caller's error either: it becomes the logged reason and the
      // software path follows.
      auto gpu = make_gpu_encoder(capture, width, height);
      if (gpu) return gpu;
      reason = gpu.error();
    }
    logging::info(EKRAN_TARGET, "Ekran kartıyla kodlanamıyor, işlemciyle kodlanacak: {}", reason);
  }

  if (const auto& ready = ensure(); !ready) return fetch_failed(ready.error());
  auto library = load_codec(codec);
  if (!library) return std::unexpected(library.error());
  auto made = library->create_encoder();
  if (!made) return std::unexpected(fmt::format("kodlayıcı açılamadı: {}", made.error()));

  SoftwareEncoder software;
  // Y, U and V in one block: 1280x720 takes 921,600 + 230,400 + 230,400 = 1,382,400 bytes. The
  // size is widened first, so the product is not cut to 32 bits.
  software.i420.assign(std::size_t{width} * height * 3 / 2, 0);
  software.encoder = std::move(*made);
  software.settings = openh264_settings(width, height);
  software.width = width;
  software.height = height;
  // encode_software_picture writes into output.front() without a check, so the one packet has to
  // exist from the start.
  software.output.resize(1);
  return ChosenEncoder{MirrorEncoder(std::move(software)), SOFTWARE_ENCODER_NAME};
}

std::expected<std::span<EncodedPacket>, std::string> encode_software_picture(SoftwareEncoder& software, bool key) {
  ISVCEncoder& encoder = *software.encoder;
  // A fresh encoder's first picture is a key frame anyway; only an
  // initialised one can be asked for one.
  if (auto ready = prepare_for_size(software); !ready) return std::unexpected(ready.error());
  if (key) encoder.ForceIntraFrame(true);
  const std::uint32_t w = software.width, h = software.height;
  std::uint8_t* y = software.i420.data();
  // For 1280x720, U starts at byte 921,600 and V at 1,152,000. The strides set below have to match
  // this layout.
  std::uint8_t* u = y + std::size_t{w} * h;
  std::uint8_t* v = u + std::size_t{w / 2} * (h / 2);

  SSourcePicture picture{};
  picture.iColorFormat = videoFormatI420;
  picture.iStride[0] = static_cast<int>(w);
  picture.iStride[1] = picture.iStride[2] = static_cast<int>(w / 2);
  // The planes are pointed to, not copied, so i420 must not change while EncodeFrame runs.
  picture.pData[0] = y;
  picture.pData[1] = u;
  picture.pData[2] = v;
  picture.iPicWidth = static_cast<int>(w);
  picture.iPicHeight = static_cast<int>(h);
  picture.uiTimeStamp = 0;
  SFrameBSInfo info{};
  if (int rv = encoder.EncodeFrame(&picture, &info); rv != 0) return std::unexpected(openh264_error("EncodeFrame", rv));

  EncodedPacket& packet = software.output.front();
  packet.bytes.clear();
  for (int l = 0; l < info.iLayerNum; ++l) {
    const SLayerBSInfo& layer = info.sLayerInfo[l];
    std::size_t length = 0;
    // A layer's NAL units lie one after another in pBsBuf, so the sum of their lengths is the
    // layer's size: 20, 8 and 5,000 make 5,028 bytes to append.
    for (int n = 0; n < layer.iNalCount; ++n) length += static_cast<std::size_t>(layer.pNalLengthInByte[n]);
    packet.bytes.insert(packet.bytes.end(), layer.pBsBuf, layer.pBsBuf + length);
  }
  // Taken from what OpenH264 made, not from `key`: a first picture is marked as key even when
  // nobody asked for it.
  packet.key = info.eFrameType == videoFrameTypeIDR || info.eFrameType == videoFrameTypeI;
  // A picture that yields no bytes is a success with an empty span, so callers must not count on a
  // packet.
  if (packet.bytes.empty()) return std::span<EncodedPacket>{};
  return std::span<EncodedPacket>(software.output.data(), 1);
}

std::expected<void, std::string> fall_back_to_cpu_encoder(MirrorEncoder& slot, const DesktopCapture& capture,
                                                          baglanti::BoardLink& link, std::uint32_t width,
                                                          std::uint32_t height, MirroringHandle::Cells& cells,
                                                          const RepaintCallback& repaint, const std::string& error,
                                                          const EncoderChoice& choice) {
  logging::warn(EKRAN_TARGET, "Ekran kartıyla kodlama hatası, işlemciye geçiliyor: {}", error);
  // Passing false keeps the card from being chosen again. The old encoder stays alive in `slot`
  // meanwhile, and its crash counter stays raised.
  auto chosen = choose_encoder(capture, width, height, false, choice);
  if (!chosen) return std::unexpected(chosen.error());
  // After the swap `chosen` holds the old encoder, which goes through drop_mirror_encoder because
  // only there is the counter lowered.
  slot.swap(chosen->encoder);
  drop_mirror_encoder(std::move(chosen->encoder));  // the old one
  cells.set_encoder_name(chosen->name);
  send_video_format(link, width, height, choice.stop);
  if (repaint) repaint();
  return {};
}

// Takes the encoder by value, so callers move it in and it is gone on return.
void drop_mirror_encoder(MirrorEncoder encoder) {
  if (auto* software = std::get_if<SoftwareEncoder>(&encoder)) {
    software->encoder.reset();  // Uninitialize, WelsDestroySVCEncoder, then the library goes
    software->i420 = {};
    software->output = {};
  } else if (auto* gpu = std::get_if<GpuMirrorEncoder>(&encoder)) {
    gpu->processor = VideoProcessor{};
    drop_gpu_encoder(gpu->encoder);
    // Comes last: a crash while the converter or the encoder is torn down leaves the counter
    // raised.
    write_encoder_crash_counter(0);  // it ended normally
  }
}
