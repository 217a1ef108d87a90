// Board payloads read with the PC's length rules, and the user texts of failures.
#include <gtest/gtest.h>

#include "baglanti/baglanti.h"
#include "baglanti/baglanti_internal.h"
#include "secure/messages.h"

namespace {

using baglanti::BoardNetwork;
using baglanti::ConnectError;
using baglanti::Rejected;
using secure::Bytes;

// Both readers always give a value: a field the payload is too short for takes its default, here
// 120 for the validity and 0 for the numbers of a reject.
TEST(BoardPayloads, PairPendingAndRejectReadMissingValuesAsDefaults) {
  struct Row {
    Bytes payload;
    bool pin_required;
    std::uint16_t validity;
  };
  // The validity is little-endian after the first byte: 2c 01 is 0x012c = 300. A lone 2c is half a
  // number and counts as missing, so 120 stays. The last row shows that a first byte of 2 does not
  // mean true and that bytes after the third are ignored.
  for (const auto& row : {Row{{0x01}, true, 120}, Row{{0x00, 0x2c, 0x01}, false, 300}, Row{{}, false, 120},
                          Row{{0x01, 0x2c}, true, 120}, Row{{0x02, 0x10, 0x00, 0xff}, false, 16}}) {
    auto got = baglanti::read_pair_pending(row.payload);
    EXPECT_EQ(got.pin_required, row.pin_required);
    EXPECT_EQ(got.validity, row.validity);
  }
  EXPECT_EQ(baglanti::read_reject(Bytes{0x07}), (Rejected{7, 0}));
  // 58 02 is 0x0258 = 600; with only one of the two bytes, as in the next check, the number falls
  // back to 0.
  EXPECT_EQ(baglanti::read_reject(Bytes{0x07, 0x58, 0x02}), (Rejected{7, 600}));
  EXPECT_EQ(baglanti::read_reject(Bytes{0x07, 0x58}), (Rejected{7, 0}));
  EXPECT_EQ(baglanti::read_reject(Bytes{}), (Rejected{0, 0}));
}

// The first byte is the length of the first text, and whatever follows that text is the second. A
// length beyond the payload takes all the bytes there are and leaves the second text empty.
TEST(BoardPayloads, NetworkNameIsCutToWhatIsThere) {
  const std::string fffd = "\xEF\xBF\xBD";
  EXPECT_EQ(baglanti::read_board_network(Bytes{0x05, 0x41, 0x42}), (BoardNetwork{"AB", ""}));
  EXPECT_EQ(baglanti::read_board_network(Bytes{0x00, 'x', 'y', 'z'}), (BoardNetwork{"", "xyz"}));
  Bytes long_length{200};
  long_length.insert(long_length.end(), 10, 'n');
  EXPECT_EQ(baglanti::read_board_network(long_length), (BoardNetwork{std::string(10, 'n'), ""}));
  // The payload is split by bytes before it is decoded: the two bytes 'O' ff form the first text,
  // 'p' c3 the second, and each bad byte becomes one U+FFFD in its own text.
  EXPECT_EQ(baglanti::read_board_network(Bytes{0x02, 'O', 0xff, 'p', 0xc3}), (BoardNetwork{"O" + fffd, "p" + fffd}));
  EXPECT_FALSE(baglanti::read_board_network(Bytes{}));
}

// Here a short payload gives nothing instead of defaults. Most of the sizes lie one byte under the
// least that is accepted: 7 of 8, 63 of 64, 9 of 10 and 3 of 4.
TEST(BoardPayloads, ShortPayloadsAreDropped) {
  EXPECT_FALSE(baglanti::read_session_number(Bytes(7, 1)));
  EXPECT_EQ(baglanti::read_session_number(Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9}), 0x0807060504030201u);
  EXPECT_FALSE(baglanti::read_pairing_keys(Bytes(63, 1)));
  EXPECT_FALSE(baglanti::read_touch(Bytes(9, 0)));
  // The name length sits in bytes 1 and 2, little-endian: it says 5 here but two bytes follow, and
  // in the next line it says 2 but one follows.
  EXPECT_FALSE(baglanti::read_image(Bytes{0x00, 0x05, 0x00, 0x41, 0x42}));
  EXPECT_FALSE(baglanti::read_image(Bytes{0x05, 0x02, 0x00, 0x61}));
  EXPECT_FALSE(baglanti::read_file_reply(secure::MSG_FILE_SAVED, Bytes{1, 2, 3}));
  EXPECT_FALSE(baglanti::read_first_byte(Bytes{}));
}

