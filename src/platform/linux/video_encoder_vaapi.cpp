// VA-API through FFmpeg's libraries: the render node of the X screen's
// graphics card, surfaces from FFmpeg's VA-API frame pools, VA-API's video
// post-processing for BGRA to NV12 and libavcodec's h264_vaapi encoder. A
// machine without a VA-API driver gets "no device", never a failed start.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/hwcontext.h>
#include <libavutil/hwcontext_vaapi.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <va/va.h>
#include <va/va_vpp.h>
#include <xcb/dri3.h>
#include <xf86drm.h>

#include <X11/Xlib-xcb.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>

#include "platform/linux/x11_handles.h"
#include "platform/video_encoder.h"

namespace platform {
namespace {

// The deleters below take a copy of the pointer because FFmpeg's free functions want its address
// and set it to null. This one drops a single reference; the buffer lives on while others hold it.
struct FreeBuffer {
  void operator()(AVBufferRef* ref) const { av_buffer_unref(&ref); }
};
using BufferPtr = std::unique_ptr<AVBufferRef, FreeBuffer>;
struct FreeFrame {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using FramePtr = std::unique_ptr<AVFrame, FreeFrame>;
struct FreePacket {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
using PacketPtr = std::unique_ptr<AVPacket, FreePacket>;
struct FreeCodec {
  void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
using CodecPtr = std::unique_ptr<AVCodecContext, FreeCodec>;

// FFmpeg's codes are negative and keep their bits in the unsigned field: AVERROR(ENOMEM), which is
// -12, becomes 4294967284.
VideoError av_error(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return {static_cast<std::uint32_t>(code), text};
}

VideoError va_error(VAStatus status) { return {static_cast<std::uint32_t>(status), vaErrorStr(status)}; }

// The last value marks the error as a missing device, which callers can tell from a device that
// failed.
VideoError no_device(std::string message) { return {0, std::move(message), true}; }

// The render node of the device that drives the X screen, asked of the X
// server by DRI3; none without DRI3 (a virtual screen, an older server).
std::optional<std::string> render_node_of_screen() {
  x11::DisplayPtr display(XOpenDisplay(nullptr));
  if (!display) return std::nullopt;
  // This connection belongs to the display and closes with it, so it is not disconnected here.
  xcb_connection_t* connection = XGetXCBConnection(display.get());
  const xcb_query_extension_reply_t* dri3 = xcb_get_extension_data(connection, &xcb_dri3_id);
  if (!dri3 || !dri3->present) return std::nullopt;
  // Provider 0 leaves the choice of device to the server.
  xcb_dri3_open_cookie_t cookie = xcb_dri3_open(connection, DefaultRootWindow(display.get()), 0);
  xcb_dri3_open_reply_t* reply = xcb_dri3_open_reply(connection, cookie, nullptr);
  if (!reply) return std::nullopt;
  // The descriptor is stored inside the reply, so it must be read before the reply is freed. From
  // here on it belongs to this function.
  int fd = reply->nfd == 1 ? xcb_dri3_open_reply_fds(connection, reply)[0] : -1;
  std::free(reply);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> node;
  // The server may hand over a primary node; libdrm finds the render node of the same device.
  // Without one the name is null and the result stays empty.
  if (char* name = drmGetRenderDeviceNameFromFd(fd)) {
    node = name;
    std::free(name);
  }
  ::close(fd);
  return node;
}

// The render nodes of the machine in their numbering order.
std::vector<std::string> render_nodes() {
  std::vector<std::string> nodes;
  std::error_code error;
  // With the error argument a missing /dev/dri gives an empty loop, not an exception. Entries such
  // as card0 are passed over.
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error)) {
    if (entry.path().filename().string().starts_with("renderD")) nodes.push_back(entry.path().string());
  }
  std::sort(nodes.begin(), nodes.end());
  return nodes;
}

class VaDevice;

// A picture in graphics memory: the description the caller asked for and the FFmpeg frame that
// holds the VA surface. Dropping the frame returns the surface to its pool.
class VaSurface final : public VideoSurface {
 public:
  VaSurface(SurfaceDesc desc, FramePtr frame) : desc_(desc), frame_(std::move(frame)) {}
  const SurfaceDesc& desc() const override { return desc_; }
  AVFrame* frame() const { return frame_.get(); }
  // FFmpeg keeps the surface number of a VA-API frame in data[3], as an integer in a pointer's
  // place, not as an address.
  VASurfaceID id() const { return static_cast<VASurfaceID>(reinterpret_cast<std::uintptr_t>(frame_->data[3])); }

