/*
 * Does in memory, with libyuv and OpenH264, what a graphics card's video engine would do, and can
 * misbehave in one chosen way. TestVideoBackend opens a device, which makes surfaces, an
 * enumerator for the colour converter, and encoder activations. A picture goes by upload into a
 * BGRA surface, by blit into an NV12 one, and by process_input into OpenH264, whose bytes wait in
 * a queue for process_output. The chosen VideoFault is handed down so that the layer concerned can
 * act it out, and the shared TestVideoCounters tell a test what was asked.
 */
#include "support/test_video_backend.h"

#include <libyuv.h>
#include <wels/codec_api.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <thread>
#include <utility>

namespace testing_support {
namespace {

using platform::EncoderEvent;
using platform::EncoderOutput;
using platform::PixelFormat;
using platform::VideoError;
using platform::VideoResult;

// The device reports this id, and so does the encoder activation, unless the other_adapter fault
// makes the activation report OTHER_ADAPTER and the two no longer match.
constexpr platform::AdapterId OWN_ADAPTER = {1, 2, 3, 4, 5, 6, 7, 8};
constexpr platform::AdapterId OTHER_ADAPTER = {9, 9, 9, 9, 9, 9, 9, 9};
// The value does not fit a signed 32-bit integer as it stands; the cast keeps its bits and gives
// -2147467259.
constexpr std::int32_t E_FAIL_STATUS = static_cast<std::int32_t>(0x80004005u);

// A std::unexpected converts to a VideoResult of any value type, so one helper serves calls with
// different results.
std::unexpected<VideoError> refused(std::uint32_t code, const char* message) {
  return std::unexpected(VideoError{code, message});
}

class MemSurface final : public platform::VideoSurface {
 public:
  // Rows are stored without padding. BGRA takes 4 bytes a pixel and NV12 one and a half: a 4x2
  // surface has 32 or 12 bytes. The width is widened to size_t first, so the product is not
  // computed in 32 bits.
  explicit MemSurface(platform::SurfaceDesc desc)
      : desc_(desc),
        bytes(desc.format == PixelFormat::bgra ? std::size_t{desc.width} * desc.height * 4
                                               : std::size_t{desc.width} * desc.height * 3 / 2) {}
  const platform::SurfaceDesc& desc() const override { return desc_; }
  std::uint8_t* y() { return bytes.data(); }
  // The interleaved chroma starts right after width * height bytes of luma, so this has a meaning
  // only for an NV12 surface.
  std::uint8_t* uv() { return bytes.data() + std::size_t{desc_.width} * desc_.height; }

 private:
  platform::SurfaceDesc desc_;

 public:
  std::vector<std::uint8_t> bytes;
};

// Shares ownership of the surface, so the pixels live at least as long as the view.
class MemView final : public platform::ProcessorView {
 public:
  explicit MemView(std::shared_ptr<MemSurface> surface) : surface(std::move(surface)) {}
  std::shared_ptr<MemSurface> surface;
};

class MemProcessor final : public platform::VideoProcessorEngine {
 public:
  explicit MemProcessor(VideoFault fault) : fault_(fault) {}
  void configure(const platform::ProcessorSetup& setup) override { setup_ = setup; }

