/*
 * Turns the default output's sound into audio messages for the board. A capture callback cuts the
 * incoming samples into chunks and offers them to a bounded queue, while a named thread takes them
 * out, encodes each one and sends it over the link. Apart from the counters, the queue is all that
 * joins the two sides, so a slow link costs chunks and does not hold up the capture. The starting
 * function sets up the queue and thread first, then the callback state, then the stream, and hands
 * back an object that owns the stream.
 */
#include <fmt/format.h>

#include "log.h"
#include "named_thread.h"
#include "secure/messages.h"
#include "ses_internal.h"

namespace ses {

AudioCapture::AudioCapture(std::unique_ptr<platform::CaptureStream> stream,
                           std::shared_ptr<const CaptureCounters> counters)
    : stream_(std::move(stream)), counters_(std::move(counters)) {}
AudioCapture::AudioCapture(AudioCapture&&) noexcept = default;
AudioCapture& AudioCapture::operator=(AudioCapture&&) noexcept = default;
AudioCapture::~AudioCapture() = default;

// A moved-from capture has no counters left and reports zero.
std::uint64_t AudioCapture::chunks_made() const { return counters_ ? counters_->chunks.load() : 0; }
std::uint64_t AudioCapture::chunks_dropped() const { return counters_ ? counters_->dropped.load() : 0; }

std::string sample_format_name(const platform::SampleFormat& format) {
  // The kind's own value is the letter, so a new SampleKind needs a printable character as its
  // value.
  return fmt::format("{}{}", static_cast<char>(format.kind), format.bits);
}

std::vector<std::uint8_t> encode_audio_payload(std::uint32_t sample_rate, const AudioChunk& chunk) {
  std::vector<std::uint8_t> out;
  out.reserve(5 + chunk.samples.size() * 2);
  // Lowest byte first: 48000 is 0xBB80 and goes out as 80 BB 00 00.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(sample_rate >> (8 * i)));
  out.push_back(2);
  for (std::int16_t s : chunk.samples) {
    // The unsigned copy keeps the two's complement bits: -2 becomes 0xFFFE, sent as FE FF.
    auto u = static_cast<std::uint16_t>(s);
    out.push_back(static_cast<std::uint8_t>(u));
    out.push_back(static_cast<std::uint8_t>(u >> 8));
  }
  return out;
}

void audio_sender_loop(Receiver<AudioChunk> chunks, std::shared_ptr<baglanti::BoardLink> link,
                       std::uint32_t sample_rate) {
  while (auto chunk = chunks.recv()) {
    // A failed send is not retried: the link reports its own state.
    baglanti::send_message(*link, secure::MSG_AUDIO, encode_audio_payload(sample_rate, *chunk));
  }
}

std::expected<AudioCapture, std::string> start_audio_capture(std::shared_ptr<baglanti::BoardLink> link) {
  auto device = platform::default_output_device();
  if (!device) return std::unexpected(std::string("ses çıkışı bulunamadı"));
  auto config = platform::default_output_config(*device);
  if (!config) return std::unexpected(config.error());
  std::uint32_t rate = config->sample_rate;
  std::uint16_t channels = config->channels;

  auto [sender, receiver] = make_bounded_channel<AudioChunk>(AUDIO_QUEUE_CHUNKS);
  auto started = try_start_named_thread(
      "ses-gonder", [receiver = std::move(receiver), link = std::move(link), rate]() mutable {
        audio_sender_loop(std::move(receiver), std::move(link), rate);
      });
  if (!started) return std::unexpected(started.error());

  // From here on, a failure drops the state with the sending end, and "ses-gonder" ends by itself.
  auto state = std::make_shared<CallbackState>();
  state->sender = std::move(sender);
  // Whole frames in 20 ms: 48000 gives 960, 44100 gives 882; a remainder is cut off.
  state->frames_per_chunk = rate / 50;
  state->channels = channels;
  state->current.samples.reserve(std::size_t{2} * state->frames_per_chunk);
  // Kept apart from the state, which is let go below, so that the returned capture can still read
  // the counts.
  std::shared_ptr<const CaptureCounters> counters = state->counters;

  using platform::SampleFormat;
  using platform::SampleKind;
  platform::CaptureData on_data;
  // The sample type sets the stride at which take_samples reads the raw bytes, so each branch must
  // match both kind and width.
  if (config->format == SampleFormat{SampleKind::signed_int, 16}) {
    on_data = [state](std::span<const std::byte> bytes) { take_samples<std::int16_t>(*state, bytes); };
  } else if (config->format == SampleFormat{SampleKind::signed_int, 32}) {
    on_data = [state](std::span<const std::byte> bytes) { take_samples<std::int32_t>(*state, bytes); };
  } else if (config->format == SampleFormat{SampleKind::floating, 32}) {
    on_data = [state](std::span<const std::byte> bytes) { take_samples<float>(*state, bytes); };
  } else {
    return std::unexpected(fmt::format("desteklenmeyen ses biçimi: {}", sample_format_name(config->format)));
  }
  state.reset();  // the callback alone holds it now
  auto on_error = [](std::string_view text) { logging::warn(AUDIO_TARGET, "Ses yakalama hatası: {}", text); };

  auto stream = platform::build_loopback_capture(*device, *config, std::move(on_data), on_error);
  if (!stream) return std::unexpected(stream.error());
  if (auto running = (*stream)->start(); !running) return std::unexpected(running.error());
  logging::info(AUDIO_TARGET, "Ses yakalanıyor: {} Hz, {} kanal", rate, channels);
  return AudioCapture(std::move(*stream), std::move(counters));
}

}  // namespace ses
