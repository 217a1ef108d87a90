/*
 * Checks the text helpers: invalid UTF-8 is replaced by U+FFFD and the result must be valid again,
 * validity alone is told apart, and white space is trimmed from both ends without damaging other
 * bytes.
 */
#include "text.h"

#include <gtest/gtest.h>

namespace {

struct Case {
  const char* name;
  std::string input;
  std::string want;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class LenientUtf8 : public testing::TestWithParam<Case> {};

TEST_P(LenientUtf8, ReplacesMaximalInvalidSubparts) {
  EXPECT_EQ(text::decode_utf8_lenient(GetParam().input), GetParam().want);
  EXPECT_TRUE(text::is_valid_utf8(text::decode_utf8_lenient(GetParam().input)));
}

const std::string FFFD = "\xEF\xBF\xBD";

// A cut-off but valid beginning such as E2 82 becomes one U+FFFD, while ED A0 80 gives three,
// because A0 can't follow ED. The literal before "A" is split, since the hex escape would
// otherwise take in the A.
INSTANTIATE_TEST_SUITE_P(
    Cases, LenientUtf8,
    testing::Values(Case{"ascii", "Tahta 1", "Tahta 1"}, Case{"turkish", "Öğretmen ışık", "Öğretmen ışık"},
                    Case{"four_byte", "\xF0\x9F\x96\xA5", "\xF0\x9F\x96\xA5"},
                    Case{"lone_continuation", "a\x80z", "a" + FFFD + "z"},
                    Case{"truncated_three", "\xE2\x82", FFFD},
                    Case{"truncated_then_ascii", "\xE2\x82" "A", FFFD + "A"},
                    Case{"overlong", "\xC0\xAF", FFFD + FFFD},
                    Case{"surrogate", "\xED\xA0\x80", FFFD + FFFD + FFFD},
                    Case{"above_max", "\xF4\x90\x80\x80", FFFD + FFFD + FFFD + FFFD},
                    Case{"ff", "\xFF", FFFD}, Case{"empty", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Utf8Validity, TellsTextFromBytes) {
  EXPECT_TRUE(text::is_valid_utf8("çğıİöşü"));
  EXPECT_FALSE(text::is_valid_utf8("\xC3"));
  EXPECT_FALSE(text::is_valid_utf8("\xED\xBF\xBF"));
}

}  // namespace

namespace {

TEST(TrimWhiteSpace, TakesAsciiAndUnicodeSpaceFromBothEnds) {
  EXPECT_EQ(text::trim_white_space("  Nerin\t\n"), "Nerin");
  EXPECT_EQ(text::trim_white_space("\u00A0\u3000Ayşe Öğretmen\u2009"), "Ayşe Öğretmen");
  EXPECT_EQ(text::trim_white_space(" \u2028 "), "");
  EXPECT_EQ(text::trim_white_space("a b"), "a b");
  // C2 is the first byte of U+00A0 in UTF-8, so matching on single bytes would wrongly trim it.
  EXPECT_EQ(text::trim_white_space("\xC2"), "\xC2") << "a stray byte is not space";
}

}  // namespace