  // The casts are unchecked: both views must come from MemEnumerator, which has already made sure
  // that the input is BGRA and the output NV12.
  VideoResult<void> blit(platform::ProcessorView& output, platform::ProcessorView& input) override {
    auto& in = *static_cast<MemView&>(input).surface;
    auto& out = *static_cast<MemView&>(output).surface;
    const int w = static_cast<int>(out.desc().width), h = static_cast<int>(out.desc().height);
    const int sw = static_cast<int>(in.desc().width), sh = static_cast<int>(in.desc().height);
    // The right and bottom edges must equal the surface sizes, so configure has to be called with
    // matching rectangles before the first blit, and again when the sizes change.
    if (setup_.destination.right != w || setup_.destination.bottom != h || setup_.source.right != sw ||
        setup_.source.bottom != sh)
      return refused(0x80070057u, "Dikdörtgenler yüzeylere uymuyor.");
    std::vector<std::uint8_t> scaled;
    const std::uint8_t* bgra = in.bytes.data();
    // Scaling comes before the colour conversion and goes through a buffer of the output's size;
    // with equal sizes the input's own bytes are used.
    if (sw != w || sh != h) {
      scaled.resize(std::size_t(w) * h * 4);
      libyuv::ARGBScale(in.bytes.data(), sw * 4, sw, sh, scaled.data(), w * 4, w, h, libyuv::kFilterBilinear);
      bgra = scaled.data();
    }
    if (fault_ != VideoFault::full_range) {
      // What libyuv calls ARGB lies in memory as B, G, R, A, so the BGRA bytes go in unchanged.
      // This conversion gives limited-range values, with luma from 16 to 235.
      libyuv::ARGBToNV12(bgra, w * 4, out.y(), w, out.uv(), w, w, h);
      return {};
    }
    // The full_range fault: J420 spreads luma over 0 to 255. It yields separate U and V planes,
    // which the loop weaves into NV12 order; sample 1 lands in bytes 2 and 3.
    std::vector<std::uint8_t> u(std::size_t(w / 2) * (h / 2)), v(u.size());
    libyuv::ARGBToJ420(bgra, w * 4, out.y(), w, u.data(), w / 2, v.data(), w / 2, w, h);
    for (std::size_t i = 0; i < u.size(); ++i) {
      out.uv()[2 * i] = u[i];
      out.uv()[2 * i + 1] = v[i];
    }
    return {};
  }

 private:
  VideoFault fault_;
  platform::ProcessorSetup setup_;
};

class MemEnumerator final : public platform::ProcessorEnumerator {
 public:
  MemEnumerator(VideoFault fault, std::shared_ptr<TestVideoCounters> counters)
      : fault_(fault), counters_(std::move(counters)) {}
  VideoResult<std::uint32_t> check_format(PixelFormat format) override {
    // The answer is still not zero, so a caller notices this fault only by testing the input bit.
    if (format == PixelFormat::bgra && fault_ == VideoFault::no_bgra_input) return platform::FORMAT_SUPPORT_OUTPUT;
    return platform::FORMAT_SUPPORT_INPUT | platform::FORMAT_SUPPORT_OUTPUT;
  }
  VideoResult<std::unique_ptr<platform::VideoProcessorEngine>> create_processor() override {
    return std::make_unique<MemProcessor>(fault_);
  }
  VideoResult<std::unique_ptr<platform::ProcessorView>> create_input_view(
      std::shared_ptr<platform::VideoSurface> surface) override {
    // Counted before the check, so a refused view counts as well.
    ++counters_->input_views;
    return view(std::move(surface), PixelFormat::bgra);
  }
  VideoResult<std::unique_ptr<platform::ProcessorView>> create_output_view(
      std::shared_ptr<platform::VideoSurface> surface) override {
    return view(std::move(surface), PixelFormat::nv12);
  }

 private:
  static VideoResult<std::unique_ptr<platform::ProcessorView>> view(std::shared_ptr<platform::VideoSurface> surface,
                                                                    PixelFormat format) {
    // The cast gives null for a null pointer or for a surface of another class, so both are
    // refused like a wrong format.
    auto mem = std::dynamic_pointer_cast<MemSurface>(surface);
    if (!mem || mem->desc().format != format) return refused(0x80070057u, "Yüzey bu görünüme uymuyor.");
    return std::make_unique<MemView>(std::move(mem));
  }

  VideoFault fault_;
  std::shared_ptr<TestVideoCounters> counters_;
};

// Plays an asynchronous encoder, though the encoding itself happens inside process_input. Codec
// values and types are set first, output type before input type, then begin_streaming reads them.
// After that a need_input event invites one process_input, and a have_output event stands for one
// entry that process_output can take. Nothing here locks, so calls must not overlap.
class OpenH264Transform final : public platform::EncoderTransform {
 public:
  OpenH264Transform(OpenH264Library::Encoder encoder, VideoFault fault, int fail_after,
                    std::shared_ptr<TestVideoCounters> counters)
      : encoder_(std::move(encoder)), fault_(fault), fail_after_(fail_after), counters_(std::move(counters)) {}

