// Whether this run may encode on the graphics card: one verdict per process,
// taken by a self-test in a child process of the program, so that a crash or
// a hang there only costs the graphics-card path.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "codec.h"

namespace platform {
class VideoBackend;
}

// Ok: the hardware encoder's name; error: why the graphics card is not used.
using GpuEncoderVerdict = std::expected<std::string, std::string>;

inline constexpr const char* ENCODER_VARIABLE = "ZERLAVO_KODLAYICI";
inline constexpr const char* ENCODER_VARIABLE_CPU = "islemci";
inline constexpr const char* ENCODER_TEST_OPTION = "--kodlayici-sina";
inline constexpr std::uint32_t ENCODER_CRASH_LIMIT = 2;
inline constexpr std::uint32_t SELF_TEST_WIDTH = 1280;
inline constexpr std::uint32_t SELF_TEST_HEIGHT = 720;
inline constexpr std::uint32_t SELF_TEST_PICTURES = 12;
inline constexpr std::uint32_t SELF_TEST_BIT_RATE = 6'000'000;
inline constexpr std::uint32_t SELF_TEST_FRAME_RATE = 30;
inline constexpr std::uint8_t BASELINE_PROFILE_IDC = 66;
inline constexpr double SELF_TEST_MAX_DIFFERENCE = 6.0;

// How the gate starts the self-test child.
struct EncoderGateOptions {
  // The program to start with "--kodlayici-sina"; the program itself sets
  // its own path here at start. None: no child can be started.
  std::optional<std::filesystem::path> program;
  std::chrono::milliseconds child_limit{20'000};
  std::chrono::milliseconds check_interval{50};
};

// Where the self-test takes its graphics card and its decoder from.
struct EncoderSelfTestOptions {
  CodecSource codec;
  platform::VideoBackend* video = nullptr;  // null: the system's
  std::chrono::milliseconds picture_pause{10};
  std::chrono::milliseconds final_pause{100};
};

// Sets how the process-wide verdict is settled; only calls before its first
// access count.
void configure_gpu_encoder_gate(EncoderGateOptions options);

// The run's verdict, settled on the first call (exactly once per process, on
// a thread of its own); a caller that comes while it is being settled waits
// for it. A caller that passes `stop` stops waiting once it reads true and
// gets none; the verdict is still settled.
std::optional<GpuEncoderVerdict> gpu_encoder_verdict(const std::atomic<bool>* stop = nullptr);

// Whether the verdict is still to be settled by the self-test, whose child
// decodes with OpenH264: such a verdict is asked for only once the codec is
// there, or a missing codec would cost the card for the whole run. False
// once settling has begun or when the gate refuses the card without a test.
bool gpu_encoder_verdict_needs_codec();

// The gate, then the child's self-test; logs the verdict.
GpuEncoderVerdict decide_gpu_encoding(const EncoderGateOptions& options);
// Nothing, or why the graphics card is refused without a test.
std::expected<void, std::string> check_gpu_encoder_allowed();
// Starts the child, waits for it (killed after the limit) and reads its report.
GpuEncoderVerdict run_encoder_test_child(const EncoderGateOptions& options);

// The child's side: runs the self-test, writes its text as the whole report
// file and returns the exit code (0 passed, 1 failed).
int run_encoder_test_command(const std::filesystem::path& result_path, const EncoderSelfTestOptions& options = {});
// Encodes 12 test pictures on the graphics card, decodes them with OpenH264
// and compares the last with the software conversion of the same picture.
GpuEncoderVerdict encoder_self_test(const EncoderSelfTestOptions& options = {});

// "Velmira"/"ekran-karti-kodlayici.txt" under the local application data.
std::optional<std::filesystem::path> encoder_crash_counter_path();
// The counter; 0 for a missing, unreadable or malformed file.
std::uint32_t read_encoder_crash_counter();
// Writes `value` as the whole file; failures are ignored.
void write_encoder_crash_counter(std::uint32_t value);

struct NalScan {
  std::vector<std::uint8_t> types;       // NAL unit types in stream order
  std::optional<std::uint8_t> profile;   // profile_idc of the first sequence parameter set
};
// Annex B start codes found in `data`; emulation-prevention bytes are not looked at.
NalScan scan_nal_units(std::span<const std::uint8_t> data);

// Test picture `k` of the self-test: 1280 x 720 BGRA, no row gaps.
std::vector<std::uint8_t> self_test_picture(std::uint32_t k);
