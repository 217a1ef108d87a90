// The data file's text form: exact writer bytes, strict reader, passwords.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "veri/stored_data_env.h"
#include "veri/veri.h"
#include "veri/veri_internal.h"

using nlohmann::json;
using testing_support::golden;

namespace {

// The record that the golden file "full.json" spells out byte by byte.
Data full_record() {
  Data d;
  d.surum = 1;
  d.cihaz = {"0123456789abcdef0123456789abcdef", "bilgisayar", "Öğretmen Masası/1", {{"Zeta", true}}};
  d.vedovizi.ad = "Ayşe\tYılmaz \"Hoca\" \\ \x1b";
  // The sixth field, the password, stays empty in both boards: its protected form differs at every
  // save, so a golden file could not hold it.
  Board first{"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "Sınıf 5-A", {"192.168.1.20", "10.0.0.7"}, 47800, "Tahta-Ağı", "",
              1766300000000, {}};
  first.extra["zeta"] = "z";
  // The two ends of the integer range, from the lowest signed to the highest unsigned 64-bit
  // value. The explicit unsigned type keeps the large one an integer.
  first.extra["alfa"] = json::array({1, -2, std::uint64_t{18446744073709551615u}, INT64_MIN});
  // The opposite of the first board: empty texts, no addresses, port 0 and the highest possible
  // time. Empty fields must be written and read back too.
  Board second{"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb", "", {}, 0, "", "", UINT64_MAX, {}};
  d.tahtalar = {first, second};
  d.oturumlar = {Session{"cccccccccccccccccccccccccccccccc", "bilgisayar", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
                         "Sınıf 5-A", 1766300000000, 30000, {{"not", nullptr}}}};
  d.ayarlar = {4294967295u, false, true, {{"renk", json{{"b", 1.5e-7}, {"a", 100.0}}}}};
  // Differs from the file's own "surum" by the capital letter alone, and so belongs among the
  // unknown keys.
  d.extra["Surum"] = 2;
  d.extra["bos_dizi"] = json::array();
  d.extra["bos_nesne"] = json::object();
  d.extra["metin"] = "\b\f\n\r\x01\x1f/";
  // Doubles whose shortest text form is hard to get right, among them the largest finite double
  // and the smallest one above zero.
  d.extra["sayilar"] = json::array({100.0, 1e16, 1.5e-7, 0.00001, 12.5, -0.5, 9999999999999998.0,
                                    1.7976931348623157e308, 5e-324, false});
  d.extra["ışık"] = "açık";
  return d;
}

// Reads the value as an unknown key of a small file and writes it back from the parsed form. A
// parse failure comes back as text, so the comparison shows the message. Level 1 is the depth of a
// top-level key, so the members of a kept object are indented by four spaces and its closing brace
// by two.
std::string kept_as_written(std::string_view value_text) {
  auto data = parse_data_file(fmt::format("{{\"x\": {}}}", value_text));
  if (!data) return "fails: " + data.error().message;
  std::string out;
  veri::write_kept_value(out, data->extra.at("x"), 1);
  return out;
}

// For depth 2 this gives "[[]]".
std::string nested_arrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

}  // namespace

TEST(DataFileWriter, WritesEveryRecordAsTheGoldenFile) {
  testing_support::StoredDataEnv env;
  auto text = format_data_file(full_record());
  ASSERT_TRUE(text.has_value()) << text.error();
  EXPECT_EQ(*text, golden("full.json"));
}

// Goes from text to record and back to text, so a reader and a writer that share the same mistake
// still fail against the fixed file.
TEST(DataFileWriter, ReadsTheGoldenFileBackToTheSameRecord) {
  testing_support::StoredDataEnv env;
  auto data = parse_data_file(golden("full.json"));
  ASSERT_TRUE(data.has_value()) << data.error().message;
  EXPECT_EQ(*data, full_record());
  EXPECT_EQ(format_data_file(*data).value(), golden("full.json"));
}

