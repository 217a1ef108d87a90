// A PulseAudio server of the test's own: a null sink "cikis" as the default
// output (and, if asked, a second one "ikinci"), a null source "mikrofon" as
// the default input, a private socket in a temporary folder, and a player of
// test tones. The user's server is never used: PULSE_SERVER points at this
// one while it lives.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "support/temp_dir.h"

namespace testing_support {

class PulseServer {
 public:
  struct Options {
    // The null sink's sample format, rate and channels; none: the server has no output at all.
    std::optional<std::string> sink_format = "s16le";
    std::uint32_t rate = 48000;
    int channels = 2;
    // The second sink "ikinci", not the default at the start.
    struct Sink {
      std::string format;
      std::uint32_t rate = 48000;
      int channels = 2;
    };
    std::optional<Sink> second_sink = std::nullopt;
  };

  static std::expected<std::unique_ptr<PulseServer>, std::string> start(Options options);
  ~PulseServer();
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;

  const std::string& address() const { return address_; }
  // Makes `sink` the default output, as a sound panel does.
  std::expected<void, std::string> set_default_sink(const std::string& sink);
  // Takes `sink` away, as when a USB headset is pulled out.
  std::expected<void, std::string> remove_sink(const std::string& sink);

 private:
  PulseServer() = default;
  TempDir dir_;
  std::string address_;
  int pid_ = -1;
  std::unique_ptr<ScopedEnv> server_env_, cookie_env_, config_env_;
};

// Plays a stereo sine into `sink` (none: the default one) from its own thread
// until dropped: `left_hz` on the left channel, `right_hz` on the right,
// 16-bit at `rate`.
class TonePlayer {
 public:
  static std::expected<std::unique_ptr<TonePlayer>, std::string> start(double left_hz, double right_hz,
                                                                       std::uint32_t rate,
                                                                       const std::optional<std::string>& sink = {});
  ~TonePlayer();
  TonePlayer(const TonePlayer&) = delete;
  TonePlayer& operator=(const TonePlayer&) = delete;

 private:
  TonePlayer() = default;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace testing_support
