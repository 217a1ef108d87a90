/*
 * Checks how a log record becomes one line of text and which records a filter lets through. The
 * line tests pass in a fixed time and choose colour explicitly, so whole lines can be compared.
 * The filter cases parse a directive string and ask about one level and target; the last test logs
 * through the real call and looks for the record in a capture.
 */
#include "log.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using logging::Filter;
using logging::Level;

// Relies on system_clock counting from the Unix epoch, so at(0) is 1970-01-01T00:00:00Z.
std::chrono::system_clock::time_point at(std::int64_t unix_seconds) {
  return std::chrono::system_clock::time_point(std::chrono::seconds(unix_seconds));
}

TEST(LogLine, HasTheFixedLayout) {
  // 2025-01-31T08:15:02Z
  EXPECT_EQ(logging::format_line(Level::info, "zerlavo_vedovizi::baglanti", "mesaj", at(1738311302), false),
            "[2025-01-31T08:15:02Z INFO  zerlavo_vedovizi::baglanti] mesaj\n");
  // Levels are padded to five characters, so WARN has two spaces before the target and ERROR has
  // one.
  EXPECT_EQ(logging::format_line(Level::warn, "zerlavo_vedovizi", "uyarı", at(0), false),
            "[1970-01-01T00:00:00Z WARN  zerlavo_vedovizi] uyarı\n");
  EXPECT_EQ(logging::format_line(Level::error, "x", "", at(0), false), "[1970-01-01T00:00:00Z ERROR x] \n");
}

TEST(LogLine, ControlCharactersOfTheMessageCannotStartAnotherLine) {
  // A board named so as to forge a record of its own.
  std::string name = "Tahta\n[2025-01-31T08:15:02Z INFO  zerlavo_vedovizi] Eşleşildi\r\x1b[2J\x7f\t\x01";
  std::string line = logging::format_line(Level::info, "t", "Bağlandı: " + name + "\u0085\u2028\u2029son", at(0), false);
  EXPECT_EQ(line,
            "[1970-01-01T00:00:00Z INFO  t] Bağlandı: Tahta\\n[2025-01-31T08:15:02Z INFO  zerlavo_vedovizi] "
            "Eşleşildi\\r\\x1b[2J\\x7f\\t\\x01\\u{85}\\u{2028}\\u{2029}son\n");
  EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
  // Letters of every script stay as they are.
  EXPECT_EQ(logging::format_line(Level::info, "t", "Ωμέγα Привет ğüşıöç", at(0), false),
            "[1970-01-01T00:00:00Z INFO  t] Ωμέγα Привет ğüşıöç\n");
}

TEST(LogLine, ColourWrapsOnlyTheLevel) {
  std::string line = logging::format_line(Level::warn, "t", "m", at(0), true);
  // The padding space lies inside the coloured part, and the reset comes before the target.
  EXPECT_EQ(line, "[1970-01-01T00:00:00Z \x1b[33mWARN \x1b[0m t] m\n");
}

struct FilterCase {
  const char* name;
  const char* directives;
  const char* target;
  Level level;
  bool passes;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the
// struct's raw bytes.
void PrintTo(const FilterCase& c, std::ostream* os) { *os << c.name; }

class LogFilter : public testing::TestWithParam<FilterCase> {};

// With zerlavo_vedovizi=info,zerlavo_vedovizi::dokunma=debug, a debug record from dokunma passes,
// though the shorter entry alone would stop it. A target that matches no entry is refused unless a
// bare level is given.
TEST_P(LogFilter, DecidesByLongestPrefix) {
  const auto& c = GetParam();
  EXPECT_EQ(Filter::parse(c.directives).passes(c.level, c.target), c.passes) << c.directives << " " << c.target;
}

// A directive with an unknown level is skipped without spoiling the one after it, and a space
// after the comma does no harm.
INSTANTIATE_TEST_SUITE_P(
    Cases, LogFilter,
    testing::Values(FilterCase{"target_at_its_level", "zerlavo_vedovizi=info", "zerlavo_vedovizi", Level::info, true},
                    FilterCase{"sub_target_above_the_level", "zerlavo_vedovizi=info", "zerlavo_vedovizi::baglanti",
                               Level::warn, true},
                    FilterCase{"sub_target_below_the_level", "zerlavo_vedovizi=info", "zerlavo_vedovizi::dokunma",
                               Level::debug, false},
                    FilterCase{"target_not_named", "zerlavo_vedovizi=info", "other_component", Level::warn, false},
                    FilterCase{"longer_prefix_wins", "zerlavo_vedovizi=info,zerlavo_vedovizi::dokunma=debug",
                               "zerlavo_vedovizi::dokunma", Level::debug, true},
                    FilterCase{"off_after_a_space", "zerlavo_vedovizi=info, zerlavo_vedovizi::kesif=off",
                               "zerlavo_vedovizi::kesif", Level::error, false},
                    FilterCase{"bare_level_at_it", "warn", "anything", Level::warn, true},
                    FilterCase{"bare_level_below_it", "warn", "anything", Level::info, false},
                    FilterCase{"empty_passes_nothing", "", "zerlavo_vedovizi", Level::error, false},
                    FilterCase{"bad_directive_skipped_level_in_capitals", "garbage=loud,zerlavo_vedovizi=ERROR",
                               "zerlavo_vedovizi", Level::error, true},
                    FilterCase{"below_the_level", "zerlavo_vedovizi=error", "zerlavo_vedovizi", Level::warn, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LogCapture, KeepsRecordsWhateverTheFilter) {
  // Has to exist before the record is logged.
  logging::ScopedCapture capture;
  logging::info("zerlavo_vedovizi::test", "sayı {}", 42);
  EXPECT_TRUE(capture.contains("INFO zerlavo_vedovizi::test: sayı 42"));
}

}  // namespace