// The searched pieces include the line breaks and commas around them, which pins the indentation
// and the order as well as the value.
TEST(DataFileWriter, EmptyDataHasEmptyListsOnOneLineAndNoFinalLineBreak) {
  auto text = format_data_file(Data{}).value();
  EXPECT_NE(text.find("\n  \"tahtalar\": [],\n"), std::string::npos);
  EXPECT_NE(text.find("\n    \"ad\": \"\"\n  },\n"), std::string::npos);
  EXPECT_EQ(text.back(), '}');
}

TEST(DataFileWriter, EscapesOnlyQuotesBackslashesAndControls) {
  std::string out;
  veri::write_string(out, std::string("a\"b\\c\x7f/\xc3\xa7\x00\x1b\x08\x0c", 13));
  EXPECT_EQ(out, "\"a\\\"b\\\\c\x7f/\xc3\xa7\\u0000\\u001b\\b\\f\"");
}

struct KeptCase {
  const char* name;
  const char* read;
  const char* written;
};
void PrintTo(const KeptCase& c, std::ostream* os) { *os << c.name; }

class KeptValueForm : public testing::TestWithParam<KeptCase> {};

// An unknown key keeps its value, not its spelling, so a save may change how a number looks.
TEST_P(KeptValueForm, IsWrittenFromTheValueNotTheBytes) {
  EXPECT_EQ(kept_as_written(GetParam().read), GetParam().written);
}

// Integers outside the 64-bit ranges turn into doubles: one below the lowest signed value comes
// back as -9.223372036854776e18. The integer -0 loses its sign and -0.0 keeps it. Too small a
// number becomes 0.0, whereas one that is too large fails the file (see huge_number below).
INSTANTIATE_TEST_SUITE_P(
    Numbers, KeptValueForm,
    testing::Values(KeptCase{"trailing_zero", "1.50", "1.5"}, KeptCase{"capital_exponent", "1E2", "100.0"},
                    KeptCase{"minus_zero_integer", "-0", "0"}, KeptCase{"minus_zero_fraction", "-0.0", "-0.0"},
                    KeptCase{"zero_fraction", "0.0", "0.0"}, KeptCase{"underflow", "1e-400", "0.0"},
                    KeptCase{"lowest_int64", "-9223372036854775808", "-9223372036854775808"},
                    KeptCase{"below_int64", "-9223372036854775809", "-9.223372036854776e18"},
                    KeptCase{"above_uint64", "18446744073709551616", "1.8446744073709552e19"},
                    KeptCase{"exponent_written_out", "1e15", "1000000000000000.0"},
                    KeptCase{"small_fraction", "0.000009", "9e-6"},
                    KeptCase{"fraction_and_exponent", "123.456e-2", "1.23456"},
                    KeptCase{"string_escapes", "\"\\u00e7\\/\\ud83d\\ude00\"", "\"ç/😀\""},
                    KeptCase{"object_sorted_last_key_kept", "{\"b\": 1, \"a\": {\"y\": 2, \"y\": 3}, \"b\": [true]}",
                             "{\n    \"a\": {\n      \"y\": 3\n    },\n    \"b\": [\n      true\n    ]\n  }"}),
    [](const auto& info) { return std::string(info.param.name); });

struct BadFile {
  const char* name;
  std::string text;
};
void PrintTo(const BadFile& c, std::ostream* os) { *os << c.name; }

class DataFileReader : public testing::TestWithParam<BadFile> {};