  bool asynchronous() override { return true; }
  VideoResult<void> unlock_asynchronous() override { return {}; }
  void set_low_latency() override { counters_->low_latency = true; }
  VideoResult<void> bind_device(platform::VideoDevice&) override { return {}; }
  bool has_codec_values() override { return true; }
  void set_codec_value(platform::CodecValue which, std::uint32_t value) override {
    switch (which) {
      // begin_streaming hands gop_ to OpenH264, so a value set later changes the counter but not
      // the running encoder.
      case platform::CodecValue::gop_size: counters_->gop_size = value; gop_ = value; break;
      case platform::CodecValue::b_picture_count: counters_->b_pictures = value; break;
      case platform::CodecValue::rate_control_mode: counters_->rate_control = value; break;
      case platform::CodecValue::force_key_frame:
        // Requests are counted even when the fault ignores them. The flag waits for the next
        // picture, so several requests before it force one key frame.
        ++counters_->key_requests;
        if (fault_ != VideoFault::ignores_key_requests) force_key_ = true;
        break;
      default: break;
    }
  }
  VideoResult<void> set_output_type(const platform::H264OutputType& type) override {
    // The earlier output_ is left as it was, and the caller can try again with another profile.
    if (type.profile == platform::H264_PROFILE_CONSTRAINED_BASELINE &&
        fault_ == VideoFault::refuses_constrained_baseline)
      return refused(0xC00D36B4u, "Veri türü kabul edilmedi.");
    output_ = type;
    return {};
  }
  VideoResult<void> set_input_type(const platform::Nv12InputType& type) override {
    // Compared with output_, so the output type has to be set first.
    if (type.width != output_.width || type.height != output_.height)
      return refused(0xC00D36B4u, "Veri türü kabul edilmedi.");
    return {};
  }
  bool has_events() override { return true; }

  VideoResult<void> begin_streaming() override {
    // With half_size the stream is smaller than agreed: 1920x1080 is encoded as 960x540, while
    // process_input still expects surfaces of the full size.
    width_ = fault_ == VideoFault::half_size ? output_.width / 2 : output_.width;
    height_ = fault_ == VideoFault::half_size ? output_.height / 2 : output_.height;
    int quiet = WELS_LOG_QUIET;
    // Set before InitializeExt, so that opening the encoder is quiet too.
    encoder_->SetOption(ENCODER_OPTION_TRACE_LEVEL, &quiet);
    SEncParamExt param{};
    encoder_->GetDefaultParams(&param);
    param.iUsageType = SCREEN_CONTENT_REAL_TIME;
    param.iPicWidth = static_cast<int>(width_);
    param.iPicHeight = static_cast<int>(height_);
    param.iTargetBitrate = static_cast<int>(output_.bit_rate);
    param.iRCMode = RC_BITRATE_MODE;
    param.fMaxFrameRate = static_cast<float>(output_.frame_rate);
    param.uiIntraPeriod = gop_;
    // Parameter set ids stay the same from one key frame to the next, so the header_ taken below
    // goes on fitting the stream.
    param.eSpsPpsIdStrategy = CONSTANT_ID;
    // With skipping on, rate control could drop a picture, and an input would then have no encoded
    // bytes.
    param.bEnableFrameSkip = false;
    param.iMultipleThreadIdc = 1;
    // The one spatial layer has its own size, frame rate and bit rate, which must agree with those
    // of the whole picture.
    param.sSpatialLayers[0].iVideoWidth = param.iPicWidth;
    param.sSpatialLayers[0].iVideoHeight = param.iPicHeight;
    param.sSpatialLayers[0].fFrameRate = param.fMaxFrameRate;
    param.sSpatialLayers[0].iSpatialBitrate = param.iTargetBitrate;
    if (int rc = encoder_->InitializeExt(&param); rc != 0) return refused(static_cast<std::uint32_t>(rc), "OpenH264 açılmadı");
    int format = videoFormatI420;
    encoder_->SetOption(ENCODER_OPTION_DATAFORMAT, &format);
    SFrameBSInfo info{};
    // Fetches the parameter sets before any picture is encoded. On failure header_ stays empty and
    // streaming starts all the same.
    if (encoder_->EncodeParameterSets(&info) == 0) header_ = joined(info);
    // The first invitation. Later ones are queued by process_input itself, so without this one a
    // caller that waits for events never sends a picture.
    if (fault_ != VideoFault::never_asks_input) events_.push_back({EncoderEvent::need_input, 0});
    return {};
  }