 private:
  SurfaceDesc desc_;
  FramePtr frame_;  // holds its pool, which holds the device
};

// VA-API has no view objects, so this only passes on the surface's number and keeps the surface
// alive as long as the view exists.
class VaView final : public ProcessorView {
 public:
  explicit VaView(std::shared_ptr<VaSurface> surface) : surface_(std::move(surface)) {}
  VASurfaceID id() const { return surface_->id(); }

 private:
  std::shared_ptr<VaSurface> surface_;
};

// Converts and scales one surface into another. It owns the context and the configuration but only
// borrows the display, so it must be destroyed while the device still exists.
class VaProcessor final : public VideoProcessorEngine {
 public:
  VaProcessor(VADisplay display, VAContextID context, VAConfigID config)
      : display_(display), context_(context), config_(config) {}
  ~VaProcessor() override {
    // The context was created from the configuration, so it goes first.
    vaDestroyContext(display_, context_);
    vaDestroyConfig(display_, config_);
  }

  // Only stores the rectangles; the next blit reads them.
  void configure(const ProcessorSetup& setup) override { setup_ = setup; }

  // Draws the source rectangle of the input into the destination rectangle of the output, and
  // returns once the output is complete. Views of another backend are refused.
  VideoResult<void> blit(ProcessorView& output, ProcessorView& input) override {
    auto* out = dynamic_cast<VaView*>(&output);
    auto* in = dynamic_cast<VaView*>(&input);
    if (!out || !in) return std::unexpected(va_error(VA_STATUS_ERROR_INVALID_SURFACE));
    auto rect = [](const VideoRect& r) {
      // The edges become a position and a size: left 100 and right 740 give x 100 and width 640.
      // VA-API holds these in 16 bits, so coordinates must fit.
      return VARectangle{static_cast<std::int16_t>(r.left), static_cast<std::int16_t>(r.top),
                         static_cast<std::uint16_t>(r.right - r.left), static_cast<std::uint16_t>(r.bottom - r.top)};
    };
    VARectangle source = rect(setup_.source), destination = rect(setup_.destination);
    VAProcPipelineParameterBuffer params{};
    params.surface = in->id();
    // The parameters hold the addresses of these two locals, which therefore have to live until
    // the picture has been submitted.
    params.surface_region = &source;
    params.output_region = &destination;
    // Opaque black, for the part of the output outside the destination rectangle, such as the bars
    // beside a picture of another shape.
    params.output_background_color = 0xff000000;
    // Full-range RGB in, studio-range BT.601 out.
    params.surface_color_standard = VAProcColorStandardSRGB;
    params.output_color_standard = VAProcColorStandardBT601;
    params.input_color_properties.color_range = VA_SOURCE_RANGE_FULL;
    params.output_color_properties.color_range = VA_SOURCE_RANGE_REDUCED;
    params.filter_flags = VA_FRAME_PICTURE | VA_FILTER_SCALING_DEFAULT;
    VABufferID buffer = VA_INVALID_ID;
    VAStatus status = vaCreateBuffer(display_, context_, VAProcPipelineParameterBufferType, sizeof params, 1,
                                     &params, &buffer);
    if (status != VA_STATUS_SUCCESS) return std::unexpected(va_error(status));
    status = vaBeginPicture(display_, context_, out->id());
    if (status == VA_STATUS_SUCCESS) status = vaRenderPicture(display_, context_, &buffer, 1);
    VAStatus ended = status == VA_STATUS_SUCCESS ? vaEndPicture(display_, context_) : status;
    // Released on success and failure alike, before the returns below; ended carries the first
    // error that occurred.
    vaDestroyBuffer(display_, buffer);
    if (ended != VA_STATUS_SUCCESS) return std::unexpected(va_error(ended));
    // The encoder reads the surface next; wait for the conversion to land.
    if (status = vaSyncSurface(display_, out->id()); status != VA_STATUS_SUCCESS)
      return std::unexpected(va_error(status));
    return {};
  }

