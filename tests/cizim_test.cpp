// The renderer choice as a function of the variable, the counter and the
// adapters; the counter file's reading and writing.
#include "cizim.h"

#include <gtest/gtest.h>

#include <limits>

#include "log.h"
#include "support/temp_dir.h"

namespace {

using testing_support::read_file;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::write_file;

constexpr std::uint32_t MAX = std::numeric_limits<std::uint32_t>::max();

GraphicsAdapter hardware(std::string name) { return {"Vulkan", std::move(name), "IntegratedGpu", "iris", false}; }
// Differs from the hardware adapters in its Cpu type and in the closing true. The table expects it
// to be passed over even when it is the first or the sole adapter of its back end.
GraphicsAdapter software() { return {"Vulkan", "llvmpipe (LLVM 15.0.6, 256 bits)", "Cpu", "llvmpipe", true}; }
GraphicsAdapter dx12_hardware() { return {"Dx12", "Intel(R) UHD Graphics", "IntegratedGpu", "31.0.101", false}; }

// A default-constructed choice stands for OpenGL, so the rows that fall back compare against plain
// default members.
const RendererChoice OPENGL{};
const RendererChoice VULKAN{Renderer::graphics_layer, GraphicsBackEnd::vulkan, true};
const RendererChoice DX12{Renderer::graphics_layer, GraphicsBackEnd::dx12, true};

struct ChoiceCase {
  const char* name;
  std::optional<std::string> variable;
  std::uint32_t counter;
  std::vector<GraphicsAdapter> vulkan, dx12;
  RendererChoice want;
  // The values given to the counter writer, in order. {1} is a counter raised before the probe and
  // left there, {1, 0} one raised and then cleared because no adapter would do, and {0} one
  // cleared without any probe.
  std::vector<std::uint32_t> writes;
  // The back ends asked for adapters, in order. It is empty where the choice falls on OpenGL
  // before any adapter is needed.
  std::vector<GraphicsBackEnd> probed;
  const char* log;  // a line the choice logs
};

// GoogleTest finds this overload by argument-dependent lookup and prints the row's name on a
// failure, in place of a dump of the struct's bytes.
void PrintTo(const ChoiceCase& c, std::ostream* out) { *out << c.name; }

class RendererChoiceTable : public testing::TestWithParam<ChoiceCase> {};

TEST_P(RendererChoiceTable, FollowsTheVariableTheCounterAndTheAdapters) {
  const ChoiceCase& c = GetParam();
  std::vector<std::uint32_t> writes;
  std::vector<GraphicsBackEnd> probed;
  std::vector<std::size_t> writes_before_probe;
  logging::ScopedCapture log(logging::Level::info);
  RendererChoice got = decide_renderer(
      c.variable, c.counter,
      [&](GraphicsBackEnd back_end) {
        probed.push_back(back_end);
        // Notes how many writes had happened when the probe began. Comparing the two finished
        // lists afterwards could not show how writes and probes were interleaved.
        writes_before_probe.push_back(writes.size());
        return back_end == GraphicsBackEnd::vulkan ? c.vulkan : c.dx12;
      },
      [&](std::uint32_t value) { writes.push_back(value); });
  EXPECT_EQ(got, c.want);
  EXPECT_EQ(writes, c.writes);
  EXPECT_EQ(probed, c.probed);
  // Raising the counter first means that a start which dies inside a probe has already left its
  // mark. Exactly 1 also rules out a reset to 0 between the Vulkan and the DirectX 12 probe.
  for (std::size_t before : writes_before_probe) EXPECT_EQ(before, 1u) << "the counter is raised before any probe";
  EXPECT_TRUE(log.contains(c.log)) << log.joined();
}

// Stands for a back end without adapters, also in rows where that back end must not be asked at
// all.
const std::vector<GraphicsAdapter> NONE;

// With the variable unset, counters 0 and 1 still try Vulkan, while 2 takes OpenGL and writes 0,
// so the next start tries the graphics card again. The rows with another non-empty value skip that
// test: "OPENGL" at 2 goes on and writes 3, and "metal" at 3 writes 4 and asks both back ends.
// "dx12" at 5 writes 6, finds no adapter in its one back end and writes 0. At MAX the counter is
// written back as MAX, because wrapping to 0 would look like no failed start.
INSTANTIATE_TEST_SUITE_P(
    Choices, RendererChoiceTable,
    testing::Values(
        ChoiceCase{"unset_with_a_graphics_card", std::nullopt, 0, {hardware("Intel Iris Xe")}, NONE, VULKAN, {1},
                   {GraphicsBackEnd::vulkan}, "INFO zerlavo_vedovizi::cizim: Arayüz Vulkan ile çizilecek"},
        ChoiceCase{"one_failed_start_is_tried_again", std::nullopt, 1, {hardware("Intel Iris Xe")}, NONE, VULKAN, {2},
                   {GraphicsBackEnd::vulkan}, "Arayüz Vulkan ile çizilecek"},
        ChoiceCase{"two_failed_starts_take_opengl", std::nullopt, 2, {hardware("Intel Iris Xe")}, NONE, OPENGL, {0},
                   {}, "Arayüz OpenGL ile çizilecek: önceki açılışlarda Vulkan/DirectX 12 ile pencere açılamadı"},
        ChoiceCase{"empty_counts_as_unset", "", 2, {hardware("Intel Iris Xe")}, NONE, OPENGL, {0}, {},
                   "önceki açılışlarda Vulkan/DirectX 12 ile pencere açılamadı"},
        ChoiceCase{"opengl_override", "opengl", 0, {hardware("Intel Iris Xe")}, NONE, OPENGL, {0}, {},
                   "Arayüz OpenGL ile çizilecek: ZERLAVO_CIZIM ayarı"},
        ChoiceCase{"opengl_in_capitals_is_no_override", "OPENGL", 2, {hardware("Intel Iris Xe")}, NONE, VULKAN, {3},
                   {GraphicsBackEnd::vulkan}, "Arayüz Vulkan ile çizilecek"},
        ChoiceCase{"dx12_skips_the_counter_test", "dx12", 5, {hardware("Intel Iris Xe")}, NONE, OPENGL, {6, 0},
                   {GraphicsBackEnd::dx12}, "Vulkan ve DirectX 12 destekleyen ekran kartı yok"},
        ChoiceCase{"vulkan_with_only_a_cpu_adapter", "vulkan", 0, {software()}, NONE, OPENGL, {1, 0},
                   {GraphicsBackEnd::vulkan},
                   "Vulkan ekran kartı: llvmpipe (LLVM 15.0.6, 256 bits) (Cpu, sürücü llvmpipe)"},
        ChoiceCase{"cpu_vulkan_but_dx12_hardware", std::nullopt, 0, {software()}, {dx12_hardware()}, DX12, {1},
                   {GraphicsBackEnd::vulkan, GraphicsBackEnd::dx12}, "Arayüz DirectX 12 ile çizilecek"},
        ChoiceCase{"first_adapter_that_is_not_a_cpu", std::nullopt, 0, {software(), hardware("Radeon 780M")}, NONE,
                   VULKAN, {1}, {GraphicsBackEnd::vulkan},
                   "Vulkan ekran kartı: Radeon 780M (IntegratedGpu, sürücü iris)"},
        ChoiceCase{"no_adapter_anywhere", std::nullopt, 0, NONE, NONE, OPENGL, {1, 0},
                   {GraphicsBackEnd::vulkan, GraphicsBackEnd::dx12},
                   "Arayüz OpenGL ile çizilecek: Vulkan ve DirectX 12 destekleyen ekran kartı yok"},
        ChoiceCase{"unknown_value_tries_both", "metal", 3, NONE, {dx12_hardware()}, DX12, {4},
                   {GraphicsBackEnd::vulkan, GraphicsBackEnd::dx12}, "Arayüz DirectX 12 ile çizilecek"},
        ChoiceCase{"a_full_counter_stays_full", "vulkan", MAX, {hardware("Intel Iris Xe")}, NONE, VULKAN, {MAX},
                   {GraphicsBackEnd::vulkan}, "Arayüz Vulkan ile çizilecek"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RendererChoiceTable, AdaptersAfterTheChosenOneAreNotLookedAt) {
  logging::ScopedCapture log(logging::Level::info);
  decide_renderer(
      std::nullopt, 0, [](GraphicsBackEnd) { return std::vector{hardware("Birinci"), hardware("İkinci")}; },
      [](std::uint32_t) {});
  // Both adapters are hardware and either would do, so the missing second name is what shows that
  // the walk stops at the first match.
  EXPECT_TRUE(log.contains("Birinci"));
  EXPECT_FALSE(log.contains("İkinci"));
}

struct CounterCase {
  const char* name;
  std::optional<std::string> content;  // none: no file
  std::uint32_t want;
};

void PrintTo(const CounterCase& c, std::ostream* out) { *out << c.name; }

class CounterFile : public testing::TestWithParam<CounterCase> {
 protected:
  // Must be declared before local, whose initialiser uses its path. The "local" folder is only
  // named here, not made, so the code under test also meets a data folder that does not exist yet.
  TempDir home;
  ScopedEnv local{"XDG_DATA_HOME", (home.path() / "local").string()};
};

TEST_P(CounterFile, ReadsTheTrimmedDecimalOrZero) {
  const CounterCase& c = GetParam();
  // Asserted rather than expected, because the path is dereferenced right below.
  ASSERT_TRUE(renderer_counter_path());
  EXPECT_EQ(*renderer_counter_path(), home.path() / "local" / "Velmira" / "cizim.txt");
  if (c.content) testing_support::put_file(*renderer_counter_path(), *c.content);
  EXPECT_EQ(read_renderer_counter(), c.want);
}

// Blanks are trimmed at the ends but not inside, so " 2\n" is 2 and "2 3" is 0. One leading plus
// is accepted. 4294967295 is the largest 32-bit value, and one more reads as 0 instead of wrapping
// or being cut down to the maximum. Unreadable content thus counts the same as no failed start.
INSTANTIATE_TEST_SUITE_P(Contents, CounterFile,
                         testing::Values(CounterCase{"missing", std::nullopt, 0}, CounterCase{"empty", "", 0},
                                         CounterCase{"two_between_blanks", " 2\n", 2},
                                         CounterCase{"with_a_plus", "+2", 2}, CounterCase{"negative", "-2", 0},
                                         CounterCase{"letters", "iki", 0}, CounterCase{"digits_and_letters", "2a", 0},
                                         CounterCase{"two_numbers", "2 3", 0}, CounterCase{"two_pluses", "++2", 0},
                                         CounterCase{"plus_alone", "+", 0}, CounterCase{"largest", "4294967295", MAX},
                                         CounterCase{"out_of_range", "4294967296", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// A plain TEST_F on the parameterised fixture, used for its folder and environment alone. GetParam
// must not be called here, since there is no parameter.
TEST_F(CounterFile, WritesTheDigitsAloneInAFolderItMakes) {
  write_renderer_counter(17);
  EXPECT_EQ(read_file(home.path() / "local" / "Velmira" / "cizim.txt"), "17");
  EXPECT_EQ(read_renderer_counter(), 17u);
  // Writing the shorter text over "17" shows that the old content is replaced as a whole;
  // overwriting in place would leave "07".
  write_renderer_counter(0);
  EXPECT_EQ(read_file(home.path() / "local" / "Velmira" / "cizim.txt"), "0");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home.path() / "local" / "Velmira"), {}), 1)
      << "nothing is left beside it";
}

TEST(CounterFileElsewhere, AFolderThatCannotBeMadeReadsZeroAndTakesNoWrite) {
  TempDir home;
  // A plain file where the data folder should be makes creating anything below it fail, whatever
  // rights the user running the test has.
  write_file(home.path() / "file", "");
  ScopedEnv local{"XDG_DATA_HOME", (home.path() / "file").string()};
  // The call reports nothing, so the test is that it returns normally and that the 3 is not read
  // back afterwards.
  write_renderer_counter(3);
  EXPECT_EQ(read_renderer_counter(), 0u);
}

}  // namespace
