// The gate before the graphics card: the user's setting, the crash counter
// and the self-test child; and the process-wide verdict they settle.
#include <charconv>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "donanim/donanim.h"
#include "log.h"
#include "named_thread.h"
#include "platform/durable_file.h"
#include "platform/env.h"
#include "platform/folders.h"
#include "platform/new_file.h"
#include "platform/process.h"
#include "text.h"

namespace {

constexpr const char* TARGET = "zerlavo_vedovizi::donanim";
// Far more than a counter or an encoder's name or reason takes.
constexpr std::size_t MAX_COUNTER_FILE_BYTES = 64;
constexpr std::size_t MAX_REPORT_BYTES = 64 * 1024;

// Never destroyed: the thread that settles the verdict is never joined and
// may still run when the process ends.
struct VerdictCell {
  std::mutex lock;
  std::condition_variable settled_signal;
  EncoderGateOptions options;
  bool started = false;
  std::optional<GpuEncoderVerdict> verdict;
};
VerdictCell& verdict_cell() {
  static VerdictCell* cell = new VerdictCell;
  return *cell;
}

// A signal takes precedence over the code. Codes with the top bit set are shown in hex: 3 gives
// "exit code: 3", while -1 gives "exit code: 0xffffffff".
std::string exit_status_text(int code, int signal) {
  if (signal != 0) return fmt::format("signal: {}", signal);
  auto bits = static_cast<std::uint32_t>(code);
  if (bits & 0x8000'0000u) return fmt::format("exit code: 0x{:x}", bits);
  return fmt::format("exit code: {}", code);
}

std::string trimmed(std::string_view text) { return std::string(text::trim_white_space(text)); }

}  // namespace

void configure_gpu_encoder_gate(EncoderGateOptions options) {
  auto& cell = verdict_cell();
  std::lock_guard guard(cell.lock);
  // The settling thread works on its own copy, so options that come after the start are dropped
  // silently.
  if (!cell.started) cell.options = std::move(options);
}

std::optional<GpuEncoderVerdict> gpu_encoder_verdict(const std::atomic<bool>* stop) {
  auto& cell = verdict_cell();
  std::unique_lock guard(cell.lock);
  if (!cell.started) {
    cell.started = true;
    // On a thread of its own, so that a caller that is told to stop never
    // waits for the child's 20 seconds.
    start_named_thread(nullptr, TARGET, [&cell, options = cell.options] {
      // Runs without the lock, so that waiting callers can keep checking their stop flag while the
      // child works.
      GpuEncoderVerdict verdict = decide_gpu_encoding(options);
      std::lock_guard done(cell.lock);
      cell.verdict = std::move(verdict);
      cell.settled_signal.notify_all();
    });
  }
  constexpr auto stop_check = std::chrono::milliseconds(20);
  // Waiting releases the lock, which lets the thread store its result. Setting a stop flag does
  // not wake the condition variable, hence the look every 20 ms. A stopped caller gets nullopt,
  // but the thread carries on and a later call can still get the verdict. Once a verdict is there,
  // the flag is no longer looked at.
  while (!cell.verdict) {
    if (stop && stop->load()) return std::nullopt;
    if (stop)
      cell.settled_signal.wait_for(guard, stop_check);
    else
      cell.settled_signal.wait(guard);
  }
  return cell.verdict;
}

bool gpu_encoder_verdict_needs_codec() {
  {
    auto& cell = verdict_cell();
    std::lock_guard guard(cell.lock);
    if (cell.started) return false;
  }
  return check_gpu_encoder_allowed().has_value();
}

GpuEncoderVerdict decide_gpu_encoding(const EncoderGateOptions& options) {
  GpuEncoderVerdict verdict = [&]() -> GpuEncoderVerdict {
    // A refusal here saves starting a child at all.
    if (auto allowed = check_gpu_encoder_allowed(); !allowed) return std::unexpected(allowed.error());
    return run_encoder_test_child(options);
  }();
  if (verdict)
    logging::info(TARGET, "Ekran kartıyla kodlama kullanılabilir: {}", *verdict);
  else
    logging::info(TARGET, "Ekran kartıyla kodlama kullanılmayacak: {}", verdict.error());
  return verdict;
}

std::expected<void, std::string> check_gpu_encoder_allowed() {
  if (auto value = platform::env_text(ENCODER_VARIABLE); value && *value == ENCODER_VARIABLE_CPU)
    return std::unexpected(fmt::format("{} ayarı", ENCODER_VARIABLE));
  if (read_encoder_crash_counter() >= ENCODER_CRASH_LIMIT)
    return std::unexpected("önceki çalıştırmalarda ekran kartıyla kodlarken program beklenmedik şekilde kapandı");
  return {};
}

std::optional<std::filesystem::path> encoder_crash_counter_path() {
  auto local = platform::local_app_data_dir();
  if (!local) return std::nullopt;
  return *local / "Velmira" / "ekran-karti-kodlayici.txt";
}

std::uint32_t read_encoder_crash_counter() {
  auto path = encoder_crash_counter_path();
  if (!path) return 0;
  auto content = platform::read_whole_file(*path, MAX_COUNTER_FILE_BYTES);
  if (!content || !text::is_valid_utf8(*content)) return 0;
  std::string_view digits = text::trim_white_space(*content);
  if (digits.starts_with('+')) digits.remove_prefix(1);
  std::uint32_t value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || digits.front() == '-' || error != std::errc() || end != digits.data() + digits.size()) return 0;
  return value;
}