 private:
  VADisplay display_;
  VAContextID context_;
  VAConfigID config_;
  ProcessorSetup setup_;
};

// Answers which formats the post-processor handles and makes processors and views for it. It owns
// the configuration it queries and borrows the display, so the device must outlive it.
class VaEnumerator final : public ProcessorEnumerator {
 public:
  VaEnumerator(VADisplay display, VAConfigID config, ProcessorContent content)
      : display_(display), config_(config), content_(content) {}
  ~VaEnumerator() override {
    if (config_ != VA_INVALID_ID) vaDestroyConfig(display_, config_);
  }

  VideoResult<std::uint32_t> check_format(PixelFormat format) override {
    unsigned count = 0;
    // The first query, without an array, gives only the number of attributes; the second fills the
    // list and updates the count.
    VAStatus status = vaQuerySurfaceAttributes(display_, config_, nullptr, &count);
    if (status != VA_STATUS_SUCCESS) return std::unexpected(va_error(status));
    std::vector<VASurfaceAttrib> attributes(count);
    status = vaQuerySurfaceAttributes(display_, config_, attributes.data(), &count);
    if (status != VA_STATUS_SUCCESS) return std::unexpected(va_error(status));
    const int fourcc = format == PixelFormat::bgra ? VA_FOURCC_BGRA : VA_FOURCC_NV12;
    for (unsigned i = 0; i < count; ++i) {
      // The driver lists one pixel format attribute per format and does not separate input from
      // output, so a match counts for both.
      if (attributes[i].type == VASurfaceAttribPixelFormat && attributes[i].value.value.i == fourcc)
        return FORMAT_SUPPORT_INPUT | FORMAT_SUPPORT_OUTPUT;
    }
    // An unlisted format is a valid answer with no support bits, not an error.
    return 0u;
  }

  VideoResult<std::unique_ptr<VideoProcessorEngine>> create_processor() override {
    // The processor gets a configuration of its own because it destroys it; sharing config_ would
    // destroy it twice.
    VAConfigID config = VA_INVALID_ID;
    VAStatus status = vaCreateConfig(display_, VAProfileNone, VAEntrypointVideoProc, nullptr, 0, &config);
    if (status != VA_STATUS_SUCCESS) return std::unexpected(va_error(status));
    VAContextID context = VA_INVALID_ID;
    status = vaCreateContext(display_, config, static_cast<int>(content_.output_width),
                             static_cast<int>(content_.output_height), VA_PROGRESSIVE, nullptr, 0, &context);
    if (status != VA_STATUS_SUCCESS) {
      // No processor has taken the configuration over yet, so it has to be released here.
      vaDestroyConfig(display_, config);
      return std::unexpected(va_error(status));
    }
    return std::make_unique<VaProcessor>(display_, context, config);
  }

  VideoResult<std::unique_ptr<ProcessorView>> create_input_view(std::shared_ptr<VideoSurface> surface) override {
    return view(std::move(surface));
  }
  VideoResult<std::unique_ptr<ProcessorView>> create_output_view(std::shared_ptr<VideoSurface> surface) override {
    return view(std::move(surface));
  }

 private:
  // Input and output views are the same thing here. The cast shares ownership with the caller's
  // pointer and gives null for a null or foreign surface, which ends as an invalid surface error.
  static VideoResult<std::unique_ptr<ProcessorView>> view(std::shared_ptr<VideoSurface> surface) {
    auto va = std::dynamic_pointer_cast<VaSurface>(surface);
    if (!va) return std::unexpected(va_error(VA_STATUS_ERROR_INVALID_SURFACE));
    return std::make_unique<VaView>(std::move(va));
  }

