// The gate before the graphics card, with real child processes: the test
// build of the program whose graphics card is played by OpenH264 and
// misbehaves as each case asks.
#include "donanim/donanim.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include "log.h"
#include "platform/folders.h"
#include "support/codec_home.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/test_video_backend.h"

namespace {

using testing_support::built_program;
using testing_support::read_file;
using testing_support::ScopedEnv;

// Expected refusal once the counter file reads as two or more. A single crash is not enough: the
// counter_one case passes this check and gets as far as starting the child.
constexpr const char* CRASH_TEXT = "önceki çalıştırmalarda ekran kartıyla kodlarken program beklenmedik şekilde kapandı";

// ENCODER_VARIABLE is held unset for the length of each test, so a value in the developer's own
// environment cannot settle a verdict. Cases that need a value put a second ScopedEnv on top.
class Gate : public testing::Test {
 protected:
  Gate() {
    // A crashing child leaves no core file behind.
    rlimit none{0, 0};
    // Resource limits are inherited across fork and exec, so setting this in the test process
    // covers the children it starts later. The hard limit drops to zero as well, so an
    // unprivileged process cannot raise it again.
    setrlimit(RLIMIT_CORE, &none);
  }
  // Points at the helper program and leaves the rest at its defaults; tests about the time limit
  // shorten child_limit themselves.
  EncoderGateOptions child_options() const {
    EncoderGateOptions options;
    options.program = built_program("program_with_test_encoder");
    return options;
  }
  // Rebuilds the report's name from this process's pid. It has to match the name the gate itself
  // chooses, or the checks that the file is absent would pass without showing anything.
  std::filesystem::path result_path() const {
    return platform::temp_dir() / ("zerlavo-kodlayici-" + std::to_string(getpid()) + ".txt");
  }
  // With no text nothing is written, so the counter file stays missing. An empty string is a
  // different case: the file exists and has no content.
  void counter_holds(std::optional<std::string> text) const {
    auto path = *encoder_crash_counter_path();
    if (text) testing_support::put_file(path, *text);
  }

