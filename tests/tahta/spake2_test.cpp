/*
 * Pins the HMAC and HKDF code to published vectors, then runs the SPAKE2 exchange on P-256 from
 * both ends in one process. A typical exchange test starts a PC state and a board state, hands
 * each one's message to the other's finish call, and compares the key sets crosswise, since one
 * end's send key is the other's receive key. Fixed exponents are used where exact bytes are
 * compared. Peer messages that are malformed, off the curve or lead to the identity must end
 * without keys, while a wrong password shows up first at the confirmation check.
 */
#include "secure/spake2.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>

#include "secure/spake2_internal.h"
#include "support/memory_io.h"

namespace {

using secure::Bytes;
using secure::kRoleBoard;
using secure::kRolePc;
using testing_support::as_bytes;

Bytes hex(std::string_view text) { return secure::hex_decode(text); }
Bytes bytes_of(std::span<const std::uint8_t> span) { return Bytes(span.begin(), span.end()); }
Bytes repeat(std::uint8_t value, std::size_t count) { return Bytes(count, value); }
// Half-open: to itself is left out. The bounds are int so that range(0xb0, 0x100) can run up to
// and including 0xff, which an 8-bit bound could not express.
Bytes range(int from, int to) {
  Bytes out;
  for (int i = from; i < to; ++i) out.push_back(static_cast<std::uint8_t>(i));
  return out;
}

struct MacCase {
  const char* name;
  Bytes key, data;
  const char* want;  // a prefix of the MAC where the case truncates
};

class HmacSha256 : public testing::TestWithParam<MacCase> {};

// Compares as many leading bytes as the row gives. Case 5 lists 32 hex digits, so 16 bytes are
// checked; the other rows list 64 and check the whole 32-byte MAC.
TEST_P(HmacSha256, MatchesRfc4231) {
  auto mac = secure::hmac_sha256(GetParam().key, GetParam().data);
  Bytes want = hex(GetParam().want);
  EXPECT_EQ(Bytes(mac.begin(), mac.begin() + static_cast<std::ptrdiff_t>(want.size())), want);
}

const std::string kLongData =
    "This is a test using a larger than block-size key and a larger than block-size data. The key needs to be "
    "hashed before being used by the HMAC algorithm.";

// The 20-byte and shorter keys are padded up to SHA-256's 64-byte block, while the 131-byte keys
// of cases 6 and 7 exceed it and have to be hashed first. Both paths through the key setup are
// therefore covered.
INSTANTIATE_TEST_SUITE_P(
    Rfc4231, HmacSha256,
    testing::Values(
        MacCase{"case1", repeat(0x0b, 20), bytes_of(as_bytes("Hi There")),
                "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        MacCase{"case2", bytes_of(as_bytes("Jefe")), bytes_of(as_bytes("what do ya want for nothing?")),
                "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        MacCase{"case3", repeat(0xaa, 20), repeat(0xdd, 50),
                "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        MacCase{"case4", range(1, 26), repeat(0xcd, 50),
                "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        MacCase{"case5", repeat(0x0c, 20), bytes_of(as_bytes("Test With Truncation")),
                "a3b6167473100ee06e0c796c2955552b"},
        MacCase{"case6", repeat(0xaa, 131), bytes_of(as_bytes("Test Using Larger Than Block-Size Key - Hash Key First")),
                "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        MacCase{"case7", repeat(0xaa, 131), bytes_of(as_bytes(kLongData)),
                "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"}),
    [](const auto& info) { return std::string(info.param.name); });

// The intermediate key and the final output are held apart, so a failure tells whether the extract
// or the expand step is wrong.
struct KdfCase {
  const char* name;
  Bytes ikm, salt, info;
  const char* prk;
  const char* okm;
};

class HkdfSha256 : public testing::TestWithParam<KdfCase> {};

TEST_P(HkdfSha256, MatchesRfc5869) {
  const auto& c = GetParam();
  auto prk = secure::hkdf_extract(c.salt, c.ikm);
  EXPECT_EQ(bytes_of(prk), hex(c.prk));
  Bytes want = hex(c.okm);
  // hkdf_expand takes its info as text, so the raw bytes are viewed as chars. The explicit length
  // matters: the bytes are not a terminated string, and case 3 has none at all.
  std::string_view info(reinterpret_cast<const char*>(c.info.data()), c.info.size());
  // The output length comes from the expected value. Case 1 asks for 42 bytes, which cuts the
  // second 32-byte block short; case 2 asks for 82, which needs three blocks.
  EXPECT_EQ(secure::hkdf_expand(prk, info, want.size()), want);
}

INSTANTIATE_TEST_SUITE_P(
    Rfc5869, HkdfSha256,
    testing::Values(
        KdfCase{"case1", repeat(0x0b, 22), range(0, 13), range(0xf0, 0xfa),
                "077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5",
                "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
        KdfCase{"case2", range(0, 0x50), range(0x60, 0xb0), range(0xb0, 0x100),
                "06a6b88c5853361a06104c9ceb35b45cef760014904671014a193f40c15fc244",
                "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65e590e09da32"
                "75600c2f09b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
        KdfCase{"case3", repeat(0x0b, 22), {}, {}, "19ef24a32c717b167f33a91d6f648bdf96596776afdb6377ac434c1c293ccb04",
                "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"}),
    [](const auto& info) { return std::string(info.param.name); });

// Encodes a point as its 33-byte SEC 1 compressed form: one tag byte for the parity of Y, then the
// 32 bytes of X. That fixes the point completely, so comparing this form is as strict as comparing
// both coordinates.
Bytes compressed(const secure::Point& point) {
  EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1);
  Bytes out(33);
  EXPECT_EQ(EC_POINT_point2oct(group, point.get(), POINT_CONVERSION_COMPRESSED, out.data(), out.size(), nullptr),
            33u);
  EC_GROUP_free(group);
  return out;
}

TEST(FixedPoints, DecodeToTheRfc9382Points) {
  EXPECT_EQ(compressed(secure::point_m()), hex("02886e2f97ace46e55ba9dd7242579f2993b64e16ef3dcab95afd497333d8fa12f"));
  EXPECT_EQ(compressed(secure::point_n()), hex("03d8bbd6c639c62937b04d997f38c3770719c629d7014d49a24b4f98baa1292b49"));
  // Hex digits of either case are accepted, even mixed within one byte.
  EXPECT_EQ(secure::hex_decode("0aFf"), Bytes({0x0a, 0xff}));
}

// The rows sit around the group order n: n gives 0, n + 5 gives 5, n - 1 stays as it is, and the
// largest 32-byte value gives 2^256 - 1 - n. One subtraction is enough for any input because 2^256
// is less than 2n.
TEST(PasswordScalar, ReducesModuloTheGroupOrder) {
  const char* order = "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551";
  struct Row {
    const char* in;
    const char* out;
  } rows[] = {
      {order, "0000000000000000000000000000000000000000000000000000000000000000"},
      {"ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632556",
       "0000000000000000000000000000000000000000000000000000000000000005"},
      {"ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632550",
       "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632550"},
      {"ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
       "00000000ffffffff00000000000000004319055258e8617b0c46353d039cdaae"},
  };
  for (const auto& row : rows) {
    Bytes value = hex(row.in);
    // Works in place on exactly 32 bytes, so value holds the result afterwards and each input row
    // must be 64 hex digits long.
    secure::internal::reduce_once(std::span<std::uint8_t, 32>(value.data(), 32));
    EXPECT_EQ(value, hex(row.out)) << row.in;
  }
}

// Fills the scalar with consecutive bytes: exponent(1) is 01 02 up to 20 in hex, exponent(101) is
// 65 up to 84. Both start with a byte far below ff, so they are already below the group order.
secure::Secret32 exponent(int first) {
  secure::Secret32 x;
  for (int i = 0; i < 32; ++i) x.bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(first + i);
  return x;
}

// Golden values from tests/data/secure/spake2_vector.py, which does the
// curve arithmetic in plain integers, apart from this code.
TEST(Spake2, FixedExponentsGiveTheIndependentlyComputedExchange) {
  auto pc = secure::internal::spake2_start_with_exponent(kRolePc, as_bytes("123456"), exponent(1));
  auto board = secure::internal::spake2_start_with_exponent(kRoleBoard, as_bytes("123456"), exponent(101));
  EXPECT_EQ(bytes_of(pc.message),
            hex("042ceaf0598322c1e94a852f805bfcea49301ca281b2bacf6d4f9c598caa663a652451f503bbb9eff7c8cd4cc21a0664d81f"
                "7f14cb2e14b6698144ca3627778a13"));
  EXPECT_EQ(bytes_of(board.message),
            hex("0468454d290d482e01055b4c3f03c0a778017dad6d1b022b9591be993ba3e284df03293156da87c06e7bba8961069d3f09"
                "44fbeafaad72b9ee2a3bbd60508a9a05"));

  // Each end passes its own state and the other's message, yet the bytes must be equal. The
  // transcript therefore has to order its items by role, not by "own" and "peer".
  auto pc_tt = secure::internal::spake2_transcript(pc, board.message);
  auto board_tt = secure::internal::spake2_transcript(board, pc.message);
  ASSERT_TRUE(pc_tt && board_tt);
  EXPECT_EQ(*pc_tt, *board_tt);

  auto pc_keys = secure::spake2_finish(pc, board.message);
  auto board_keys = secure::spake2_finish(board, pc.message);
  ASSERT_TRUE(pc_keys && board_keys);
  // c_a is the confirmation the PC sends and the board expects; c_b is the reverse. The direction
  // keys cross in the same way, while the reconnect key has no direction and is equal on both
  // ends.
  const Bytes c_a = hex("2a58e448af2b855b909cc9de30898ccec45e60e51da7200807456ba4c92d3ebf");
  const Bytes c_b = hex("822f3fefb0eb3a3c4cfabca3da3539b21aab1f16b6256062750e5ac2de58429f");
  const Bytes a_to_b = hex("fe9ba9bd22501de94912b2a8e034c955bdda2731a2eb4ba7f0ddfe46afdc2997");
  const Bytes b_to_a = hex("1c2796a12969e15012754adf74735adce660bc6d14d71009960d65dc1632555f");
  const Bytes reconnect = hex("93068c4239cfb4f6021e69db58782a5a0c7caae8d0efccfebb855c2dcc9f608b");
  EXPECT_EQ(bytes_of(pc_keys->own_confirmation.bytes), c_a);
  EXPECT_EQ(bytes_of(pc_keys->expected_peer_confirmation.bytes), c_b);
  EXPECT_EQ(bytes_of(pc_keys->send_key.bytes), a_to_b);
  EXPECT_EQ(bytes_of(pc_keys->receive_key.bytes), b_to_a);
  EXPECT_EQ(bytes_of(board_keys->own_confirmation.bytes), c_b);
  EXPECT_EQ(bytes_of(board_keys->expected_peer_confirmation.bytes), c_a);
  EXPECT_EQ(bytes_of(board_keys->send_key.bytes), b_to_a);
  EXPECT_EQ(bytes_of(board_keys->receive_key.bytes), a_to_b);
  EXPECT_EQ(bytes_of(pc_keys->reconnect_key.bytes), reconnect);
  EXPECT_EQ(bytes_of(board_keys->reconnect_key.bytes), reconnect);

  // The last two items, K and w, with their u64 LE lengths.
  const Bytes& tt = *pc_tt;
  // Counted from the end: 8 bytes of length and 65 of K, then 8 of length and 32 of w, 113 in all.
  // The check keeps the iterators below inside the buffer.
  ASSERT_GT(tt.size(), 113u);
  EXPECT_EQ(Bytes(tt.end() - 40, tt.end() - 32), Bytes({0x20, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(Bytes(tt.end() - 32, tt.end()), bytes_of(pc.w.bytes));
  // 0x41 is 65, the size of an uncompressed point, so K is hashed with its tag and both
  // coordinates.
  EXPECT_EQ(Bytes(tt.end() - 113, tt.end() - 105), Bytes({0x41, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(Bytes(tt.begin(), tt.begin() + 8), Bytes({17, 0, 0, 0, 0, 0, 0, 0}));
}

struct Passwords {
  const char* name;
  std::string pc, board;
};

class Spake2Roles : public testing::TestWithParam<Passwords> {};

// A mismatch is not reported by spake2_finish, which cannot see it; the ends simply derive
// different keys. A caller has to run check_confirmation before using any key. Each comparison is
// held against same, so in the mismatched rows every one of them must come out false.
TEST_P(Spake2Roles, AgreeExactlyWhenThePasswordsMatch) {
  auto pc = secure::spake2_start(kRolePc, as_bytes(GetParam().pc));
  auto board = secure::spake2_start(kRoleBoard, as_bytes(GetParam().board));
  auto pc_keys = secure::spake2_finish(pc, board.message);
  auto board_keys = secure::spake2_finish(board, pc.message);
  // Valid points finish on both ends, matching or not.
  ASSERT_TRUE(pc_keys && board_keys);
  bool same = GetParam().pc == GetParam().board;
  EXPECT_EQ(secure::check_confirmation(*board_keys, pc_keys->own_confirmation.bytes), same);
  EXPECT_EQ(secure::check_confirmation(*pc_keys, board_keys->own_confirmation.bytes), same);
  EXPECT_EQ(pc_keys->send_key == board_keys->receive_key, same);
  EXPECT_EQ(pc_keys->receive_key == board_keys->send_key, same);
  EXPECT_EQ(pc_keys->reconnect_key == board_keys->reconnect_key, same);
}

// Two empty passwords count as a match like any other pair, and an empty one must not agree with a
// real code.
INSTANTIATE_TEST_SUITE_P(Cases, Spake2Roles,
                         testing::Values(Passwords{"same_code", "123456", "123456"},
                                         Passwords{"code_and_pin", "1234564321", "1234564321"},
                                         Passwords{"empty", "", ""}, Passwords{"different", "123456", "123457"},
                                         Passwords{"empty_against_code", "", "123456"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The expected value is the plain digest of the prefix text, with no length or separator for the
// absent password. Changing the prefix changes w, and an end that still uses the old text could no
// longer agree.
TEST(Spake2, EmptyPasswordDerivesWFromThePrefixAlone) {
  auto state = secure::spake2_start(kRolePc, {});
  EXPECT_EQ(bytes_of(state.w.bytes), bytes_of(secure::sha256(as_bytes("Velmira SPAKE2 parola"))));
}

// A board message in other SEC 1 forms.
Bytes with_tag(const std::array<std::uint8_t, 65>& message, std::uint8_t tag, std::size_t length) {
  // Keeps the first length bytes and overwrites the tag. The length must be from 1 to 65: the tag
  // needs a byte to go into, and the source has no more. With 33 the result is the tag and X,
  // without Y.
  Bytes out(message.begin(), message.begin() + static_cast<std::ptrdiff_t>(length));
  out[0] = tag;
  return out;
}
// Byte 64 is the lowest byte of the big-endian Y, so its low bit is the parity: a message ending
// in 05 gets tag 03, one ending in 04 gets tag 02.
std::uint8_t parity_tag(const std::array<std::uint8_t, 65>& message) { return 0x02 | (message[64] & 1); }

// The message is built by a function because the board's point differs from run to run, so a bad
// form of it can be made only once the test has it.
struct BadPeer {
  const char* name;
  std::function<Bytes(const std::array<std::uint8_t, 65>& board)> message;
};

class Spake2RefusesPeer : public testing::TestWithParam<BadPeer> {};

TEST_P(Spake2RefusesPeer, WithNoKeys) {
  auto pc = secure::spake2_start(kRolePc, as_bytes("123456"));
  auto board = secure::spake2_start(kRoleBoard, as_bytes("123456"));
  EXPECT_FALSE(secure::spake2_finish(pc, GetParam().message(board.message)).has_value());
}

// For a given X just two Y values lie on the curve, Y and p - Y. Changing Y by 1 misses both, save
// for the vanishing chance that the two are neighbours.
Bytes off_curve(const std::array<std::uint8_t, 65>& m) {
  Bytes out(m.begin(), m.end());
  out[64] ^= 1;
  return out;
}

// Several rows hold a genuine point in a form that is refused all the same: hybrid_06 carries the
// matching parity, and the 65-byte compressed and compact rows have a usable tag with the wrong
// length. In x_not_below_p the X equals p, which must be refused instead of being reduced to 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, Spake2RefusesPeer,
    testing::Values(
        BadPeer{"empty", [](auto&) { return Bytes{}; }},
        BadPeer{"identity", [](auto&) { return Bytes{0x00}; }},
        BadPeer{"identity_too_long", [](auto& m) { return with_tag(m, 0x00, 33); }},
        BadPeer{"tag_01", [](auto& m) { return with_tag(m, 0x01, 33); }},
        BadPeer{"uncompressed_64_bytes", [](auto& m) { return with_tag(m, 0x04, 64); }},
        BadPeer{"compressed_65_bytes", [](auto& m) { return with_tag(m, parity_tag(m), 65); }},
        BadPeer{"compact_65_bytes", [](auto& m) { return with_tag(m, 0x05, 65); }},
        BadPeer{"hybrid_06", [](auto& m) { return with_tag(m, 0x06 | (m[64] & 1), 65); }},
        BadPeer{"hybrid_07", [](auto& m) { return with_tag(m, 0x07, 65); }},
        BadPeer{"tag_ff", [](auto& m) { return with_tag(m, 0xff, 65); }},
        BadPeer{"uncompressed_off_curve", off_curve},
        // x = 1: x^3 - 3x + b has no square root mod p.
        BadPeer{"x_not_on_curve", [](auto&) { return hex("02" + std::string(62, '0') + "01"); }},
        BadPeer{"compact_x_not_on_curve", [](auto&) { return hex("05" + std::string(62, '0') + "01"); }},
        BadPeer{"x_not_below_p",
                [](auto&) { return hex("02ffffffff00000001000000000000000000000000ffffffffffffffffffffffff"); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Spake2, SharedIdentityGivesNoKeys) {
  // With x = 0 the board's message is w*N itself, so the PC's S - w*N is the identity.
  auto board = secure::internal::spake2_start_with_exponent(kRoleBoard, as_bytes("123456"), secure::Secret32{});
  auto pc = secure::spake2_start(kRolePc, as_bytes("123456"));
  // The message is a proper point here, unlike the rows of Spake2RefusesPeer. The identity stays
  // the identity whatever exponent the PC multiplies it by, so K would hold no secret.
  EXPECT_FALSE(secure::spake2_finish(pc, board.message).has_value());
}

TEST(Spake2, ShortPeerFormsAreCarriedAsReceived) {
  auto pc = secure::spake2_start(kRolePc, as_bytes("123456"));
  auto board = secure::spake2_start(kRoleBoard, as_bytes("123456"));
  Bytes full_tt = *secure::internal::spake2_transcript(pc, board.message);
  // Cuts out the 65 bytes of K, which lie before w's length (8) and w (32). Counting from the end
  // works for peer messages of any length.
  auto k_of = [](const Bytes& tt) { return Bytes(tt.end() - 105, tt.end() - 40); };

  Bytes short_form = with_tag(board.message, parity_tag(board.message), 33);
  auto tt = secure::internal::spake2_transcript(pc, short_form);
  ASSERT_TRUE(tt);
  // pB is the fourth item: after A (8 + 17), B (8 + 15) and pA (8 + 65).
  const std::size_t at = 8 + 17 + 8 + 15 + 8 + 65;
  // 0x21 is 33: the length and bytes of pB are those received, not those of the point written out
  // in full.
  EXPECT_EQ(Bytes(tt->begin() + at, tt->begin() + at + 8), Bytes({0x21, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(Bytes(tt->begin() + at + 8, tt->begin() + at + 41), short_form);
  // K is the same point in both cases, but the transcripts differ in pB. Both ends must therefore
  // hash the same form of the message to reach the same keys.
  EXPECT_EQ(k_of(*tt), k_of(full_tt));
  EXPECT_TRUE(secure::spake2_finish(pc, short_form).has_value());

  // The compact form means the smaller root: the same point when Y is the
  // smaller, its negation otherwise.
  BIGNUM* y = BN_bin2bn(board.message.data() + 33, 32, nullptr);
  BIGNUM* p = BN_new();
  BN_hex2bn(&p, "ffffffff00000001000000000000000000000000ffffffffffffffffffffffff");
  BIGNUM* other = BN_new();
  BN_sub(other, p, y);
  bool y_is_smaller = BN_cmp(y, other) < 0;
  BN_free(y), BN_free(p), BN_free(other);
  auto compact_tt = secure::internal::spake2_transcript(pc, with_tag(board.message, 0x05, 33));
  ASSERT_TRUE(compact_tt);
  // Which root the random point has varies between runs, so the test works out the expected answer
  // and checks equality or difference accordingly.
  EXPECT_EQ(k_of(*compact_tt) == k_of(full_tt), y_is_smaller);
}

// Tries the right value, then one byte too many, one too few, and a single changed bit in the last
// byte. The longer one begins with the correct 32 bytes, so comparing only a common prefix would
// let it pass.
TEST(Spake2, ConfirmationMustBeExactly32Bytes) {
  auto pc = secure::spake2_start(kRolePc, as_bytes("1"));
  auto board = secure::spake2_start(kRoleBoard, as_bytes("1"));
  auto pc_keys = secure::spake2_finish(pc, board.message);
  auto board_keys = secure::spake2_finish(board, pc.message);
  ASSERT_TRUE(pc_keys && board_keys);
  Bytes good = bytes_of(board_keys->own_confirmation.bytes);
  EXPECT_TRUE(secure::check_confirmation(*pc_keys, good));
  Bytes longer = good;
  longer.push_back(0);
  EXPECT_FALSE(secure::check_confirmation(*pc_keys, longer));
  EXPECT_FALSE(secure::check_confirmation(*pc_keys, std::span(good).first(31)));
  Bytes last_flipped = good;
  last_flipped[31] ^= 0x80;
  EXPECT_FALSE(secure::check_confirmation(*pc_keys, last_flipped));
}

}  // namespace