  VideoResult<std::optional<EncoderEvent>> next_event() override {
    // An empty optional means that no event is waiting now; it is not an error.
    if (events_.empty()) return std::optional<EncoderEvent>();
    EncoderEvent event = events_.front();
    events_.pop_front();
    return event;
  }

  VideoResult<void> process_input(std::shared_ptr<platform::VideoSurface> nv12, std::int64_t time,
                                  std::int64_t) override {
    // These faults strike before the counter moves, so the fatal picture is not counted. abort
    // ends the process by a signal, while _Exit ends it with code 3 and runs no destructors or
    // exit handlers.
    switch (fault_) {
      case VideoFault::crash: std::abort();
      case VideoFault::exit_silently: std::_Exit(3);
      case VideoFault::hang:
        for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
      default: break;
    }
    int n = ++counters_->inputs;
    // With fail_after_ at 2, pictures 1 and 2 are encoded and the third is refused. The count
    // belongs to the backend, so a new encoder from the same backend goes on from it and does not
    // start at zero.
    if (fault_ == VideoFault::fails_after_frames && n > fail_after_) return refused(0x887A0005u, "Aygıt kaldırıldı.");
    auto surface = std::dynamic_pointer_cast<MemSurface>(nv12);
    if (!surface || surface->desc().format != PixelFormat::nv12 || surface->desc().width != output_.width ||
        surface->desc().height != output_.height)
      return refused(0x80070057u, "Parametre yanlış.");
    const int w = static_cast<int>(output_.width), h = static_cast<int>(output_.height);
    // I420 keeps Y, U and V one after another. For 4x2 pixels that is 12 bytes: Y at 0, U at 8 and
    // V at 10.
    std::vector<std::uint8_t> i420(std::size_t(w) * h * 3 / 2);
    std::uint8_t *y = i420.data(), *u = y + std::size_t(w) * h, *v = u + std::size_t(w / 2) * (h / 2);
    libyuv::NV12ToI420(surface->y(), w, surface->uv(), w, y, w, u, w / 2, v, w / 2, w, h);
    // Differs only under half_size. After the move below, y, u and v point into the old, freed
    // buffer, which is why the picture takes its planes from i420.data() again.
    if (width_ != output_.width) {
      std::vector<std::uint8_t> small(std::size_t(width_) * height_ * 3 / 2);
      const int sw = static_cast<int>(width_), sh = static_cast<int>(height_);
      std::uint8_t *sy = small.data(), *su = sy + std::size_t(sw) * sh, *sv = su + std::size_t(sw / 2) * (sh / 2);
      libyuv::I420Scale(y, w, u, w / 2, v, w / 2, w, h, sy, sw, su, sw / 2, sv, sw / 2, sw, sh, libyuv::kFilterBox);
      i420 = std::move(small);
    }
    const int pw = static_cast<int>(width_), ph = static_cast<int>(height_);
    SSourcePicture picture{};
    picture.iColorFormat = videoFormatI420;
    picture.iPicWidth = pw;
    picture.iPicHeight = ph;
    picture.iStride[0] = pw;
    picture.iStride[1] = picture.iStride[2] = pw / 2;
    picture.pData[0] = i420.data();
    picture.pData[1] = i420.data() + std::size_t(pw) * ph;
    picture.pData[2] = picture.pData[1] + std::size_t(pw / 2) * (ph / 2);
    // OpenH264 counts in milliseconds; the division fits a time in units of 100 ns, so 333,333
    // becomes 33.
    picture.uiTimeStamp = time / 10'000;
    // The exchange clears the flag, so one request does not force the pictures after it.
    if (std::exchange(force_key_, false)) encoder_->ForceIntraFrame(true);
    SFrameBSInfo info{};
    if (int rc = encoder_->EncodeFrame(&picture, &info); rc != 0)
      return refused(static_cast<std::uint32_t>(rc), "OpenH264 kodlayamadı");
    // joined copies the bytes, because `info` points into buffers of the encoder that the next
    // EncodeFrame may reuse.
    EncoderOutput output{EncoderOutput::sample, joined(info), {}};
    output.clean_point = info.eFrameType == videoFrameTypeIDR || info.eFrameType == videoFrameTypeI ? 1u : 0u;
    shape(output.bytes);
    // Before the first sample alone, a stream_change entry is queued with an event of its own, so
    // have_output events and outputs still pair up one to one.
    if (fault_ == VideoFault::stream_change && !changed_) {
      changed_ = true;
      outputs_.push_back({EncoderOutput::stream_change, {}, {}});
      events_.push_back({EncoderEvent::have_output, 0});
    }
    // The picture was encoded, but its bytes are dropped. The need_input below still comes, so the
    // caller can go on sending without ever getting a result.
    if (fault_ != VideoFault::no_output) {
      outputs_.push_back(std::move(output));
      events_.push_back({EncoderEvent::have_output, 0});
    }
    // Queued behind this picture's output, so the caller can take the sample before it meets the
    // error.
    if (fault_ == VideoFault::error_event) events_.push_back({EncoderEvent::other, E_FAIL_STATUS});
    events_.push_back({EncoderEvent::need_input, 0});
    return {};
  }