void write_encoder_crash_counter(std::uint32_t value) {
  auto path = encoder_crash_counter_path();
  // Best effort: without a folder nothing is written, and failures further down are ignored, as
  // the reader takes a missing file for 0.
  if (!path) return;
  (void)platform::create_private_dirs(path->parent_path());
  std::string text = std::to_string(value);
  (void)platform::write_private_file(*path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

GpuEncoderVerdict run_encoder_test_child(const EncoderGateOptions& options) {
  if (!options.program) return std::unexpected("programın kendi yolu bulunamadı");
  auto result_path =
      platform::temp_dir() / fmt::format("zerlavo-kodlayici-{}.txt", platform::current_process_id());
  // The temporary folder is shared: the report is a fresh file of ours, so
  // that neither a link nor another user's file stands in its place.
  if (auto error = platform::create_fresh_own_file(result_path))
    return std::unexpected(fmt::format("sınav dosyası oluşturulamadı: {}", platform::error_text(error)));
  auto child = platform::spawn_hidden(*options.program, {ENCODER_TEST_OPTION, result_path.string()});
  if (!child) {
    std::error_code ignored;
    std::filesystem::remove(result_path, ignored);
    return std::unexpected(child.error());
  }
  auto deadline = std::chrono::steady_clock::now() + options.child_limit;
  std::optional<int> code;
  for (;;) {
    code = child->wait_for(std::chrono::milliseconds(0));
    if (code) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      child->kill();
      return std::unexpected("sınav zaman aşımına uğradı");
    }
    std::this_thread::sleep_for(options.check_interval);
  }
  std::string report = platform::read_own_file(result_path, MAX_REPORT_BYTES).value_or("");
  report = text::is_valid_utf8(report) ? trimmed(report) : std::string();
  std::error_code ignored;
  std::filesystem::remove(result_path, ignored);
  if (*code == 0 && child->terminating_signal() == 0) return report;
  if (!report.empty()) return std::unexpected(report);
  return std::unexpected(
      fmt::format("sınav başarısız ({})", exit_status_text(*code, child->terminating_signal())));
}

int run_encoder_test_command(const std::filesystem::path& result_path, const EncoderSelfTestOptions& options) {
  GpuEncoderVerdict result = encoder_self_test(options);
  const std::string& text = result ? *result : result.error();
  // Written in place, but never through a link nor into another user's file.
  (void)platform::write_own_file(result_path,
                                 std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  // run_encoder_test_child reads the report as a name or as a reason by this code.
  return result ? 0 : 1;
}