  VADisplay display_;
  VAConfigID config_;
  ProcessorContent content_;
};

class VaTransform;

// An open VA-API device: it hands out surfaces, processors and encoders. It must be owned by a
// shared_ptr, because an encoder bound to it takes a share through shared_from_this.
class VaDevice final : public VideoDevice, public std::enable_shared_from_this<VaDevice> {
 public:
  VaDevice(BufferPtr device, AdapterId id) : device_(std::move(device)), id_(id) {
    auto* hw = reinterpret_cast<AVHWDeviceContext*>(device_->data);
    // The display belongs to FFmpeg's device context and stays valid while device_ or another
    // reference to that context is held.
    display_ = static_cast<AVVAAPIDeviceContext*>(hw->hwctx)->display;
  }

  VADisplay display() const { return display_; }

  std::optional<AdapterId> adapter_id() override { return id_; }

  // Video post-processing is not tied to a codec, so it is listed under the profile "none".
  bool has_video() override { return has_entrypoint(VAProfileNone, VAEntrypointVideoProc); }

  VideoResult<std::unique_ptr<ProcessorEnumerator>> create_processor_enumerator(
      const ProcessorContent& content) override {
    VAConfigID config = VA_INVALID_ID;
    VAStatus status = vaCreateConfig(display_, VAProfileNone, VAEntrypointVideoProc, nullptr, 0, &config);
    if (status != VA_STATUS_SUCCESS) return std::unexpected(va_error(status));
    return std::make_unique<VaEnumerator>(display_, config, content);
  }

  // Takes a surface from the pool of its format and size. The frame refers to the pool, so the
  // surface stays valid even if the device object is dropped first.
  VideoResult<std::shared_ptr<VideoSurface>> create_surface(const SurfaceDesc& desc) override {
    auto pool = frames_for(desc.format, desc.width, desc.height);
    if (!pool) return std::unexpected(pool.error());
    FramePtr frame(av_frame_alloc());
    if (!frame) return std::unexpected(av_error(AVERROR(ENOMEM)));
    if (int rc = av_hwframe_get_buffer(*pool, frame.get(), 0); rc < 0) return std::unexpected(av_error(rc));
    return std::make_shared<VaSurface>(desc, std::move(frame));
  }

  // Copies BGRA rows from memory into a surface. The bytes must cover pitch times height: a pitch
  // of 7680 and 1080 rows need 8294400. The pitch is widened before multiplying so that the
  // product cannot wrap at 32 bits.
  VideoResult<void> upload(VideoSurface& surface, std::span<const std::uint8_t> bytes, std::uint32_t pitch) override {
    auto* va = dynamic_cast<VaSurface*>(&surface);
    const SurfaceDesc& desc = surface.desc();
    if (!va || desc.format != PixelFormat::bgra || bytes.size() < std::size_t{pitch} * desc.height)
      return std::unexpected(av_error(AVERROR(EINVAL)));
    FramePtr source(av_frame_alloc());
    if (!source) return std::unexpected(av_error(AVERROR(ENOMEM)));
    source->format = AV_PIX_FMT_BGRA;
    source->width = static_cast<int>(desc.width);
    source->height = static_cast<int>(desc.height);
    // The frame only borrows the caller's bytes; with no buffer reference set, freeing it leaves
    // them alone. The const is cast away to fit the field's type, and the transfer only reads from
    // it.
    source->data[0] = const_cast<std::uint8_t*>(bytes.data());
    source->linesize[0] = static_cast<int>(pitch);
    if (int rc = av_hwframe_transfer_data(va->frame(), source.get(), 0); rc < 0) return std::unexpected(av_error(rc));
    return {};
  }

  VideoResult<std::vector<std::unique_ptr<EncoderActivation>>> hardware_h264_encoders() override;