  testing_support::CodecHome home;
  ScopedEnv no_variable{ENCODER_VARIABLE, std::nullopt};
};

// No case sets both the variable and the counter, so a refusal can be tied to a single cause.
struct AllowCase {
  const char* name;
  std::optional<std::string> variable;
  std::optional<std::string> counter;  // none: no file
  const char* refusal;                 // null: allowed
};

class GateRefuses : public Gate, public testing::WithParamInterface<AllowCase> {};

// A program that cannot start tells a refusal (no child tried) from a pass.
TEST_P(GateRefuses, BeforeAnyChildOrNot) {
  const auto& c = GetParam();
  ScopedEnv variable(ENCODER_VARIABLE, c.variable);
  counter_holds(c.counter);
  EncoderGateOptions options;
  options.program = home.path() / "yok";
  logging::ScopedCapture log;
  GpuEncoderVerdict verdict = decide_gpu_encoding(options);
  // Even an allowed case ends without a value, because the program path does not exist. Only the
  // error text separates the two outcomes: a refusal of the gate's own, or the system's message
  // from the failed start.
  ASSERT_FALSE(verdict.has_value());
  if (c.refusal) {
    EXPECT_EQ(verdict.error(), c.refusal);
  } else {
    EXPECT_EQ(verdict.error(), "No such file or directory");
  }
  // The same log line is required for both kinds of failure, since it is built from whatever error
  // came back.
  EXPECT_TRUE(log.contains("Ekran kartıyla kodlama kullanılmayacak: " + verdict.error())) << log.joined();
}

// The variable must match exactly: capitals, a trailing blank or a stray byte leave the gate open.
// The counter tolerates surrounding white space and one plus sign and has to fit in 32 bits, so
// 4294967295 still refuses while 4294967296 is unreadable. Unreadable, negative, empty or missing
// counters all count as no reason to refuse.
INSTANTIATE_TEST_SUITE_P(
    Cases, GateRefuses,
    testing::Values(AllowCase{"variable_islemci", "islemci", std::nullopt, "ZERLAVO_KODLAYICI ayarı"},
                    AllowCase{"variable_in_capitals", "ISLEMCI", std::nullopt, nullptr},
                    AllowCase{"variable_with_blank", "islemci ", std::nullopt, nullptr},
                    AllowCase{"variable_not_text", "islemci\xff", std::nullopt, nullptr},
                    AllowCase{"counter_blank_two_line_end", std::nullopt, " 2\n", CRASH_TEXT},
                    AllowCase{"counter_plus_two", std::nullopt, "+2", CRASH_TEXT},
                    AllowCase{"counter_large", std::nullopt, "4294967295", CRASH_TEXT},
                    AllowCase{"counter_one", std::nullopt, "1", nullptr},
                    AllowCase{"counter_minus_two", std::nullopt, "-2", nullptr},
                    AllowCase{"counter_two_plus_signs", std::nullopt, "++2", nullptr},
                    AllowCase{"counter_letters", std::nullopt, "iki", nullptr},
                    AllowCase{"counter_over_32_bits", std::nullopt, "4294967296", nullptr},
                    AllowCase{"counter_empty", std::nullopt, "", nullptr},
                    AllowCase{"counter_missing", std::nullopt, std::nullopt, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// Compares the raw file as well as the value read back, because the reader would also accept a
// line end or a sign. Zero is written out as "0"; the file is not removed.
TEST_F(Gate, CounterIsWrittenAsBareDecimal) {
  write_encoder_crash_counter(3);
  EXPECT_EQ(read_file(*encoder_crash_counter_path()), "3");
  EXPECT_EQ(read_encoder_crash_counter(), 3u);
  write_encoder_crash_counter(0);
  EXPECT_EQ(read_file(*encoder_crash_counter_path()), "0");
}

// The expected verdict is compared whole: the encoder's name on a pass, the exact error text
// otherwise.
struct ChildCase {
  const char* name;
  const char* fault;
  GpuEncoderVerdict want;
};

class GateChild : public Gate, public testing::WithParamInterface<ChildCase> {};

TEST_P(GateChild, EndsInTheVerdict) {
  const auto& c = GetParam();
  // The child learns its fault through the inherited environment, so this has to be in place
  // before decide_gpu_encoding starts it.
  ScopedEnv fault("SINAMA_EKRAN_KARTI_HATASI", c.fault);
  logging::ScopedCapture log;
  GpuEncoderVerdict verdict = decide_gpu_encoding(child_options());
  EXPECT_EQ(verdict, c.want);
  // However the child ended by itself, passing, failing or crashing, its report is removed
  // afterwards. Only a child killed at the limit leaves one, as a later test checks.
  EXPECT_FALSE(std::filesystem::exists(result_path()));
  std::string line = verdict ? "Ekran kartıyla kodlama kullanılabilir: " + *verdict
                             : "Ekran kartıyla kodlama kullanılmayacak: " + verdict.error();
  EXPECT_TRUE(log.contains(line)) << log.joined();
}

// A text reported by the child becomes the error as it stands. Without one the gate describes how
// the child ended: exit code 3 for the silent exit, signal 6 (SIGABRT on Linux) for the crash.
INSTANTIATE_TEST_SUITE_P(
    Cases, GateChild,
    testing::Values(ChildCase{"passes", "none", testing_support::TEST_ENCODER_NAME},
                    ChildCase{"fails_with_a_text", "high_profile", std::unexpected("temel profil değil (profil 77)")},
                    ChildCase{"exits_without_a_text", "exit_silently",
                              std::unexpected("sınav başarısız (exit code: 3)")},
                    ChildCase{"crashes", "crash", std::unexpected("sınav başarısız (signal: 6)")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Gate, KillsAChildPastTheLimitAndLeavesItsFile) {
  ScopedEnv fault("SINAMA_EKRAN_KARTI_HATASI", "hang");
  auto options = child_options();
  options.child_limit = std::chrono::milliseconds(1500);
  EXPECT_EQ(decide_gpu_encoding(options), std::unexpected("sınav zaman aşımına uğradı"));
  // This also shows that result_path() really names the gate's file, which gives the absence
  // checks in the other tests their meaning.
  EXPECT_TRUE(std::filesystem::exists(result_path()));
}

// The temporary folder is shared: whatever stands at the report's name
// beforehand is neither followed nor read.
TEST_F(Gate, NeverFollowsWhatStandsAtTheReportsName) {
  auto victim = home.path() / "kurban.txt";
  testing_support::write_file(victim, "dokunulmamalı");
  std::filesystem::create_symlink(victim, result_path());
  ScopedEnv fault("SINAMA_EKRAN_KARTI_HATASI", "none");
  // A pass with the encoder's name shows that the verdict came from the child's own report and not
  // from the text behind the link.
  EXPECT_EQ(decide_gpu_encoding(child_options()), GpuEncoderVerdict(testing_support::TEST_ENCODER_NAME));
  EXPECT_EQ(read_file(victim), "dokunulmamalı");
  // symlink_status looks at the link itself. A plain exists() on the path would follow a leftover
  // link to the victim, which is still there.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(result_path())));
}

TEST_F(Gate, ReportNeverGoesThroughALinkOrIntoAnotherFile) {
  auto victim = home.path() / "kurban.txt";
  testing_support::write_file(victim, "dokunulmamalı");
  auto link = home.path() / "rapor.txt";
  std::filesystem::create_symlink(victim, link);
  EncoderSelfTestOptions options;
  options.codec = home.source();
  testing_support::TestVideoBackend video(home.library());
  options.video = &video;
  // The pauses are set to zero to keep the two runs in this test short.
  options.picture_pause = options.final_pause = std::chrono::milliseconds(0);
  // The command returns 0 for the passed self-test although the path is a link; what matters here
  // is that the link's target keeps its text.
  EXPECT_EQ(run_encoder_test_command(link, options), 0);
  EXPECT_EQ(read_file(victim), "dokunulmamalı");

  auto fresh = home.path() / "yeni.txt";
  EXPECT_EQ(run_encoder_test_command(fresh, options), 0);
  EXPECT_EQ(read_file(fresh), testing_support::TEST_ENCODER_NAME);
  // Only the bits for other users are checked: the report lies in a shared folder and must not be
  // open to them. Owner and group bits are left open.
  EXPECT_EQ(std::filesystem::status(fresh).permissions() & std::filesystem::perms::others_all,
            std::filesystem::perms::none);
}

// The process-wide verdict: settled once on a thread of its own; a caller
// with a stop flag leaves when told, the others wait for the same value.
TEST_F(Gate, VerdictIsSettledOnceAndAStoppedCallerLeaves) {
  // The verdict settled here stays for the rest of the process. The other tests call
  // decide_gpu_encoding, which works out a new answer on each call.
  ScopedEnv fault("SINAMA_EKRAN_KARTI_HATASI", "hang");
  auto options = child_options();
  options.child_limit = std::chrono::milliseconds(1500);
  configure_gpu_encoder_gate(options);
  std::atomic<bool> stop{true};
  // The flag is already up when the call is made, so this caller has no need to sit out the 1500
  // ms limit of the hanging child.
  EXPECT_FALSE(gpu_encoder_verdict(&stop).has_value());
  // Later settings no longer count.
  configure_gpu_encoder_gate(EncoderGateOptions{});
  auto first = gpu_encoder_verdict();
  EXPECT_EQ(first, GpuEncoderVerdict(std::unexpected("sınav zaman aşımına uğradı")));
  // Once the verdict is settled, a raised stop flag makes no difference: the kept value is
  // returned.
  EXPECT_EQ(gpu_encoder_verdict(&stop), first);
}

}  // namespace
