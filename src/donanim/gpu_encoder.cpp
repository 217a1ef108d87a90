// The hardware encoder driven by its events: input requests are counted,
// outputs collected into a queue that every call hands out.
#include "donanim/gpu_encoder.h"

#include <algorithm>
#include <thread>
#include <tuple>

#include <fmt/format.h>

#include "donanim/donanim.h"
#include "log.h"
#include "text.h"

namespace {

// Drives a hardware encoder that announces through events when it wants a picture and when it has
// output. Creation tries the card's encoders in turn until one accepts the whole setup. After
// that, each encode call first drains the events, waits for an input request, feeds one surface
// and waits briefly for output, while finished packets gather in a queue that is handed out whole.
// The state lives in the GpuEncoder, without locks. An encoder that lets a requested key frame
// wait too long is replaced in place, behind the caller's reference.
constexpr const char* IMP_TARGET = "zerlavo_vedovizi::donanim::imp";

using platform::CodecValue;
using platform::EncoderEvent;
using platform::EncoderOutput;
using Clock = std::chrono::steady_clock;

std::unexpected<std::string> failed(const platform::VideoError& error) {
  return std::unexpected(windows_error_text(error));
}

std::string display_name(const std::optional<std::string>& stored) {
  if (!stored) return "ekran kartı kodlayıcısı";
  return text::is_valid_utf8(*stored) ? *stored : std::string();
}

void read_sequence_header(GpuEncoder& encoder) {
  // A failed read keeps the header known so far.
  if (auto header = encoder.transform->sequence_header()) encoder.sequence_header = std::move(*header);
}

// Fetches the one output that a have_output event announced. Only a real sample can add a packet;
// the other kinds return success with the queue unchanged.
std::expected<void, std::string> take_gpu_output(GpuEncoder& encoder) {
  auto output = encoder.transform->process_output();
  if (!output) return failed(output.error());
  switch (output->kind) {
    case EncoderOutput::stream_change:
      // The new format needs an output type before encoding goes on, and its parameter sets may
      // differ, so the header is read again.
      if (auto changed = encoder.transform->use_first_available_output_type(); !changed)
        return failed(changed.error());
      read_sequence_header(encoder);
      return {};
    case EncoderOutput::need_more_input:
    case EncoderOutput::no_sample: return {};
    case EncoderOutput::sample: break;
  }
  std::vector<std::uint8_t> bytes = std::move(output->bytes);
  NalScan scan = scan_nal_units(bytes);
  auto has = [&](std::uint8_t type) { return std::find(scan.types.begin(), scan.types.end(), type) != scan.types.end(); };
  // Either sign is enough: the encoder's own clean point mark or a NAL unit of type 5, an IDR
  // slice.
  bool key = (output->clean_point && *output->clean_point != 0) || has(5);
  // A decoder can start at a key frame only with the parameter sets. A packet holding just type 5
  // gets the stored header in front; one with 7, 8 and 5 stays as it is.
  if (key && !has(7) && !encoder.sequence_header.empty())
    bytes.insert(bytes.begin(), encoder.sequence_header.begin(), encoder.sequence_header.end());
  if (bytes.empty()) return {};
  // Any key frame ends the wait, including one that came from the regular interval and not from
  // the request.
  if (key) encoder.key_frame_pending = false;
  encoder.output_queue.push_back({std::move(bytes), key});
  return {};
}

// Handles every event waiting now; on an error the queue keeps its packets.
std::expected<void, std::string> handle_events(GpuEncoder& encoder) {
  for (;;) {
    auto event = encoder.transform->next_event();
    if (!event) return failed(event.error());
    if (!*event) return {};
    // A negative status is a failure whatever the kind of event, so it is tested before the kind.
    if ((*event)->status && *(*event)->status < 0)
      return std::unexpected(fmt::format("kodlayıcı hatası (0x{:08x})", static_cast<std::uint32_t>(*(*event)->status)));
    switch ((*event)->kind) {
      // Each request is a credit for one process_input call. Credits add up here and
      // encode_gpu_frame spends them one by one.
      case EncoderEvent::need_input: ++encoder.pending_inputs; break;
      case EncoderEvent::have_output:
        if (auto taken = take_gpu_output(encoder); !taken) return taken;
        break;
      case EncoderEvent::error: return std::unexpected("kodlayıcı hata bildirdi");
      case EncoderEvent::other: break;
    }
  }
}

std::vector<EncodedPacket> hand_out(GpuEncoder& encoder) {
  std::vector<EncodedPacket> out(std::make_move_iterator(encoder.output_queue.begin()),
                                 std::make_move_iterator(encoder.output_queue.end()));
  encoder.output_queue.clear();
  return out;
}

// Takes the transform through its setup in a fixed order: unlock, device, codec values, output
// type, input type, start. On failure the transform may stay half set up in the encoder, and
// create_gpu_encoder lets it go.
std::expected<void, std::string> set_up(GpuEncoder& encoder, platform::EncoderActivation& activation,
                                        platform::VideoDevice& device) {
  auto transform = activation.activate();
  if (!transform) return failed(transform.error());
  if (!*transform) return failed({});
  encoder.transform = std::move(*transform);
  auto& t = *encoder.transform;
  if (t.asynchronous()) {
    if (auto unlocked = t.unlock_asynchronous(); !unlocked) return failed(unlocked.error());
  }
  t.set_low_latency();
  if (auto bound = t.bind_device(device); !bound) return failed(bound.error());
  encoder.codec_api = t.has_codec_values();
  if (encoder.codec_api) {
    // The results of these calls are ignored, so an encoder that refuses a value is still used. At
    // 30 frames per second the key frame interval comes to 300 pictures. Without B-frames, packets
    // come out in the order the pictures went in.
    t.set_codec_value(CodecValue::low_latency_mode, 1);
    t.set_codec_value(CodecValue::rate_control_mode, platform::RATE_CONTROL_CBR);
    t.set_codec_value(CodecValue::mean_bit_rate, encoder.bit_rate);
    t.set_codec_value(CodecValue::gop_size, 10 * encoder.frame_rate);
    t.set_codec_value(CodecValue::b_picture_count, 0);
    t.set_codec_value(CodecValue::quality_vs_speed, GPU_QUALITY_VS_SPEED);
  }
  std::string refused;
  bool typed = false;
  // The constrained profile is tried first and plain baseline second; if both are refused, the
  // error of the second is reported.
  for (std::uint32_t profile : {platform::H264_PROFILE_CONSTRAINED_BASELINE, platform::H264_PROFILE_BASELINE}) {
    auto set = t.set_output_type({encoder.width, encoder.height, encoder.bit_rate, encoder.frame_rate, profile});
    if (set) {
      typed = true;
      break;
    }
    refused = fmt::format("temel profil kabul edilmedi: {}", windows_error_text(set.error()));
  }
  if (!typed) return std::unexpected(refused);
  if (auto input = t.set_input_type({encoder.width, encoder.height, encoder.frame_rate}); !input)
    return std::unexpected(fmt::format("NV12 girişi kabul edilmedi: {}", windows_error_text(input.error())));
  // Without events no input request would ever be counted, and each encode call would run into its
  // timeout.
  if (!t.has_events()) return std::unexpected("kodlayıcı eşzamansız değil");
  if (auto started = t.begin_streaming(); !started) return failed(started.error());
  return {};
}

// An encoder that let a requested key frame wait too long is made anew; its
// first picture is a key frame. Packets already out stay queued.
std::expected<void, std::string> renew_gpu_encoder(GpuEncoder& encoder) {
  logging::warn(IMP_TARGET, "İstenen anahtar kare {} karedir gelmedi; ekran kartı kodlayıcısı yeniden açılıyor",
                encoder.inputs_since_key_request);
  // Dropping the encoder clears its queue, so the packets are moved out first and put back into
  // the new encoder.
  auto queued = std::move(encoder.output_queue);
  auto device = encoder.device;
  auto [w, h, rate, fps, timing] =
      std::tuple{encoder.width, encoder.height, encoder.bit_rate, encoder.frame_rate, encoder.timing};
  drop_gpu_encoder(encoder);
  auto fresh = create_gpu_encoder(std::move(device), w, h, rate, fps, timing);
  // On failure the encoder stays without a transform, and later encode and poll calls report it as
  // closed.
  if (!fresh) return std::unexpected(fresh.error());
  encoder = std::move(*fresh);
  encoder.output_queue = std::move(queued);
  return {};
}

}  // namespace