  // The frame pool of one format and size, made on first use.
  VideoResult<AVBufferRef*> frames_for(PixelFormat format, std::uint32_t width, std::uint32_t height) {
    auto key = std::tuple{format, width, height};
    // The caller gets a borrowed pointer; the map keeps the reference. Anyone who needs the pool
    // for longer must take a reference, as set_output_type does.
    if (auto found = pools_.find(key); found != pools_.end()) return found->second.get();
    BufferPtr frames(av_hwframe_ctx_alloc(device_.get()));
    if (!frames) return std::unexpected(av_error(AVERROR(ENOMEM)));
    auto* context = reinterpret_cast<AVHWFramesContext*>(frames->data);
    // The frames are VA surfaces to FFmpeg, while sw_format tells the layout of the pixels inside
    // them. All fields must be set before the init call below.
    context->format = AV_PIX_FMT_VAAPI;
    context->sw_format = format == PixelFormat::bgra ? AV_PIX_FMT_BGRA : AV_PIX_FMT_NV12;
    context->width = static_cast<int>(width);
    context->height = static_cast<int>(height);
    context->initial_pool_size = 0;  // grows as needed
    // A pool that fails here is dropped and not stored, so the next request tries again.
    if (int rc = av_hwframe_ctx_init(frames.get()); rc < 0) return std::unexpected(av_error(rc));
    // Read before the move, which leaves frames empty.
    AVBufferRef* raw = frames.get();
    pools_.emplace(key, std::move(frames));
    return raw;
  }

  bool has_entrypoint(VAProfile profile, VAEntrypoint wanted) const {
    // At least one element, since a negative maximum would turn into a huge size in the cast.
    std::vector<VAEntrypoint> entrypoints(static_cast<std::size_t>(std::max(vaMaxNumEntrypoints(display_), 1)));
    int count = 0;
    // A profile the driver does not know makes the query fail, which here simply means no.
    if (vaQueryConfigEntrypoints(display_, profile, entrypoints.data(), &count) != VA_STATUS_SUCCESS) return false;
    return std::find(entrypoints.begin(), entrypoints.begin() + count, wanted) != entrypoints.begin() + count;
  }

 private:
  BufferPtr device_;
  VADisplay display_ = nullptr;
  AdapterId id_{};
  std::map<std::tuple<PixelFormat, std::uint32_t, std::uint32_t>, BufferPtr> pools_;
};

// libavcodec's encoder in the shape of an evented transform: an input
// request whenever it can take a picture, an output event per packet.
class VaTransform final : public EncoderTransform {
 public:
  VaTransform(const AVCodec* codec, bool low_power) : codec_(codec), low_power_(low_power) {}
  // Also covers an encoder dropped without end_streaming; after an explicit call there is nothing
  // left to do.
  ~VaTransform() override { end_streaming(); }

  bool asynchronous() override { return true; }
  // Nothing is locked, so there is nothing to undo.
  VideoResult<void> unlock_asynchronous() override { return {}; }
  void set_low_latency() override { low_latency_ = true; }

  // Must come before set_output_type, which takes its frame pool from this device. The shared
  // pointer keeps the device alive as long as the encoder.
  VideoResult<void> bind_device(VideoDevice& device) override {
    auto* va = dynamic_cast<VaDevice*>(&device);
    if (!va) return std::unexpected(av_error(AVERROR(EINVAL)));
    device_ = va->shared_from_this();
    return {};
  }

  bool has_codec_values() override { return true; }
  // The values are only stored. set_output_type reads them when it opens the codec, so later
  // changes do not reach an open encoder, except force_key_frame, which the next picture uses.
  void set_codec_value(CodecValue which, std::uint32_t value) override {
    switch (which) {
      case CodecValue::low_latency_mode: low_latency_ = value != 0; break;
      // Any mode other than constant rate is run as variable rate.
      case CodecValue::rate_control_mode: constant_rate_ = value == RATE_CONTROL_CBR; break;
      case CodecValue::mean_bit_rate: bit_rate_ = value; break;
      case CodecValue::gop_size: gop_size_ = value; break;
      case CodecValue::b_picture_count: b_frames_ = value; break;
      // The cap keeps the unsigned 100 - quality from wrapping when the level is computed: quality
      // 100 gives level 1, 50 gives 1 + 300 / 100 = 4, and 0 gives 7.
      case CodecValue::quality_vs_speed: quality_ = std::min<std::uint32_t>(value, 100); break;
      case CodecValue::force_key_frame: force_key_ = value != 0; break;
    }
  }