  VideoResult<EncoderOutput> process_output() override {
    // Asking without a waiting output is allowed and gives need_more_input, not an error.
    if (outputs_.empty()) return EncoderOutput{EncoderOutput::need_more_input, {}, {}};
    EncoderOutput output = std::move(outputs_.front());
    outputs_.pop_front();
    return output;
  }
  VideoResult<void> use_first_available_output_type() override { return {}; }
  VideoResult<std::vector<std::uint8_t>> sequence_header() override {
    if (fault_ == VideoFault::no_parameter_sets) return std::vector<std::uint8_t>();
    return header_;
  }
  // Frees the encoder, so neither begin_streaming nor process_input may be called on this
  // transform afterwards.
  void end_streaming() override { encoder_.reset(); }

 private:
  static std::vector<std::uint8_t> joined(const SFrameBSInfo& info) {
    std::vector<std::uint8_t> bytes;
    for (int l = 0; l < info.iLayerNum; ++l) {
      const SLayerBSInfo& layer = info.sLayerInfo[l];
      std::size_t size = 0;
      // The units of a layer lie back to back in pBsBuf, so the sum of their lengths is the size
      // to copy: 20, 8 and 500 make 528 bytes.
      for (int n = 0; n < layer.iNalCount; ++n) size += static_cast<std::size_t>(layer.pNalLengthInByte[n]);
      bytes.insert(bytes.end(), layer.pBsBuf, layer.pBsBuf + size);
    }
    return bytes;
  }

  // The faults that change what the bytes say.
  void shape(std::vector<std::uint8_t>& bytes) const {
    // Works on the samples alone; header_ is not touched. Under headers_apart the parameter sets
    // can therefore still be had from sequence_header, while no_parameter_sets empties that as
    // well.
    const bool strip = fault_ == VideoFault::headers_apart || fault_ == VideoFault::no_parameter_sets;
    if (fault_ != VideoFault::high_profile && !strip) return;
    std::vector<std::uint8_t> out;
    std::size_t p = 0;
    auto next_start = [&](std::size_t from) {
      // Looks for 00 00 01 and steps back over a zero in front of it, so a four-byte start code
      // stays whole: in 00 00 00 01 the match is at 1 and the result 0. Without a match the result
      // is the end of the bytes.
      for (std::size_t i = from; i + 3 <= bytes.size(); ++i)
        if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1) return i > 0 && bytes[i - 1] == 0 ? i - 1 : i;
      return bytes.size();
    };
    p = next_start(0);
    while (p < bytes.size()) {
      // The third byte tells the two start codes apart: it is 1 in 00 00 01, so the unit's header
      // is at p + 3, and 0 in 00 00 00 01, where it is at p + 4.
      std::size_t header = bytes[p + 2] == 1 ? p + 3 : p + 4;
      std::size_t end = next_start(header);
      // The low five bits hold the unit type: 0x67 gives 7, a sequence parameter set, and 0x68
      // gives 8, a picture parameter set.
      std::uint8_t type = bytes[header] & 0x1F;
      bool parameter_set = type == 7 || type == 8;
      if (!(strip && parameter_set)) {
        std::size_t at = out.size();
        out.insert(out.end(), bytes.begin() + static_cast<std::ptrdiff_t>(p), bytes.begin() + static_cast<std::ptrdiff_t>(end));
        // The byte after the header of a sequence parameter set is its profile. `at` is where the
        // unit begins in `out`, so after a four-byte start code this is at + 5.
        if (fault_ == VideoFault::high_profile && type == 7) out[at + (header - p) + 1] = 77;
      }
      p = end;
    }
    bytes = std::move(out);
  }

