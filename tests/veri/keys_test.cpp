// The protected pairing-key list "anahtarlar.dat".
#include <gtest/gtest.h>

#include "log.h"
#include "platform/protect.h"
#include "veri/stored_data_env.h"
#include "veri/veri.h"
#include "veri/veri_internal.h"

using testing_support::read_file;
using testing_support::StoredDataEnv;
using testing_support::write_file;

namespace {

// The zero-byte test and the other-user test both expect this same text, so one wording covers
// both ways a list cannot be opened.
const std::string kUnreadable = "Eşleşme anahtarları çözülemedi (başka kullanıcı veya bilgisayar)";

std::string plain_text_of(const std::filesystem::path& file) {
  std::string sealed = read_file(file);
  auto plain = platform::protect_bytes(platform::ProtectDirection::unprotect,
                                       std::span(reinterpret_cast<const std::uint8_t*>(sealed.data()), sealed.size()));
  // The fallback is ordinary text, so a failed unprotect shows up as a readable mismatch in
  // EXPECT_EQ instead of a dereference of an empty result.
  return plain ? std::string(plain->begin(), plain->end()) : "(açılamadı)";
}

// Seals with the protection key in force at the time of the call, so a switch_user before or after
// it decides who can open the file.
void write_sealed(const StoredDataEnv& env, const std::filesystem::path& file, std::string_view text) {
  auto sealed = platform::protect_bytes(platform::ProtectDirection::protect,
                                        std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  env.write(file, std::string(sealed->begin(), sealed->end()));
}

// The first secret holds a quote and a backslash to exercise escaping: cc"dd\ee must be stored as
// cc\"dd\\ee and read back unchanged.
const std::vector<Key> kKeys = {{"aaaa", "bbbb", "cc\"dd\\ee"}, {"ffff", "0000", "1111"}};

}  // namespace

TEST(KeyList, EmptyListIsStoredProtectedAndReadsBackEmpty) {
  StoredDataEnv env;
  logging::ScopedCapture log(logging::Level::warn);
  save_keys({});
  // Even an empty list has bytes on disk, the sealed form of "[]"; a file of zero bytes counts as
  // unreadable instead.
  EXPECT_FALSE(read_file(env.key_file()).empty());
  EXPECT_EQ(plain_text_of(env.key_file()), "[]");
  EXPECT_TRUE(load_keys().empty());
  EXPECT_TRUE(log.lines().empty()) << log.joined();
}

TEST(KeyList, IsWrittenCompactInObjectFormAndReadsBack) {
  StoredDataEnv env;
  save_keys(kKeys);
  EXPECT_EQ(plain_text_of(env.key_file()),
            R"([{"tahta":"aaaa","telefon":"bbbb","gizli":"cc\"dd\\ee"},{"tahta":"ffff","telefon":"0000","gizli":"1111"}])");
  EXPECT_EQ(read_file(env.key_file()).find("bbbb"), std::string::npos);
  EXPECT_EQ(load_keys(), kKeys);
}

TEST(KeyList, TwoSavesGiveDifferentBytesAndTheSameList) {
  StoredDataEnv env;
  save_keys(kKeys);
  std::string first = read_file(env.key_file());
  save_keys(kKeys);
  // Sealing equal text twice gives different bytes, so whether a list changed can only be judged
  // after unsealing.
  EXPECT_NE(read_file(env.key_file()), first);
  EXPECT_EQ(load_keys(), kKeys);
}

struct KeyListCase {
  const char* name;
  std::string text;
  // An empty vector is not the same as none: " [ ] " must succeed with no keys, while "[]x" must
  // fail.
  std::optional<std::vector<Key>> want;  // none: the whole list fails
};
// GoogleTest finds this overload by argument type and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const KeyListCase& c, std::ostream* os) { *os << c.name; }

class ParseKeyList : public testing::TestWithParam<KeyListCase> {};

TEST_P(ParseKeyList, ReadsBothFormsStrictly) {
  auto got = parse_key_list(GetParam().text);
  if (GetParam().want) {
    ASSERT_TRUE(got.has_value()) << got.error().message;
    EXPECT_EQ(*got, *GetParam().want);
  } else {
    EXPECT_FALSE(got.has_value());
  }
}