  // The codec is opened here: only now are size, rate and profile known.
  VideoResult<void> set_output_type(const H264OutputType& type) override {
    if (!device_) return std::unexpected(av_error(AVERROR(EINVAL)));
    // The encoder takes its input from the pool that create_surface uses for NV12 of this size, so
    // those surfaces can be passed in without a copy.
    auto frames = device_->frames_for(PixelFormat::nv12, type.width, type.height);
    if (!frames) return std::unexpected(frames.error());
    CodecPtr context(avcodec_alloc_context3(codec_));
    if (!context) return std::unexpected(av_error(AVERROR(ENOMEM)));
    context->width = static_cast<int>(type.width);
    context->height = static_cast<int>(type.height);
    context->time_base = {1, 10'000'000};  // 100 ns units
    context->framerate = {static_cast<int>(type.frame_rate), 1};
    context->pix_fmt = AV_PIX_FMT_VAAPI;
    context->sw_pix_fmt = AV_PIX_FMT_NV12;
    // The codec context gets its own reference and releases it when it is freed.
    context->hw_frames_ctx = av_buffer_ref(*frames);
    // A rate set through set_codec_value wins over the one in the output type; 0 means none was
    // set.
    std::int64_t rate = bit_rate_ ? bit_rate_ : type.bit_rate;
    context->bit_rate = rate;
    context->rc_max_rate = rate;
    // The rate buffer holds one second of video: 4000000 bits at 4 Mbit/s. The field is an int,
    // hence the cap.
    context->rc_buffer_size = static_cast<int>(std::min<std::int64_t>(rate, INT32_MAX));
    // Without a set value there is a key frame every ten seconds: 300 pictures at 30 per second.
    context->gop_size = gop_size_ ? static_cast<int>(gop_size_) : static_cast<int>(10 * type.frame_rate);
    context->max_b_frames = static_cast<int>(b_frames_);
    context->profile = type.profile == H264_PROFILE_BASELINE ? FF_PROFILE_H264_BASELINE
                                                             : FF_PROFILE_H264_CONSTRAINED_BASELINE;
    if (low_latency_) context->flags |= AV_CODEC_FLAG_LOW_DELAY;
    // The drivers' quality levels count from 1 (best); libavcodec clamps to the driver's range.
    if (quality_) context->compression_level = 1 + static_cast<int>((100 - *quality_) * 6 / 100);
    AVDictionary* options = nullptr;
    av_dict_set(&options, "rc_mode", constant_rate_ ? "CBR" : "VBR", 0);
    // One picture in flight at a time, so the encoder does not hold back packets to work on
    // several in parallel.
    if (low_latency_) av_dict_set(&options, "async_depth", "1", 0);
    if (low_power_) av_dict_set(&options, "low_power", "1", 0);
    int rc = avcodec_open2(context.get(), codec_, &options);
    // The open call leaves the options it did not use in the dictionary, so it is freed after
    // success and failure alike.
    av_dict_free(&options);
    if (rc < 0) return std::unexpected(av_error(rc));
    // Stored only after a successful open, so a failed attempt leaves an earlier encoder in place.
    context_ = std::move(context);
    return {};
  }

  // The size was fixed when the codec was opened, so this only confirms it. It fails before
  // set_output_type or with another size.
  VideoResult<void> set_input_type(const Nv12InputType& type) override {
    if (!context_ || context_->width != static_cast<int>(type.width) || context_->height != static_cast<int>(type.height))
      return std::unexpected(av_error(AVERROR(EINVAL)));
    return {};
  }

  bool has_events() override { return true; }

  VideoResult<void> begin_streaming() override {
    if (!context_) return std::unexpected(av_error(AVERROR(EINVAL)));
    // The first request starts the exchange; after that each accepted picture adds the next one.
    events_.push_back({EncoderEvent::need_input, 0});
    return {};
  }

  VideoResult<std::optional<EncoderEvent>> next_event() override {
    // Does not wait: an empty result says that nothing is pending now.
    if (events_.empty()) return std::optional<EncoderEvent>();
    EncoderEvent event = events_.front();
    events_.pop_front();
    return event;
  }