  OpenH264Library::Encoder encoder_;
  VideoFault fault_;
  int fail_after_;
  std::shared_ptr<TestVideoCounters> counters_;
  platform::H264OutputType output_;
  std::uint32_t width_ = 0, height_ = 0, gop_ = 300;
  bool force_key_ = false, changed_ = false;
  std::vector<std::uint8_t> header_;
  std::deque<EncoderEvent> events_;
  std::deque<EncoderOutput> outputs_;
};

class OpenH264Activation final : public platform::EncoderActivation {
 public:
  OpenH264Activation(OpenH264Library library, VideoFault fault, int fail_after,
                     std::shared_ptr<TestVideoCounters> counters)
      : library_(std::move(library)), fault_(fault), fail_after_(fail_after), counters_(std::move(counters)) {}
  std::optional<std::string> friendly_name() override { return std::string(TEST_ENCODER_NAME); }
  std::optional<std::vector<std::uint8_t>> adapter_id() override {
    const auto& id = fault_ == VideoFault::other_adapter ? OTHER_ADAPTER : OWN_ADAPTER;
    return std::vector<std::uint8_t>(id.begin(), id.end());
  }
  VideoResult<std::unique_ptr<platform::EncoderTransform>> activate() override {
    // Every activation makes an encoder of its own, and encoders_made counts just those that could
    // be created.
    auto encoder = library_.create_encoder();
    if (!encoder) return refused(0x80004005u, "OpenH264 kodlayıcısı yapılamadı");
    ++counters_->encoders_made;
    return std::make_unique<OpenH264Transform>(std::move(*encoder), fault_, fail_after_, counters_);
  }
  void shutdown_object() override {}

 private:
  OpenH264Library library_;
  VideoFault fault_;
  int fail_after_;
  std::shared_ptr<TestVideoCounters> counters_;
};

class MemDevice final : public platform::VideoDevice {
 public:
  MemDevice(std::optional<OpenH264Library> library, VideoFault fault, int fail_after, std::shared_ptr<TestVideoCounters> counters)
      : library_(std::move(library)), fault_(fault), fail_after_(fail_after), counters_(std::move(counters)) {}
  std::optional<platform::AdapterId> adapter_id() override { return OWN_ADAPTER; }
  bool has_video() override { return fault_ != VideoFault::no_video; }
  VideoResult<std::unique_ptr<platform::ProcessorEnumerator>> create_processor_enumerator(
      const platform::ProcessorContent&) override {
    return std::make_unique<MemEnumerator>(fault_, counters_);
  }
  VideoResult<std::shared_ptr<platform::VideoSurface>> create_surface(const platform::SurfaceDesc& desc) override {
    // Refused only for NV12 with the encoder flag, so the same surface without that flag can still
    // be made.
    if (desc.format == PixelFormat::nv12 && (desc.bind_flags & platform::BIND_VIDEO_ENCODER) &&
        fault_ == VideoFault::refuses_encoder_binding)
      return refused(0x80070057u, "Parametre yanlış.");
    return std::make_shared<MemSurface>(desc);
  }
  VideoResult<void> upload(platform::VideoSurface& surface, std::span<const std::uint8_t> bytes,
                           std::uint32_t pitch) override {
    // An unchecked cast: the surface must be one made by create_surface.
    auto& mem = static_cast<MemSurface&>(surface);
    const std::size_t row = std::size_t{mem.desc().width} * 4;
    // `bytes` must cover pitch * height, the padding of the last row included.
    if (mem.desc().format != PixelFormat::bgra || pitch < row || bytes.size() < std::size_t{pitch} * mem.desc().height)
      return refused(0x80070057u, "Parametre yanlış.");
    // Drops the padding of the source rows. At a width of 100 and a pitch of 512, row 2 is read
    // from byte 1024 and written to byte 800.
    for (std::uint32_t y = 0; y < mem.desc().height; ++y)
      std::copy_n(bytes.data() + std::size_t{y} * pitch, row, mem.bytes.data() + y * row);
    return {};
  }
  VideoResult<std::vector<std::unique_ptr<platform::EncoderActivation>>> hardware_h264_encoders() override {
    std::vector<std::unique_ptr<platform::EncoderActivation>> found;
    found.push_back(nullptr);  // an empty entry, as enumerations may give
    // Without a library the list holds just the empty entry, the same as under no_encoders.
    if (library_ && fault_ != VideoFault::no_encoders)
      found.push_back(std::make_unique<OpenH264Activation>(*library_, fault_, fail_after_, counters_));
    return found;
  }