TEST(BoardPayloads, ReadTheirLayoutAndIgnoreTheRest) {
  Bytes keys;
  // Each byte holds its own index, so a value read tells its offset: the pairing id starts at 16,
  // and the last byte of the secret is at 32 + 31 = 63. Bytes 64 to 69 are surplus.
  for (int i = 0; i < 70; ++i) keys.push_back(static_cast<std::uint8_t>(i));
  auto credentials = baglanti::read_pairing_keys(keys);
  ASSERT_TRUE(credentials);
  EXPECT_EQ(credentials->board_id[0], 0);
  EXPECT_EQ(credentials->pairing_id[0], 16);
  EXPECT_EQ(credentials->secret.bytes[31], 63);

  // Up, contact 2, x = 0.5, y = 1.0, then two bytes that do not count.
  auto touch = baglanti::read_touch(Bytes{2, 2, 0x00, 0x00, 0x00, 0x3f, 0x00, 0x00, 0x80, 0x3f, 0xaa, 0xbb});
  ASSERT_TRUE(touch);
  EXPECT_EQ(touch->kind, 2);
  EXPECT_EQ(touch->contact, 2);
  EXPECT_EQ(touch->x, 0.5f);
  EXPECT_EQ(touch->y, 1.0f);

  auto image = baglanti::read_image(Bytes{0x05, 0x02, 0x00, 0x61, 0x62});
  ASSERT_TRUE(image);
  EXPECT_EQ(image->name, "ab");
  EXPECT_TRUE(image->data.empty());
  image = baglanti::read_image(Bytes{0x00, 0x01, 0x00, 'r', 0x89, 'P'});
  ASSERT_TRUE(image);
  EXPECT_EQ(image->data, (Bytes{0x89, 'P'}));

  auto accepted = baglanti::read_file_reply(secure::MSG_FILE_ACCEPTED, Bytes{0x2a, 0, 0, 0});
  ASSERT_TRUE(accepted);
  EXPECT_EQ(*accepted, (baglanti::FileReply{42, secure::MSG_FILE_ACCEPTED, 0}));
  auto rejected = baglanti::read_file_reply(secure::MSG_FILE_REJECTED, Bytes{1, 0, 0, 0x80, 2, 9});
  ASSERT_TRUE(rejected);
  // The packed form holds the reason above bit 40, the message kind in bits 32 to 39 and the
  // transfer id in the low 32 bits. An id with its top bit set would spoil the upper fields if it
  // were sign-extended.
  EXPECT_EQ(rejected->packed(), 0x0002'96'80000001u);
  EXPECT_EQ(baglanti::FileReply::unpack(rejected->packed()), *rejected);
  EXPECT_EQ(baglanti::read_board_name(Bytes{}), "");
}

// The name becomes part of the test's name, so it must be unique and hold only letters, digits and
// underscores.
struct TextCase {
  const char* name;
  ConnectError error;
  const char* text;
};
// Found by GoogleTest through argument-dependent lookup; without it a failure would show the raw
// bytes of the case.
void PrintTo(const TextCase& c, std::ostream* out) { *out << c.name; }

class ConnectErrorText : public testing::TestWithParam<TextCase> {};

TEST_P(ConnectErrorText, IsTheUsersWords) { EXPECT_EQ(baglanti::connect_error_text(GetParam().error), GetParam().text); }

// Waiting times are rounded up to whole minutes, with 1 as the least: 0 and 60 give 1, 61 gives 2,
// and 65535 / 60 = 1092.25 gives 1093. An unlisted code is shown as its number, and the second
// field plays no part there.
INSTANTIATE_TEST_SUITE_P(
    Table, ConnectErrorText,
    testing::Values(
        TextCase{"wrong_code", Rejected{1, 0}, "Kod veya PIN yanlış."},
        TextCase{"board_in_use", Rejected{2, 0}, "Tahtayı şu an başka bir öğretmen kullanıyor."},
        TextCase{"versions_differ", Rejected{3, 0},
                 "Tahtadaki program bu sürümle uyumsuz; iki programı da güncelleyin."},
        TextCase{"session_over", Rejected{4, 0}, "Bağlantı koptu ve tahtadaki oturum bitti."},
        TextCase{"pairing_forgotten", Rejected{5, 0},
                 "Tahta bu bilgisayarı artık tanımıyor (eşleşmeler silinmiş). Tahtayı yeniden ekleyin."},
        TextCase{"code_expired", Rejected{6, 0}, "Kodun süresi doldu veya tahtada reddedildi. Yeniden deneyin."},
        TextCase{"locked_out_0s", Rejected{7, 0}, "Çok fazla yanlış deneme. 1 dakika sonra yeniden deneyin."},
        TextCase{"locked_out_60s", Rejected{7, 60}, "Çok fazla yanlış deneme. 1 dakika sonra yeniden deneyin."},
        TextCase{"locked_out_61s", Rejected{7, 61}, "Çok fazla yanlış deneme. 2 dakika sonra yeniden deneyin."},
        TextCase{"locked_out_120s", Rejected{7, 120}, "Çok fazla yanlış deneme. 2 dakika sonra yeniden deneyin."},
        TextCase{"locked_out_65535s", Rejected{7, 65535},
                 "Çok fazla yanlış deneme. 1093 dakika sonra yeniden deneyin."},
        TextCase{"refused_with_0", Rejected{0, 0}, "Tahta bağlantıyı reddetti (0)."},
        TextCase{"refused_with_200", Rejected{200, 5}, "Tahta bağlantıyı reddetti (200)."},
        TextCase{"board_too_old", baglanti::BoardTooOld{},
                 "Tahtadaki program eski; bilgisayarla eşleştirme için tahtayı güncelleyin."},
        TextCase{"unreachable", baglanti::Unreachable{"adres yok"}, "Tahtaya ulaşılamadı (adres yok)."},
        TextCase{"not_verified", baglanti::NotVerified{}, "Tahta doğrulanamadı; ağda araya giren biri olabilir."},
        TextCase{"no_answer", baglanti::NoAnswer{},
                 "Tahta yanıt vermedi; tahtada programın açık olduğundan emin olun."}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