  // Encodes one picture and collects the packets that are ready. The time is in the 100 ns units
  // of the codec's time base; the duration is not used.
  VideoResult<void> process_input(std::shared_ptr<VideoSurface> nv12, std::int64_t time, std::int64_t) override {
    auto* va = dynamic_cast<VaSurface*>(nv12.get());
    if (!context_ || !va || va->desc().format != PixelFormat::nv12) return std::unexpected(av_error(AVERROR(EINVAL)));
    // The clone refers to the same surface but has its own fields, so time and picture type can be
    // set without touching the caller's frame. The pixels are shared, so the surface must not be
    // redrawn while the encoder still reads it.
    FramePtr frame(av_frame_clone(va->frame()));
    if (!frame) return std::unexpected(av_error(AVERROR(ENOMEM)));
    frame->pts = time;
    // The exchange clears the request, so one call forces one key frame; otherwise the encoder
    // picks the type.
    frame->pict_type = std::exchange(force_key_, false) ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    if (int rc = avcodec_send_frame(context_.get(), frame.get()); rc < 0) return std::unexpected(av_error(rc));
    // Emptying the encoder after each picture leaves it ready for the next, and puts the output
    // events ahead of the new input request.
    if (auto drained = drain(); !drained) return drained;
    events_.push_back({EncoderEvent::need_input, 0});
    return {};
  }

  VideoResult<EncoderOutput> process_output() override {
    // Each have_output event has one entry in this queue, so a caller that follows the events does
    // not end up here.
    if (outputs_.empty()) return EncoderOutput{EncoderOutput::need_more_input, {}, {}};
    EncoderOutput output = std::move(outputs_.front());
    outputs_.pop_front();
    return output;
  }

  VideoResult<void> use_first_available_output_type() override { return {}; }

  VideoResult<std::vector<std::uint8_t>> sequence_header() override {
    // An encoder that is not open or has no extradata gives an empty header, not an error.
    if (!context_ || !context_->extradata) return std::vector<std::uint8_t>();
    return std::vector<std::uint8_t>(context_->extradata, context_->extradata + context_->extradata_size);
  }

  void end_streaming() override {
    if (!context_) return;
    // A null frame tells the encoder that no more pictures follow. What it still holds is then
    // received and thrown away, so packets that are wanted must be taken before this call.
    avcodec_send_frame(context_.get(), nullptr);
    PacketPtr packet(av_packet_alloc());
    while (packet && avcodec_receive_packet(context_.get(), packet.get()) == 0) av_packet_unref(packet.get());
    // Without a context begin_streaming and process_input fail until set_output_type opens a new
    // one.
    context_.reset();
    events_.clear();
    outputs_.clear();
  }

 private:
  VideoResult<void> drain() {
    PacketPtr packet(av_packet_alloc());
    if (!packet) return std::unexpected(av_error(AVERROR(ENOMEM)));
    for (;;) {
      int rc = avcodec_receive_packet(context_.get(), packet.get());
      // The first code means the encoder wants another picture, the second that it is flushed;
      // both end the loop normally.
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return {};
      if (rc < 0) return std::unexpected(av_error(rc));
      // The last value is 1 for a key frame and 0 for any other picture.
      EncoderOutput output{EncoderOutput::sample, {}, (packet->flags & AV_PKT_FLAG_KEY) ? 1u : 0u};
      // Copied before the unref, which may free the packet's memory.
      output.bytes.assign(packet->data, packet->data + packet->size);
      av_packet_unref(packet.get());
      outputs_.push_back(std::move(output));
      // Queued together with the output, so events and outputs stay equal in number and order.
      events_.push_back({EncoderEvent::have_output, 0});
    }
  }