 private:
  std::optional<OpenH264Library> library_;
  VideoFault fault_;
  int fail_after_;
  std::shared_ptr<TestVideoCounters> counters_;
};

}  // namespace

// An unknown name gives nullopt, which differs from "none", a valid choice. A new fault needs an
// entry here before it can be chosen by name.
std::optional<VideoFault> parse_video_fault(std::string_view name) {
  static constexpr std::pair<std::string_view, VideoFault> names[] = {
      {"none", VideoFault::none},
      {"no_device", VideoFault::no_device},
      {"no_video", VideoFault::no_video},
      {"no_encoders", VideoFault::no_encoders},
      {"other_adapter", VideoFault::other_adapter},
      {"no_bgra_input", VideoFault::no_bgra_input},
      {"refuses_encoder_binding", VideoFault::refuses_encoder_binding},
      {"refuses_constrained_baseline", VideoFault::refuses_constrained_baseline},
      {"never_asks_input", VideoFault::never_asks_input},
      {"no_output", VideoFault::no_output},
      {"error_event", VideoFault::error_event},
      {"high_profile", VideoFault::high_profile},
      {"headers_apart", VideoFault::headers_apart},
      {"no_parameter_sets", VideoFault::no_parameter_sets},
      {"stream_change", VideoFault::stream_change},
      {"full_range", VideoFault::full_range},
      {"half_size", VideoFault::half_size},
      {"ignores_key_requests", VideoFault::ignores_key_requests},
      {"fails_after_frames", VideoFault::fails_after_frames},
      {"crash", VideoFault::crash},
      {"hang", VideoFault::hang},
      {"exit_silently", VideoFault::exit_silently},
  };
  for (const auto& [text, fault] : names)
    if (text == name) return fault;
  return std::nullopt;
}

// The counters are made once for each backend and shared by its devices and encoders, so they add
// up over several openings.
TestVideoBackend::TestVideoBackend(std::optional<OpenH264Library> library, VideoFault fault, int fail_after)
    : library_(std::move(library)), fault_(fault), fail_after_(fail_after),
      counters_(std::make_shared<TestVideoCounters>()) {}

VideoResult<std::shared_ptr<platform::VideoDevice>> TestVideoBackend::open_device(std::uint32_t adapter) {
  // Adapter 0 is the only one there is. An error from here has the third field of VideoError set,
  // unlike those from refused.
  if (fault_ == VideoFault::no_device || adapter != 0) return std::unexpected(VideoError{0, "aygıt yok", true});
  return std::make_shared<MemDevice>(library_, fault_, fail_after_, counters_);
}

}  // namespace testing_support

namespace testing_support {

// Throws std::bad_cast for a surface that did not come from this backend. The reference is valid
// only while the surface lives.
const std::vector<std::uint8_t>& surface_bytes(const platform::VideoSurface& surface) {
  return dynamic_cast<const MemSurface&>(surface).bytes;
}

}  // namespace testing_support