GpuEncoder& GpuEncoder::operator=(GpuEncoder&& other) noexcept {
  if (this != &other) {
    // The old transform must get its end-of-stream messages before it is replaced, which a
    // defaulted assignment would leave out. The self-assignment test above keeps this from
    // dropping the very encoder being moved. Every new field has to be added to the list below by
    // hand.
    drop_gpu_encoder(*this);
    name = std::move(other.name);
    transform = std::move(other.transform);
    codec_api = other.codec_api;
    pending_inputs = other.pending_inputs;
    sequence_header = std::move(other.sequence_header);
    output_queue = std::move(other.output_queue);
    device = std::move(other.device);
    width = other.width;
    height = other.height;
    bit_rate = other.bit_rate;
    frame_rate = other.frame_rate;
    timing = other.timing;
    key_frame_pending = other.key_frame_pending;
    inputs_since_key_request = other.inputs_since_key_request;
  }
  return *this;
}

GpuEncoder::~GpuEncoder() { drop_gpu_encoder(*this); }

std::string windows_error_text(const platform::VideoError& error) {
  std::string_view message = error.message;
  // System messages often end in a line break, which would otherwise stand between the text and
  // the code.
  while (!message.empty() && (message.back() == ' ' || message.back() == '\t' || message.back() == '\r' ||
                              message.back() == '\n'))
    message.remove_suffix(1);
  if (message.empty()) return fmt::format("0x{:08X}", error.code);
  return fmt::format("{} (0x{:08x})", message, error.code);
}

