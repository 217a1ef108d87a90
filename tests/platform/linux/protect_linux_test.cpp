// Per-user protection of secrets with a key file of the user's own.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/protect.h"
#include "support/temp_dir.h"

using platform::protect_bytes;
using platform::ProtectDirection;

namespace {

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

// Gives each test its own data root, where a "user" is just a folder that XDG_DATA_HOME points to.
// Changing the folder changes the key that protect_bytes finds.
class Protection : public testing::Test {
 protected:
  // emplace ends the previous ScopedEnv before it makes the next, so the two settings do not
  // overlap.
  void use_user(const std::string& name) { local_.emplace("XDG_DATA_HOME", (root_.path() / name).string()); }
  std::filesystem::path key_file(const std::string& name) const {
    return root_.path() / name / "Velmira" / "koruma" / "anahtar";
  }

  testing_support::TempDir root_;
  // Must stay below root_: its initial value uses root_.path(), and members are destroyed in
  // reverse order, so the variable's scope ends before the folder's.
  std::optional<testing_support::ScopedEnv> local_{std::in_place, "XDG_DATA_HOME", (root_.path() / "ben").string()};
};

}  // namespace

TEST_F(Protection, RoundTripsAndGivesNewOutputEveryCall) {
  // The last text needs its explicit length, as a plain C string would end at the zero byte. The
  // empty text must round-trip as well.
  for (std::string_view text : {std::string_view("[]"), std::string_view("şifre"), std::string_view(""),
                                std::string_view("\0\xff", 2)}) {
    auto first = protect_bytes(ProtectDirection::protect, bytes(text));
    auto second = protect_bytes(ProtectDirection::protect, bytes(text));
    ASSERT_TRUE(first && second);
    // Equal input must not give equal output, and each of the two results must open by itself.
    EXPECT_NE(*first, *second);
    EXPECT_EQ(protect_bytes(ProtectDirection::unprotect, *first).value(), bytes(text));
    EXPECT_EQ(protect_bytes(ProtectDirection::unprotect, *second).value(), bytes(text));
  }
}

TEST_F(Protection, KeyFileIsPrivateAndMadeOnlyWhenProtecting) {
  // Opening fails while there is no key, and the failed attempt must not leave a key file behind.
  EXPECT_FALSE(protect_bytes(ProtectDirection::unprotect, std::vector<std::uint8_t>(40, 0x5a)).has_value());
  EXPECT_FALSE(std::filesystem::exists(key_file("ben")));
  ASSERT_TRUE(protect_bytes(ProtectDirection::protect, bytes("x")).has_value());
  struct stat file {}, folder {};
  ASSERT_EQ(::stat(key_file("ben").c_str(), &file), 0);
  ASSERT_EQ(::stat(key_file("ben").parent_path().c_str(), &folder), 0);
  // The mask drops the file type bits that st_mode also carries, leaving the permissions to
  // compare.
  EXPECT_EQ(file.st_mode & 0777, 0600u);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  EXPECT_EQ(file.st_size, 32);
}

TEST_F(Protection, RefusesWhatIsNotThisUsersSealedData) {
  auto sealed = protect_bytes(ProtectDirection::protect, bytes("gizli")).value();
  // Empty input, long garbage and a sealed value short of its last byte; the loop below adds
  // damaged copies.
  std::vector<std::vector<std::uint8_t>> bad = {{}, bytes("garbage that is long enough to pass a size check"),
                                                {sealed.begin(), sealed.end() - 1}};
  // Flips one bit at offsets 0, 7, 14 and so on, which samples the whole sealed value, from its
  // start onwards, without trying every byte.
  for (std::size_t i = 0; i < sealed.size(); i += 7) {
    auto flipped = sealed;
    flipped[i] ^= 0x01;
    bad.push_back(flipped);
  }
  for (const auto& input : bad) {
    auto got = protect_bytes(ProtectDirection::unprotect, input);
    ASSERT_FALSE(got.has_value());
    EXPECT_FALSE(got.error().empty());
  }
  use_user("baskasi");
  auto theirs = protect_bytes(ProtectDirection::unprotect, sealed);
  ASSERT_FALSE(theirs.has_value());
  EXPECT_EQ(theirs.error(), "korunan veri bu kullanıcıya ait değil ya da bozuk");
  // Back with the first key, the same bytes open again, so the other user's failed attempt harmed
  // neither key nor data.
  use_user("ben");
  EXPECT_EQ(protect_bytes(ProtectDirection::unprotect, sealed).value(), bytes("gizli"));
}

TEST_F(Protection, DamagedKeyFileIsSetAsideWhenSealingNeedsANewKey) {
  auto old_sealed = protect_bytes(ProtectDirection::protect, bytes("eski")).value();
  // In UTF-8 this text is 5 bytes, not the 32 of a key file, so it cannot serve as a key.
  testing_support::write_file(key_file("ben"), "kısa");
  EXPECT_FALSE(protect_bytes(ProtectDirection::unprotect, old_sealed).has_value());
  EXPECT_EQ(testing_support::read_file(key_file("ben")), "kısa") << "opening alone changes nothing";

  // Sealing, unlike opening, may replace the unusable key. What was sealed under the old key is
  // not expected to open afterwards.
  auto sealed = protect_bytes(ProtectDirection::protect, bytes("yeni"));
  ASSERT_TRUE(sealed.has_value()) << sealed.error();
  EXPECT_EQ(protect_bytes(ProtectDirection::unprotect, *sealed).value(), bytes("yeni"));
  std::vector<std::string> aside;
  for (const auto& entry : std::filesystem::directory_iterator(key_file("ben").parent_path()))
    if (entry.path().filename() != "anahtar") aside.push_back(entry.path().filename().string());
  // Exactly one other file may lie beside the key. Only the start of its name is fixed, and its
  // content must be the damaged bytes, unchanged.
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_TRUE(aside[0].starts_with("anahtar.bozuk-")) << aside[0];
  EXPECT_EQ(testing_support::read_file(key_file("ben").parent_path() / aside[0]), "kısa");
}

TEST_F(Protection, SealedFormIsKnownWithoutTheKey) {
  auto sealed = protect_bytes(ProtectDirection::protect, bytes("x")).value();
  // This user has no key file yet, so the answer can rest only on the bytes' form.
  use_user("baskasi");
  EXPECT_TRUE(platform::is_sealed_form(sealed));
  // A genuine beginning cut to 31 bytes is too short to count, while the 40 characters below are
  // longer but lack the form.
  EXPECT_FALSE(platform::is_sealed_form({sealed.begin(), sealed.begin() + 31}));
  EXPECT_FALSE(platform::is_sealed_form(bytes("deadbeefdeadbeefdeadbeefdeadbeefdeadbeef")));
}