// One bad value anywhere fails the whole file; no field falls back to its default because its
// value was wrong.
TEST_P(DataFileReader, FailsTheWholeFile) {
  testing_support::StoredDataEnv env;
  EXPECT_FALSE(parse_data_file(GetParam().text).has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Bad, DataFileReader,
    testing::Values(
        BadFile{"byte_order_mark", "\xEF\xBB\xBF{}"}, BadFile{"empty", ""}, BadFile{"form_feed", "\f{}"},
        BadFile{"trailing_characters", "{} x"}, BadFile{"second_value", "{}{}"},
        BadFile{"top_level_array", "[]"}, BadFile{"timer_with_fraction", R"({"ayarlar": {"sayac_sn": 60.0}})"},
        BadFile{"timer_with_exponent", R"({"ayarlar": {"sayac_sn": 6e1}})"},
        BadFile{"port_too_large", R"({"tahtalar": [{"id": "a", "port": 65536}]})"},
        BadFile{"port_as_text", R"({"tahtalar": [{"id": "a", "port": "1"}]})"},
        BadFile{"negative_time", R"({"tahtalar": [{"id": "a", "son": -1}]})"},
        BadFile{"minus_zero_own_number", R"({"surum": -0})"},
        BadFile{"version_too_large", R"({"surum": 4294967296})"},
        BadFile{"duration_too_large", R"({"oturumlar": [{"t": "a", "b": 1, "s": 18446744073709551616}]})"},
        BadFile{"null_name", R"({"vedovizi": {"ad": null}})"}, BadFile{"sound_as_number", R"({"ayarlar": {"ses": 1}})"},
        BadFile{"board_without_id", R"({"tahtalar": [{"ad": "x"}]})"},
        BadFile{"session_without_start", R"({"oturumlar": [{"t": "a", "s": 30000}]})"},
        BadFile{"session_without_board", R"({"oturumlar": [{"b": 1, "s": 30000}]})"},
        BadFile{"own_key_twice", R"({"surum": 1, "surum": 1})"},
        BadFile{"board_id_twice", R"({"tahtalar": [{"id": "a", "id": "a"}]})"},
        BadFile{"boards_as_object", R"({"tahtalar": {}})"}, BadFile{"board_as_array", R"({"tahtalar": [[]]})"},
        BadFile{"address_as_number", R"({"tahtalar": [{"id": "a", "adresler": [1]}]})"},
        BadFile{"device_as_array", R"({"cihaz": []})"}, BadFile{"lone_high_surrogate", R"({"x": "\ud800"})"},
        BadFile{"lone_low_surrogate", R"({"x": "\udc00"})"},
        BadFile{"high_surrogate_then_letter", R"({"x": "\ud800\u0041"})"},
        BadFile{"raw_tab_in_text", "{\"x\": \"a\tb\"}"}, BadFile{"raw_line_break_in_key", "{\"a\nb\": 1}"},
        BadFile{"invalid_utf8", "{\"x\": \"\xff\"}"}, BadFile{"overlong_utf8", "{\"x\": \"\xc0\xaf\"}"},
        BadFile{"encoded_surrogate", "{\"x\": \"\xed\xa0\x80\"}"}, BadFile{"bad_escape", R"({"x": "\q"})"},
        BadFile{"comment", R"({/* yorum */})"}, BadFile{"trailing_comma", R"({"x": 1,})"},
        BadFile{"leading_zero", R"({"x": 01})"}, BadFile{"nan", R"({"x": NaN})"},
        BadFile{"infinity", R"({"x": -Infinity})"}, BadFile{"huge_number", R"({"x": 1e400})"},
        BadFile{"bare_fraction", R"({"x": .5})"}, BadFile{"unfinished_exponent", R"({"x": 1e})"},
        BadFile{"single_quotes", R"({'x': 1})"}, BadFile{"unclosed", R"({"x": [1, 2})"},
        BadFile{"nesting_128", "{\"x\": " + nested_arrays(127) + "}"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DataFileReader, EmptyObjectGivesEveryDefault) {
  auto data = parse_data_file("{}");
  ASSERT_TRUE(data.has_value());
  EXPECT_EQ(*data, Data{});
  EXPECT_EQ(data->surum, 0u);
  EXPECT_EQ(data->ayarlar.sayac_sn, 60u);
  EXPECT_TRUE(data->ayarlar.ses && data->ayarlar.kontrol);
}

// The accepted side of the limit: 126 arrays inside the object make 127 levels.
TEST(DataFileReader, AcceptsNesting127AndWhitespaceAfterTheEnd) {
  auto deep = parse_data_file("{\"x\": " + nested_arrays(126) + "} \t\r\n");
  ASSERT_TRUE(deep.has_value()) << deep.error().message;
  EXPECT_TRUE(deep->extra.at("x").is_array());
}

// A missing key takes its default while its neighbours keep what was read. Inside unknown values a
// repeated key is allowed and the last one wins: "x" ends as the object, and its "y" as null.
TEST(DataFileReader, DefaultsApplyKeyByKeyAndUnknownKeysAreKept) {
  auto data = parse_data_file(
      R"({"Surum": 3, "ayarlar": {"ses": false}, "tahtalar": [{"id": "a", "x": 1, "x": {"y": 1, "y": null}}],
          "oturumlar": [{"s": 30000, "b": 7, "t": "a"}]})");
  ASSERT_TRUE(data.has_value()) << data.error().message;
  EXPECT_EQ(data->surum, 0u);
  EXPECT_EQ(data->extra.at("Surum"), 3);
  EXPECT_EQ(data->ayarlar, (Settings{60, false, true, {}}));
  const Board& board = data->tahtalar.at(0);
  EXPECT_EQ(board.port, SERVICE_PORT);
  EXPECT_EQ(board.extra.at("x"), (json{{"y", nullptr}}));
  EXPECT_EQ(data->oturumlar.at(0), (Session{"", "", "a", "", 7, 30000, {}}));
}

// The repeated key stands on the third line, counted from 1, and the message must name both the
// key and that line.
TEST(DataFileReader, ReportsWhereItFailed) {
  auto data = parse_data_file("{\n  \"surum\": 1,\n  \"surum\": 2\n}");
  ASSERT_FALSE(data.has_value());
  EXPECT_NE(data.error().message.find("surum"), std::string::npos) << data.error().message;
  EXPECT_NE(data.error().message.find("satır 3"), std::string::npos) << data.error().message;
}

TEST(BoardPassword, IsStoredProtectedAndDiffersAtEverySave) {
  testing_support::StoredDataEnv env;
  Data data;
  Board board;
  board.id = "a";
  board.sifre = "gizli \"şifre\"";
  data.tahtalar.push_back(board);
  std::string first = format_data_file(data).value(), second = format_data_file(data).value();
  EXPECT_NE(first, second);
  for (const std::string& text : {first, second}) {
    // The key name in the file is "sifre" with a plain s, so this search can match only the
    // password itself.
    EXPECT_EQ(text.find("şifre"), std::string::npos);
    auto stored = json::parse(text)["tahtalar"][0]["sifre"].get<std::string>();
    EXPECT_FALSE(stored.empty());
    EXPECT_EQ(stored.size() % 2, 0u);
    EXPECT_EQ(stored.find_first_not_of("0123456789abcdef"), std::string::npos);
    // Both texts differ, yet each must open to the same password.
    EXPECT_EQ(parse_data_file(text).value().tahtalar.at(0).sifre, "gizli \"şifre\"");
  }
  // An empty password is stored as empty text, not sealed.
  EXPECT_EQ(protect_board_password("").value(), "");
}

TEST(BoardPassword, PlainStoredTextIsThePasswordAndASealedOneThatCannotBeOpenedIsNone) {
  testing_support::StoredDataEnv env;
  // Sealed before the user changes, so that the new user has no key for it.
  std::string other_users = protect_board_password("başkası").value();
  env.switch_user("other");
  // Being hexadecimal is not enough to count as sealed: "deadbeef" has the right digits and an
  // even length, and is still taken as the password.
  for (const std::string& stored :
       {std::string("düz şifre"), std::string("deadbeef"), std::string("abc"), std::string("ABCDEF12")}) {
    EXPECT_EQ(unprotect_board_password(stored), stored);
  }
  EXPECT_EQ(unprotect_board_password(""), "");
  // No value, unlike the empty text above, which means that there is no password.
  EXPECT_EQ(unprotect_board_password(other_users), std::nullopt);

  // Read from a file, it is kept apart and written back as it was.
  auto text = fmt::format(R"({{"tahtalar":[{{"id":"a","sifre":"{}"}}]}})", other_users);
  auto data = parse_data_file(text).value();
  EXPECT_EQ(data.tahtalar.at(0).sifre, "");
  // The password reads as empty, but the sealed text travels with the board, so a save under the
  // wrong user does not lose it.
  EXPECT_EQ(json::parse(format_data_file(data).value())["tahtalar"][0]["sifre"], other_users);
}