// Tries the encoders in the order the device lists them and returns the first that passes set_up.
// If all fail, the caller gets the error of the last one, while the log holds each of them.
std::expected<GpuEncoder, std::string> create_gpu_encoder(std::shared_ptr<platform::VideoDevice> device,
                                                          std::uint32_t width, std::uint32_t height,
                                                          std::uint32_t bit_rate, std::uint32_t frame_rate,
                                                          GpuEncoderTiming timing) {
  if (!device) return std::unexpected(NO_H264_ENCODER_TEXT);
  auto found = device->hardware_h264_encoders();
  if (!found) return failed(found.error());
  std::vector<std::unique_ptr<platform::EncoderActivation>> activations;
  for (auto& a : *found)
    if (a) activations.push_back(std::move(a));
  // Encoders of another adapter cannot read this device's surfaces; one
  // that does not tell its adapter is tried anyway.
  if (auto own = device->adapter_id()) {
    std::erase_if(activations, [&](const std::unique_ptr<platform::EncoderActivation>& a) {
      auto id = a->adapter_id();
      // Only an identifier of equal length with different bytes rules an encoder out; one of
      // another length cannot be compared and is kept.
      return id && id->size() == own->size() && !std::equal(id->begin(), id->end(), own->begin());
    });
  }
  if (activations.empty()) return std::unexpected(NO_H264_ENCODER_TEXT);

  std::string last_error;
  for (auto& activation : activations) {
    GpuEncoder encoder;
    encoder.name = display_name(activation->friendly_name());
    encoder.device = device;
    encoder.width = width;
    encoder.height = height;
    encoder.bit_rate = bit_rate;
    encoder.frame_rate = frame_rate;
    encoder.timing = timing;
    if (auto ready = set_up(encoder, *activation, *device); !ready) {
      logging::info(IMP_TARGET, "Ekran kartı kodlayıcısı {} açılamadı: {}", encoder.name, ready.error());
      // A half-made transform is let go without the end-of-stream messages.
      encoder.transform.reset();
      activation->shutdown_object();
      last_error = ready.error();
      continue;
    }
    // Read now for encoders that already know their parameter sets; a later stream change reads
    // them again.
    read_sequence_header(encoder);
    return encoder;
  }
  return std::unexpected(last_error);
}