  // A static description inside libavcodec, never freed here.
  const AVCodec* codec_;
  bool low_power_;
  std::shared_ptr<VaDevice> device_;
  CodecPtr context_;
  bool low_latency_ = false, constant_rate_ = true, force_key_ = false;
  // Zero in the rate and the key frame distance means "not set" and selects the defaults in
  // set_output_type.
  std::uint32_t bit_rate_ = 0, gop_size_ = 0, b_frames_ = 0;
  // Optional because 0 is a valid quality; when unset, the encoder's own default level stays.
  std::optional<std::uint32_t> quality_;
  std::deque<EncoderEvent> events_;
  std::deque<EncoderOutput> outputs_;
};

// Describes an encoder that can be started. It holds no graphics resources, so listing encoders is
// cheap and shutdown_object has nothing to release.
class VaActivation final : public EncoderActivation {
 public:
  VaActivation(std::string name, AdapterId id, const AVCodec* codec, bool low_power)
      : name_(std::move(name)), id_(id), codec_(codec), low_power_(low_power) {}
  std::optional<std::string> friendly_name() override { return name_; }
  std::optional<std::vector<std::uint8_t>> adapter_id() override {
    return std::vector<std::uint8_t>(id_.begin(), id_.end());
  }
  // Each call gives a new transform with no device; bind_device has to follow.
  VideoResult<std::unique_ptr<EncoderTransform>> activate() override {
    return std::make_unique<VaTransform>(codec_, low_power_);
  }
  void shutdown_object() override {}

 private:
  std::string name_;
  AdapterId id_;
  const AVCodec* codec_;
  bool low_power_;
};

// Offers at most one encoder. An FFmpeg without h264_vaapi or a driver that cannot encode gives an
// empty list, not an error. It is defined here because it needs VaActivation complete.
VideoResult<std::vector<std::unique_ptr<EncoderActivation>>> VaDevice::hardware_h264_encoders() {
  std::vector<std::unique_ptr<EncoderActivation>> found;
  const AVCodec* codec = avcodec_find_encoder_by_name("h264_vaapi");
  if (!codec) return found;
  bool full = has_entrypoint(VAProfileH264ConstrainedBaseline, VAEntrypointEncSlice);
  bool low_power = has_entrypoint(VAProfileH264ConstrainedBaseline, VAEntrypointEncSliceLP);
  if (!full && !low_power) return found;
  std::string name = "VA-API H.264";
  if (const char* vendor = vaQueryVendorString(display_); vendor && *vendor) name = vendor;
  // The low-power entry point is used only when the full one is missing, so the flag is the
  // negation of full.
  found.push_back(std::make_unique<VaActivation>(std::move(name), id_, codec, !full));
  return found;
}

class VaBackend final : public VideoBackend {
 public:
  VideoResult<std::shared_ptr<VideoDevice>> open_device(std::uint32_t adapter) override {
    static std::once_flag quiet;
    // The log level is global to the process, so it is set once, at the first open.
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
    // The X screen is one adapter: the device that shows it, else the
    // machine's first render node.
    if (adapter != 0) return std::unexpected(no_device("ekran kartı bulunamadı"));
    std::optional<std::string> node = render_node_of_screen();
    if (!node) {
      auto nodes = render_nodes();
      if (nodes.empty()) return std::unexpected(no_device("VA-API aygıtı yok"));
      // Without an answer from the X server the lowest-numbered node is taken, for example
      // renderD128 before renderD129.
      node = nodes.front();
    }
    struct stat info {};
    // The device number is read for the adapter id below, and a node that does not exist is caught
    // before FFmpeg tries it.
    if (::stat(node->c_str(), &info) != 0) return std::unexpected(no_device("VA-API aygıtı yok"));
    AVBufferRef* raw = nullptr;
    if (int rc = av_hwdevice_ctx_create(&raw, AV_HWDEVICE_TYPE_VAAPI, node->c_str(), nullptr, 0); rc < 0) {
      VideoError error = av_error(rc);
      // A node whose driver cannot be started counts as no device, so the caller treats it like a
      // machine without VA-API.
      error.no_device = true;
      return std::unexpected(error);
    }
    AdapterId id{};
    std::uint64_t rdev = info.st_rdev;
    // The node's device number serves as the id: renderD128 has major 226 and minor 128, so 226 *
    // 256 + 128 = 57984. AdapterId must not be larger than the eight bytes copied from.
    std::memcpy(id.data(), &rdev, id.size());
    return std::make_shared<VaDevice>(BufferPtr(raw), id);
  }
};

}  // namespace

// Made on first use and never destroyed, so the reference stays valid until the process ends, even
// during the destruction of other static objects.
VideoBackend& system_video_backend() {
  static VaBackend* backend = new VaBackend;
  return *backend;
}

}  // namespace platform
