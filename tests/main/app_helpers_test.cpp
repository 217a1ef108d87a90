#include <gtest/gtest.h>

#include <filesystem>

#include "main/app.h"
#include "main/app_internal.h"
#include "main/timer.h"
#include "support/temp_dir.h"
#include "text.h"

namespace {

using namespace std::chrono_literals;
using testing_support::TempDir;

secure::SocketAddress at(std::array<std::uint8_t, 4> ip, std::uint16_t port) { return secure::SocketAddress::ipv4(ip, port); }

TEST(TeacherDisplayName, TrimsWhiteSpaceAndFallsBackWhenBlank) {
  EXPECT_EQ(teacher_display_name("   "), "Öğretmen");
  EXPECT_EQ(teacher_display_name(""), "Öğretmen");
  EXPECT_EQ(teacher_display_name("  Ayşe Hoca \t"), "Ayşe Hoca");
  // U+00A0 and U+3000 take several bytes in UTF-8, so trimming has to recognise whole code points;
  // a byte-by-byte ASCII space check would leave both in place.
  EXPECT_EQ(teacher_display_name("\u00A0Ali\u3000"), "Ali");
  EXPECT_EQ(teacher_display_name("Şule"), "Şule");
}

TEST(DecodeKeyHex, ReadsWholePairsOfEitherCase) {
  EXPECT_EQ(decode_key_hex("00ffA0"), (std::vector<std::uint8_t>{0x00, 0xff, 0xa0}));
  // Empty input is a successful decode to zero bytes. It must stay distinct from the failures
  // below, which give a result that tests false.
  EXPECT_EQ(decode_key_hex(""), std::vector<std::uint8_t>{});
  EXPECT_FALSE(decode_key_hex("abc"));
  EXPECT_FALSE(decode_key_hex("0g"));
  // Number parsers such as strtol accept a leading sign, so this holds the decoder to two real hex
  // digits per byte.
  EXPECT_FALSE(decode_key_hex("+1"));
}

TEST(StoredLists, KeysAndAddressesAreRemovedInPlaceKeepingTheRest) {
  std::vector<Key> keys{{"a", "1", "x"}, {"b", "2", "y"}, {"a", "3", "z"}, {"c", "4", "w"}};
  // Matching looks at the first field alone: both "a" entries go although their other fields
  // differ, and the survivors keep their order.
  remove_board_keys(keys, "a");
  EXPECT_EQ(keys, (std::vector<Key>{{"b", "2", "y"}, {"c", "4", "w"}}));
  std::vector<std::string> addresses{"10.0.0.1", "10.0.0.2", "10.0.0.1"};
  remove_address(addresses, "10.0.0.1");
  EXPECT_EQ(addresses, std::vector<std::string>{"10.0.0.2"});
}

TEST(ProbeAddresses, EveryReadableStoredAddressInOrder) {
  Board first;
  first.adresler = {"10.0.0.5", "not an address", "fe80::1"};
  Board second;
  second.adresler = {"10.0.0.5:47800", "192.168.1.20"};
  auto probes = collect_probe_addresses({first, second});
  EXPECT_EQ(probes, (std::vector<IpAddress>{*parse_ip_address("10.0.0.5"), *parse_ip_address("fe80::1"),
                                            *parse_ip_address("192.168.1.20")}));
  EXPECT_TRUE(collect_probe_addresses({}).empty());
}

struct CandidateCase {
  const char* name;
  std::vector<std::string> stored;
  std::optional<std::uint16_t> seen_port;  // seen by discovery at 10.0.0.5 with this port
  std::vector<secure::SocketAddress> expected;
  // GoogleTest finds this by argument-dependent lookup and prints the case name instead of a raw
  // byte dump of the struct.
  friend void PrintTo(const CandidateCase& c, std::ostream* out) { *out << c.name; }
};

class Candidates : public testing::TestWithParam<CandidateCase> {};

TEST_P(Candidates, DiscoveryFirstThenStoredThenHotspotWithoutRepeats) {
  Board board;
  board.adresler = GetParam().stored;
  board.port = 47800;
  std::optional<DiscoveredBoard> seen;
  if (GetParam().seen_port) {
    // The optional must hold a value before its fields are written through the arrow. Rows without
    // a port leave it empty, which means discovery saw nothing.
    seen.emplace();
    seen->ip = IpAddress::v4(10, 0, 0, 5);
    seen->port = *GetParam().seen_port;
  }
  EXPECT_EQ(candidate_addresses(board, seen), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Order, Candidates,
    testing::Values(CandidateCase{"seen_at_a_stored_address",
                                  {"10.0.0.5", "yok"},
                                  47800,
                                  {at({10, 0, 0, 5}, 47800), at({192, 168, 137, 1}, 47800)}},
                    CandidateCase{"seen_on_another_port",
                                  {"10.0.0.5", "yok"},
                                  47900,
                                  {at({10, 0, 0, 5}, 47900), at({10, 0, 0, 5}, 47800), at({192, 168, 137, 1}, 47800)}},
                    CandidateCase{"hotspot_stored_is_not_repeated",
                                  {"192.168.137.1", "10.0.0.9"},
                                  std::nullopt,
                                  {at({192, 168, 137, 1}, 47800), at({10, 0, 0, 9}, 47800)}},
                    CandidateCase{"nothing_stored_or_seen", {}, std::nullopt, {at({192, 168, 137, 1}, 47800)}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BoardAddresses, NewestFirstAtMostFour) {
  Board board;
  board.adresler = {"10.0.0.4", "10.0.0.3", "10.0.0.2", "10.0.0.1"};
  // The list is already full, so adding a fifth address at the front pushes out the last one,
  // 10.0.0.1.
  note_board_address(board, "10.0.0.5");
  EXPECT_EQ(board.adresler, (std::vector<std::string>{"10.0.0.5", "10.0.0.4", "10.0.0.3", "10.0.0.2"}));
  // A known address moves to the front instead of being added again, so the length stays four and
  // nothing is dropped.
  note_board_address(board, "10.0.0.3");
  EXPECT_EQ(board.adresler, (std::vector<std::string>{"10.0.0.3", "10.0.0.5", "10.0.0.4", "10.0.0.2"}));
}

TEST(KeyChords, ThreeCommandsAndNothingElse) {
  EXPECT_EQ(key_chord(1), (std::vector<std::uint16_t>{0x12, 0x25}));
  EXPECT_EQ(key_chord(2), (std::vector<std::uint16_t>{0x5B, 0x44}));
  EXPECT_EQ(key_chord(3), (std::vector<std::uint16_t>{0x5B, 0x09}));
  // The numbers on either side of 1 to 3 give an empty chord, not an error.
  EXPECT_TRUE(key_chord(0).empty());
  EXPECT_TRUE(key_chord(4).empty());
}

TEST(DroppedPaths, EntriesWithoutAPathAreSkipped) {
  EXPECT_EQ(collect_dropped_paths({"/a/b.pdf", "", "/c.png"}), (std::vector<std::filesystem::path>{"/a/b.pdf", "/c.png"}));
}

TEST(ImageNames, ForbiddenAndControlCharactersBecomeUnderscores) {
  EXPECT_EQ(sanitize_file_name(R"(a\b/c:d*e?f"g<h>i|j.png)"), "a_b_c_d_e_f_g_h_i_j.png");
  // The explicit length of 9 is needed because the literal contains a NUL; without it the string
  // would end after "a". Each control byte becomes its own underscore.
  EXPECT_EQ(sanitize_file_name(std::string("a\0b\x1f\x7f.png", 9)), "a_b__.png");
  // Sanitising does not trim: the outer spaces and the multi-byte letters come through unchanged.
  EXPECT_EQ(sanitize_file_name(" ünlü .png "), " ünlü .png ");
  EXPECT_EQ(image_file_name(""), "tahta.png");
  // As a file name, ".." would mean the parent folder, so it gets the default name. In the next
  // case the slash is replaced, which leaves the dots as harmless parts of one name.
  EXPECT_EQ(image_file_name(".."), "tahta.png");
  EXPECT_EQ(image_file_name("../x.png"), ".._x.png");
  EXPECT_EQ(numbered_file_name("tahta.png", 2), "tahta (2).png");
  // A leading dot does not start an extension, so the number goes at the end, not in front of
  // ".gizli".
  EXPECT_EQ(numbered_file_name(".gizli", 3), ".gizli (3)");
  EXPECT_EQ(numbered_file_name("resim", 2), "resim (2)");
}

// The span views the text without copying it, so the text must outlive its use. The literals
// passed here last for the whole program.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(ImageSaving, NeverOverwritesAndMakesTheFolder) {
  TempDir dir;
  // Neither level of this folder exists yet, so the first save has to create both.
  ImageFolder folder{dir.path() / "Resimler" / "Zerlavo", false};
  auto first = save_board_image(folder, "", bytes_of("bir"));
  auto second = save_board_image(folder, "", bytes_of("iki"));
  // Both "" and ".." resolve to tahta.png, so all three saves compete for one name and the
  // numbering runs on to 3.
  auto third = save_board_image(folder, "..", bytes_of("üç"));
  ASSERT_TRUE(first && second && third);
  EXPECT_EQ(*first, folder.path / "tahta.png");
  EXPECT_EQ(*second, folder.path / "tahta (2).png");
  EXPECT_EQ(*third, folder.path / "tahta (3).png");
  EXPECT_EQ(testing_support::read_file(*first), "bir");
  EXPECT_EQ(testing_support::read_file(*second), "iki");
}

TEST(ImageSaving, InTheSharedFolderLinksAreNeverFollowed) {
  TempDir shared, elsewhere;
  // A link planted where the file would go is left alone; the image gets the next name.
  ImageFolder folder{shared.path() / "Zerlavo", true};
  std::filesystem::create_directory(folder.path);
  // The link's target does not exist, so a plain existence check, which follows links, would call
  // the name free. Writing there would then create hedef.png in the other directory.
  std::filesystem::create_symlink(elsewhere.path() / "hedef.png", folder.path / "tahta.png");
  auto saved = save_board_image(folder, "tahta.png", bytes_of("resim"));
  ASSERT_TRUE(saved);
  EXPECT_EQ(*saved, folder.path / "tahta (2).png");
  EXPECT_FALSE(std::filesystem::exists(elsewhere.path() / "hedef.png"));
  EXPECT_EQ(std::filesystem::status(*saved).permissions() & std::filesystem::perms::others_read,
            std::filesystem::perms::none);

  // A link in place of the folder itself is refused.
  ImageFolder planted{shared.path() / "Tuzak", true};
  std::filesystem::create_directory_symlink(elsewhere.path(), planted.path);
  EXPECT_FALSE(save_board_image(planted, "a.png", bytes_of("resim")));
  // The refusal has to come before anything is written through the link, so its target must still
  // be empty.
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere.path()));
}

// The board may send a name of up to 65,535 bytes; a folder takes 255.
TEST(ImageNames, ALongNameIsCutToFitKeepingItsNumberAndExtension) {
  struct Case {
    std::string name;
    int number;
    std::string want_end;
  };
  std::string mixed(150, 'x');
  for (int i = 0; i < 60; ++i) mixed += "ş€";  // 2 and 3 bytes: the cut falls inside one
  const std::vector<Case> cases = {
      {std::string(300, 'a') + ".png", 1, "a.png"},
      {std::string(300, 'a') + ".png", 12, "a (12).png"},
      {mixed + ".jpeg", 2, " (2).jpeg"},
      {"a." + std::string(300, 'b'), 3, "b (3)"},  // an "extension" that long is part of the name
  };
  for (const Case& c : cases) {
    std::string got = numbered_file_name(c.name, c.number);
    EXPECT_LE(got.size(), MAX_FILE_NAME_BYTES) << got;
    EXPECT_GE(got.size(), MAX_FILE_NAME_BYTES - 2) << "cut no shorter than a character needs";
    EXPECT_TRUE(got.ends_with(c.want_end)) << got;
    EXPECT_TRUE(got.starts_with(c.name.substr(0, 100))) << got;
    EXPECT_TRUE(text::is_valid_utf8(got)) << "no character cut in two: " << got;
  }
  EXPECT_EQ(numbered_file_name("tahta.png", 1), "tahta.png");
}

TEST(ImageSaving, AThreeHundredByteNameIsSavedUnderAShorterOne) {
  TempDir dir;
  ImageFolder folder{dir.path() / "Zerlavo", false};
  std::string name;
  for (int i = 0; i < 148; ++i) name += "ğ";
  name += ".png";  // 300 bytes
  auto first = save_board_image(folder, name, bytes_of("bir"));
  auto second = save_board_image(folder, name, bytes_of("iki"));
  ASSERT_TRUE(first) << first.error().message();
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_TRUE(first->filename().string().ends_with("ğ.png")) << *first;
  EXPECT_TRUE(second->filename().string().ends_with("ğ (2).png")) << *second;
  EXPECT_LE(second->filename().string().size(), MAX_FILE_NAME_BYTES);
  EXPECT_EQ(testing_support::read_file(*first), "bir");
  EXPECT_EQ(testing_support::read_file(*second), "iki");
}

TEST(ImageSaving, AFolderThatCannotBeMadeIsAnError) {
  TempDir dir;
  // A regular file stands where a parent directory is needed, so creation fails whatever
  // permissions the test runs with.
  testing_support::write_file(dir.path() / "dosya", "x");
  auto saved = save_board_image({dir.path() / "dosya" / "Zerlavo", false}, "a.png", bytes_of("resim"));
  ASSERT_FALSE(saved);
  EXPECT_FALSE(saved.error().message().empty());
}

TEST(TimerState, TotalOnlyWhenShownRemainingAlwaysAndTheRunningByte) {
  auto now = std::chrono::steady_clock::time_point(10h);
  CountdownTimer timer;
  timer.total = 30min;
  timer.shown = true;
  timer.deadline = now + 90s + 500ms;
  // Both durations are little-endian milliseconds. The total of 30 min is 1,800,000 = 0x1B7740,
  // giving 40 77 1B 00; the remaining 90.5 s is 90,500 = 0x16184, giving 84 61 01 00. The last
  // byte is 1 while a deadline is set.
  EXPECT_EQ(encode_timer_state(timer, now),
            (std::array<std::uint8_t, 10>{1, 0x40, 0x77, 0x1B, 0x00, 0x84, 0x61, 0x01, 0x00, 1}));
  timer.shown = false;
  // A deadline in the past gives zero remaining, not a negative number, and the timer still counts
  // as running because the deadline is set.
  timer.deadline = now - 1s;
  EXPECT_EQ(encode_timer_state(timer, now), (std::array<std::uint8_t, 10>{1, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
  // Without a deadline the timer is not running, and the stored remaining time is used as it is:
  // 2500 = 0x09C4, sent as C4 09.
  timer.deadline.reset();
  timer.remaining = 2500ms;
  EXPECT_EQ(timer_remaining(timer, now), 2500ms);
  EXPECT_EQ(encode_timer_state(timer, now), (std::array<std::uint8_t, 10>{1, 0, 0, 0, 0, 0xC4, 0x09, 0, 0, 0}));
}

}  // namespace