std::expected<std::vector<EncodedPacket>, std::string> poll_gpu_encoder(GpuEncoder& encoder) {
  if (!encoder.transform) return std::unexpected("ekran kartı kodlayıcısı kapalı");
  if (auto handled = handle_events(encoder); !handled) return std::unexpected(handled.error());
  return hand_out(encoder);
}

std::expected<std::vector<EncodedPacket>, std::string> encode_gpu_frame(
    GpuEncoder& encoder, const std::shared_ptr<platform::VideoSurface>& nv12, std::int64_t time, bool key_frame) {
  if (!encoder.transform) return std::unexpected("ekran kartı kodlayıcısı kapalı");
  // With a patience of 3 and a key frame asked at picture A only, the count is 1 after A, 2 after
  // B and 3 after C. If none has come out when D arrives, the encoder is made anew and D is asked
  // for as a key frame.
  if (encoder.key_frame_pending && encoder.inputs_since_key_request >= KEY_FRAME_PATIENCE) {
    if (auto renewed = renew_gpu_encoder(encoder); !renewed) return std::unexpected(renewed.error());
    key_frame = true;
  }
  auto deadline = Clock::now() + encoder.timing.input_wait;
  for (;;) {
    if (auto handled = handle_events(encoder); !handled) return std::unexpected(handled.error());
    // A credit left from earlier events lets the picture through without sleeping.
    if (encoder.pending_inputs > 0) break;
    if (Clock::now() >= deadline) return std::unexpected("ekran kartı kodlayıcısı yanıt vermiyor");
    std::this_thread::sleep_for(encoder.timing.poll_sleep);
  }
  if (key_frame) {
    // Without codec values the request cannot be passed on; the patience
    // above still ends the wait for it.
    if (encoder.codec_api) encoder.transform->set_codec_value(CodecValue::force_key_frame, 1);
    encoder.key_frame_pending = true;
    // Reset before the input below is counted, so the picture that carries the request counts as
    // the first.
    encoder.inputs_since_key_request = 0;
  }
  if (auto fed = encoder.transform->process_input(nv12, time, GPU_SAMPLE_DURATION); !fed) return failed(fed.error());
  // Spent only after the input was accepted; a failed call keeps the credit.
  --encoder.pending_inputs;
  if (encoder.key_frame_pending) ++encoder.inputs_since_key_request;

  // Measured after the input wait, so that packets collected until then do not end the wait for
  // this picture's output. They are still handed out below.
  const std::size_t before = encoder.output_queue.size();
  deadline = Clock::now() + encoder.timing.output_wait;
  for (;;) {
    if (auto handled = handle_events(encoder); !handled) return std::unexpected(handled.error());
    // Running out of time is no error here: the result may be empty, and a late packet comes with
    // a later encode or poll call.
    if (encoder.output_queue.size() > before || Clock::now() >= deadline) break;
    std::this_thread::sleep_for(encoder.timing.poll_sleep);
  }
  return hand_out(encoder);
}

// May be called again on an empty encoder, where only the fields are reset. The name, device and
// sizes stay.
void drop_gpu_encoder(GpuEncoder& encoder) {
  // Has to come before the reset, while there is still a transform to take the messages.
  if (encoder.transform) encoder.transform->end_streaming();
  encoder.transform.reset();
  encoder.output_queue.clear();
  encoder.sequence_header.clear();
  encoder.pending_inputs = 0;
  encoder.key_frame_pending = false;
  encoder.inputs_since_key_request = 0;
}