// One bad element fails the whole list. A board may appear in two entries, but a key repeated
// inside one object is refused. An unknown key is accepted and dropped, so nesting_128 fails for
// its depth alone: list, object and 126 arrays make 128 levels.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseKeyList,
    testing::Values(
        KeyListCase{"empty", " [ ] ", std::vector<Key>{}},
        KeyListCase{"array_form", R"([["t","p","g"]])", std::vector<Key>{{"t", "p", "g"}}},
        KeyListCase{"any_key_order", R"([{"gizli":"g","tahta":"t","telefon":"p"}])", std::vector<Key>{{"t", "p", "g"}}},
        KeyListCase{"fourth_key_is_dropped", R"([{"tahta":"t","x":{"y":[null]},"telefon":"p","gizli":"g"}])",
                    std::vector<Key>{{"t", "p", "g"}}},
        KeyListCase{"one_board_twice", R"([["t","p","g"],["t","q","h"]])",
                    std::vector<Key>{{"t", "p", "g"}, {"t", "q", "h"}}},
        KeyListCase{"array_of_two", R"([["t","p"]])", std::nullopt},
        KeyListCase{"array_of_four", R"([["t","p","g","x"]])", std::nullopt},
        KeyListCase{"array_with_number", R"([["t","p",1]])", std::nullopt},
        KeyListCase{"missing_secret", R"([{"tahta":"t","telefon":"p"}])", std::nullopt},
        KeyListCase{"key_twice", R"([{"tahta":"t","tahta":"t","telefon":"p","gizli":"g"}])", std::nullopt},
        KeyListCase{"secret_as_null", R"([{"tahta":"t","telefon":"p","gizli":null}])", std::nullopt},
        KeyListCase{"element_as_text", R"(["t"])", std::nullopt},
        KeyListCase{"top_level_object", R"({"tahta":"t","telefon":"p","gizli":"g"})", std::nullopt},
        KeyListCase{"byte_order_mark", "\xEF\xBB\xBF[]", std::nullopt},
        KeyListCase{"trailing_characters", "[]x", std::nullopt},
        KeyListCase{"nesting_128", "[{\"tahta\":\"t\",\"telefon\":\"p\",\"gizli\":\"g\",\"x\":" + std::string(126, '[') +
                                       std::string(126, ']') + "}]",
                    std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(KeyList, ArrayFormIsWrittenBackAsObjects) {
  StoredDataEnv env;
  write_sealed(env, env.key_file(), R"([["t","p","g"]])");
  // Loading accepts the array form and saving writes only objects, so a load followed by a save
  // converts the file.
  save_keys(load_keys());
  EXPECT_EQ(plain_text_of(env.key_file()), R"([{"tahta":"t","telefon":"p","gizli":"g"}])");
}

TEST(KeyList, ZeroByteFileWarnsAndGivesAnEmptyList) {
  StoredDataEnv env;
  env.write(env.key_file(), "");
  logging::ScopedCapture log(logging::Level::warn);
  EXPECT_TRUE(load_keys().empty());
  EXPECT_TRUE(log.contains("WARN zerlavo_vedovizi::veri: " + kUnreadable)) << log.joined();
}

TEST(KeyList, AnotherUsersFileWarnsAndIsSetAsideBeforeTheNextSave) {
  StoredDataEnv env;
  save_keys(kKeys);
  std::string theirs = read_file(env.key_file());
  // Only the local data folder changes; the key file keeps its path, so the next load finds a list
  // sealed under another key.
  env.switch_user("other");
  logging::ScopedCapture log(logging::Level::warn);
  EXPECT_TRUE(load_keys().empty());
  EXPECT_TRUE(log.contains(kUnreadable)) << log.joined();
  EXPECT_EQ(read_file(env.key_file()), theirs) << "loading never rewrites";

  std::vector<Key> mine = {{"1", "2", "3"}};
  save_keys(mine);
  auto aside = env.files_containing("anahtarlar.bozuk-");
  // Must be an ASSERT, since the lines below index the first entry.
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_TRUE(aside[0].ends_with("Z.dat")) << aside[0];
  EXPECT_EQ(read_file(env.data_dir() / aside[0]), theirs);
  EXPECT_EQ(load_keys(), mine);
  // The file now in place is readable, so another save replaces it and sets nothing aside.
  save_keys(mine);
  EXPECT_EQ(env.files_containing("anahtarlar.bozuk-").size(), 1u);
}

TEST(KeyList, ListThatDoesNotParseIsSetAsideToo) {
  StoredDataEnv env;
  // This text unseals without trouble and fails only in parsing, as the top level must be an
  // array.
  write_sealed(env, env.key_file(), R"({"tahta":"t"})");
  EXPECT_TRUE(load_keys().empty());
  save_keys(kKeys);
  EXPECT_EQ(env.files_containing("anahtarlar.bozuk-").size(), 1u);
  EXPECT_EQ(load_keys(), kKeys);
}

TEST(KeyList, FailedSavesAreLoggedAndKeepTheOldFile) {
  StoredDataEnv env;
  logging::ScopedCapture log(logging::Level::warn);
  std::filesystem::create_directories(env.key_file() / "icerik");
  // No load_keys came before, so the folder has not been found unreadable and is not set aside; it
  // stays in the way and the save fails.
  save_keys(kKeys);
  EXPECT_TRUE(log.contains("WARN zerlavo_vedovizi::veri: Anahtarlar kaydedilemedi: ")) << log.joined();
  // The sealed new list is left in the temporary file. Check it before switch_user, because
  // unsealing needs the first user's key.
  EXPECT_EQ(plain_text_of(veri::temporary_sibling(env.key_file())).size(), veri::format_key_list(kKeys).size());

  // A plain file used as the data home leaves no place for a protection key, so the second save
  // fails at sealing, before any writing.
  env.write(env.root() / "dosya", "bir klasör değil");
  env.switch_user("dosya");
  save_keys(kKeys);
  EXPECT_TRUE(log.contains("WARN zerlavo_vedovizi::veri: Anahtarlar şifrelenemedi")) << log.joined();
  EXPECT_TRUE(std::filesystem::is_directory(env.key_file()));
}
