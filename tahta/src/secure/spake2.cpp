/*
 * Runs either side of a SPAKE2 exchange on P-256 and turns the result into session keys.
 * spake2_start hashes the password to a scalar w, draws an exponent x and leaves the message for
 * the peer in the state. spake2_finish needs that same state and the peer's message: it takes off
 * the peer's blinding, builds the transcript and derives the keys and both confirmation values
 * from its hash. Different passwords still yield keys, so only a match in check_confirmation shows
 * that both ends hold the same ones. Library failures abort the process, while an unusable peer
 * message comes back as an empty result.
 */
#include "secure/spake2.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/obj_mac.h>
#include <openssl/params.h>
#include <openssl/sha.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "random.h"
#include "secure/spake2_internal.h"

namespace secure {
namespace {

// Both ends need the same two points: party A blinds its message with M and B with N, and each
// subtracts the other's.
constexpr const char* kPointM = "02886e2f97ace46e55ba9dd7242579f2993b64e16ef3dcab95afd497333d8fa12f";
constexpr const char* kPointN = "03d8bbd6c639c62937b04d997f38c3770719c629d7014d49a24b4f98baa1292b49";
constexpr std::string_view kPasswordPrefix = "Velmira SPAKE2 parola";
// Both identities enter the hashed transcript byte for byte, so editing either text on one side
// changes the keys derived there and the confirmation fails.
constexpr std::string_view kIdentityA = "Velmira/2/telefon";
constexpr std::string_view kIdentityB = "Velmira/2/tahta";

[[noreturn]] void fatal(const char* text) {
  std::fprintf(stderr, "%s\n", text);
  std::abort();
}

// P-256 order n, big-endian.
constexpr std::array<std::uint8_t, 32> kOrder = {
    0xff, 0xff, 0xff, 0xff, 0x00, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
    0xbc, 0xe6, 0xfa, 0xad, 0xa7, 0x17, 0x9e, 0x84, 0xf3, 0xb9, 0xca, 0xc2, 0xfc, 0x63, 0x25, 0x51};

// The group lives for the whole process: never-joined threads may use it at exit.
const EC_GROUP* group() {
  static const EC_GROUP* instance = [] {
    EC_GROUP* made = EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1);
    if (!made) fatal("P-256");
    return made;
  }();
  return instance;
}

struct BnCtxFree {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
// BN_clear_free overwrites the number before freeing it, which matters because secret scalars are
// held this way.
struct BnClearFree {
  void operator()(BIGNUM* b) const { BN_clear_free(b); }
};
using BnCtx = std::unique_ptr<BN_CTX, BnCtxFree>;
using Bn = std::unique_ptr<BIGNUM, BnClearFree>;

BnCtx new_ctx() {
  BnCtx ctx(BN_CTX_secure_new());
  if (!ctx) fatal("BN_CTX");
  return ctx;
}

Point new_point() {
  Point point(EC_POINT_new(group()));
  if (!point) fatal("EC_POINT");
  return point;
}

// A secret scalar; arithmetic on it takes the constant-time paths.
Bn secret_scalar(const Secret32& bytes) {
  Bn number(BN_secure_new());
  if (!number || !BN_bin2bn(bytes.bytes.data(), 32, number.get())) fatal("BIGNUM");
  BN_set_flags(number.get(), BN_FLG_CONSTTIME);
  return number;
}

// a < n, compared over all 32 bytes without branching on the values.
bool below_order(std::span<const std::uint8_t, 32> a) {
  // Subtracts n from the last byte upwards and keeps only the borrow. For a = n every difference
  // is 0 and no borrow remains, so the result is false; for a = n - 1 the last byte gives 0x50 -
  // 0x51 = -1 and the borrow runs through to the top, so it is true.
  int borrow = 0;
  for (int i = 31; i >= 0; --i) borrow = (a[i] - kOrder[i] - borrow) < 0 ? 1 : 0;
  return borrow == 1;
}

}  // namespace

// a mod n for any 256-bit a: since a < 2n, one conditional subtraction.
void internal::reduce_once(std::span<std::uint8_t, 32> a) {
  std::array<std::uint8_t, 32> d{};
  int borrow = 0;
  for (int i = 31; i >= 0; --i) {
    int v = a[i] - kOrder[i] - borrow;
    borrow = v < 0 ? 1 : 0;
    // Adding 256 on a borrow brings v back into byte range: 0x00 - 0x51 = -81 is stored as 175 and
    // the next byte pays the borrow.
    d[i] = static_cast<std::uint8_t>(v + 256 * borrow);
  }
  std::uint8_t keep_a = static_cast<std::uint8_t>(0 - borrow);  // 0xff when a < n
  // The mask picks a or a - n without a branch: for a = n + 5 the borrow is 0, keep_a is 0 and d,
  // which holds 5, is taken.
  for (int i = 0; i < 32; ++i) a[i] = static_cast<std::uint8_t>((a[i] & keep_a) | (d[i] & ~keep_a));
  OPENSSL_cleanse(d.data(), d.size());
}

namespace {

Point scalar_times(const EC_POINT* point, const BIGNUM* scalar, BN_CTX* ctx) {
  Point out = new_point();
  // One point and no base-point scalar: the library's constant-time ladder.
  if (EC_POINT_mul(group(), out.get(), nullptr, point, scalar, ctx) != 1) fatal("EC_POINT_mul");
  return out;
}

// Passes the scalar in the generator's slot and no other point, which gives scalar * G.
Point base_times(const BIGNUM* scalar, BN_CTX* ctx) {
  Point out = new_point();
  if (EC_POINT_mul(group(), out.get(), scalar, nullptr, nullptr, ctx) != 1) fatal("EC_POINT_mul");
  return out;
}

Point decode_fixed_point(const char* hex, const char* what) {
  Bytes bytes = hex_decode(hex);
  Point point = new_point();
  BnCtx ctx = new_ctx();
  if (EC_POINT_oct2point(group(), point.get(), bytes.data(), bytes.size(), ctx.get()) != 1) fatal(what);
  return point;
}

// One tag byte and two 32-byte coordinates make 65. The identity encodes to a single byte and
// would end in fatal, so transcript tests the shared point for it before calling this.
std::array<std::uint8_t, 65> encode_uncompressed(const EC_POINT* point, BN_CTX* ctx) {
  std::array<std::uint8_t, 65> out{};
  if (EC_POINT_point2oct(group(), point, POINT_CONVERSION_UNCOMPRESSED, out.data(), out.size(), ctx) != 65)
    fatal("65 bayt");
  return out;
}

// The peer's point by the SEC 1 tags we take; tags a library would also
// take (hybrid 0x06/0x07) are refused before it sees them.
Point decode_peer_point(std::span<const std::uint8_t> message, BN_CTX* ctx) {
  if (message.empty()) return nullptr;
  std::uint8_t tag = message[0];
  std::size_t want = 0;
  switch (tag) {
    case 0x00: return nullptr;  // the identity: well formed, but refused
    case 0x02: case 0x03: case 0x05: want = 33; break;
    case 0x04: want = 65; break;
    default: return nullptr;
  }
  // The length must match the tag exactly, so a valid point with bytes left over is refused too.
  if (message.size() != want) return nullptr;
  Point point = new_point();
  if (tag == 0x05) {
    // Compact form: Y is the smaller of the two roots below p.
    Bn x(BN_bin2bn(message.data() + 1, 32, nullptr)), p(BN_new()), y(BN_new()), other(BN_new());
    if (!x || !p || !y || !other) fatal("BIGNUM");
    if (EC_GROUP_get_curve(group(), p.get(), nullptr, nullptr, ctx) != 1) fatal("P-256");
    // An x of p or more is refused, not reduced, so one point cannot arrive under two x values.
    if (BN_cmp(x.get(), p.get()) >= 0) return nullptr;
    // The 0 asks for the even root, but either would do because the comparison below settles the
    // sign. The call fails when no curve point has this x.
    if (EC_POINT_set_compressed_coordinates(group(), point.get(), x.get(), 0, ctx) != 1) return nullptr;
    if (EC_POINT_get_affine_coordinates(group(), point.get(), nullptr, y.get(), ctx) != 1) return nullptr;
    if (BN_sub(other.get(), p.get(), y.get()) != 1) fatal("BIGNUM");
    // Negating the point swaps y for p - y. In small numbers, with p = 23 an even root of 18 has 5
    // as its partner, so the point is inverted to reach 5.
    if (BN_cmp(y.get(), other.get()) > 0 && EC_POINT_invert(group(), point.get(), ctx) != 1) fatal("EC_POINT");
  } else if (EC_POINT_oct2point(group(), point.get(), message.data(), message.size(), ctx) != 1) {
    return nullptr;
  }
  // P-256 has cofactor 1, so a point on the curve other than the identity is already in the
  // prime-order group and needs no further subgroup check.
  if (EC_POINT_is_at_infinity(group(), point.get()) || EC_POINT_is_on_curve(group(), point.get(), ctx) != 1)
    return nullptr;
  return point;
}

// The length in front keeps item borders unambiguous: without it "ab" then "c" would hash the same
// as "a" then "bc".
void append_item(Bytes& out, std::span<const std::uint8_t> item) {
  put_u64(out, item.size());
  out.insert(out.end(), item.begin(), item.end());
}

std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// K and the transcript; nothing when the peer's message gives no keys.
std::optional<Bytes> transcript(const Spake2State& state, std::span<const std::uint8_t> peer_message) {
  BnCtx ctx = new_ctx();
  Point peer = decode_peer_point(peer_message, ctx.get());
  if (!peer) return std::nullopt;
  Bn x = secret_scalar(state.x), w = secret_scalar(state.w);

  // K = x * (S - w * (N for A, M for B))
  Point blinding = scalar_times(state.role == kRolePc ? point_n().get() : point_m().get(), w.get(), ctx.get());
  // Inverting turns the addition below into a subtraction. The board sends S = y*G + w*N, so the
  // PC is left with y*G and gets K = x*y*G; the board reaches the same K from its side.
  if (EC_POINT_invert(group(), blinding.get(), ctx.get()) != 1) fatal("EC_POINT");
  Point unblinded = new_point();
  if (EC_POINT_add(group(), unblinded.get(), peer.get(), blinding.get(), ctx.get()) != 1) fatal("EC_POINT");
  // Happens when the peer sends exactly the blinding term; K would then be the identity whatever x
  // is.
  if (EC_POINT_is_at_infinity(group(), unblinded.get())) return std::nullopt;
  Point shared = scalar_times(unblinded.get(), x.get(), ctx.get());
  if (EC_POINT_is_at_infinity(group(), shared.get())) return std::nullopt;
  auto k = encode_uncompressed(shared.get(), ctx.get());

  Bytes tt;
  // Room for six length prefixes and all items up front, so the buffer need not grow and leave
  // stale copies of k and w in freed memory.
  tt.reserve(6 * 8 + kIdentityA.size() + kIdentityB.size() + 65 + peer_message.size() + 65 + 32);
  append_item(tt, as_bytes(kIdentityA));
  append_item(tt, as_bytes(kIdentityB));
  // A's message goes first on both ends: the PC puts its own first, the board the peer's. The
  // peer's bytes are added as received, so a 33-byte form stays 33 bytes in the hash.
  if (state.role == kRolePc) {
    append_item(tt, state.message);
    append_item(tt, peer_message);
  } else {
    append_item(tt, peer_message);
    append_item(tt, state.message);
  }
  append_item(tt, k);
  append_item(tt, state.w.bytes);
  OPENSSL_cleanse(k.data(), k.size());
  return tt;
}

// The derived bytes pass through an ordinary Bytes, which does not wipe itself, so it is cleansed
// once the Secret32 has its copy.
Secret32 expand32(std::span<const std::uint8_t> prk, std::string_view info) {
  Bytes out = hkdf_expand(prk, info, 32);
  Secret32 secret{std::span<const std::uint8_t, 32>(out.data(), 32)};
  OPENSSL_cleanse(out.data(), out.size());
  return secret;
}

Secret32 mac32(const Secret32& key, std::span<const std::uint8_t> message) {
  auto mac = hmac_sha256(key.bytes, message);
  Secret32 out{mac};
  OPENSSL_cleanse(mac.data(), mac.size());
  return out;
}

EVP_KDF* hkdf() {
  static EVP_KDF* instance = [] {
    EVP_KDF* fetched = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    if (!fetched) fatal("HKDF");
    return fetched;
  }();
  return instance;
}

// The mode decides the fourth parameter: extract takes the salt and ignores info, expand takes
// info and ignores the salt. Any failure aborts, so callers can use out unchecked.
void hkdf_derive(int mode, std::span<const std::uint8_t> key, std::span<const std::uint8_t> salt,
                 std::string_view info, std::span<std::uint8_t> out) {
  EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(hkdf());
  if (!ctx) fatal("HKDF");
  char digest[] = "SHA256";
  OSSL_PARAM params[6];
  std::size_t n = 0;
  params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
  // The parameter list stores addresses, not values, so mode, digest and the spans must stay alive
  // until EVP_KDF_derive returns.
  params[n++] = OSSL_PARAM_construct_int(OSSL_KDF_PARAM_MODE, &mode);
  params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(key.data()),
                                                  key.size());
  if (mode == EVP_KDF_HKDF_MODE_EXTRACT_ONLY)
    params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<std::uint8_t*>(salt.data()),
                                                    salt.size());
  else
    params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(info.data()),
                                                    info.size());
  params[n] = OSSL_PARAM_construct_end();
  int ok = EVP_KDF_derive(ctx, out.data(), out.size(), params);
  EVP_KDF_CTX_free(ctx);
  if (ok != 1) fatal("HKDF");
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  fatal("onaltılık rakam");
}

}  // namespace

// Defined here so that the header can manage with a forward declaration of ec_point_st and no
// OpenSSL include.
void PointFree::operator()(ec_point_st* point) const { EC_POINT_clear_free(point); }

Point point_m() { return decode_fixed_point(kPointM, "M noktası"); }
Point point_n() { return decode_fixed_point(kPointN, "N noktası"); }

Bytes hex_decode(std::string_view text) {
  if (text.size() % 2 != 0) fatal("onaltılık rakam");
  Bytes out(text.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<std::uint8_t>(hex_digit(text[2 * i]) << 4 | hex_digit(text[2 * i + 1]));
  return out;
}

std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> bytes) {
  std::array<std::uint8_t, 32> out{};
  if (!SHA256(bytes.data(), bytes.size(), out.data())) fatal("SHA-256");
  return out;
}

std::array<std::uint8_t, 32> hmac_sha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message) {
  std::array<std::uint8_t, 32> out{};
  unsigned size = 0;
  static const std::uint8_t nothing = 0;
  // An empty span may carry a null pointer, so a real address goes in with length 0.
  if (!HMAC(EVP_sha256(), key.empty() ? &nothing : key.data(), static_cast<int>(key.size()),
            message.empty() ? &nothing : message.data(), message.size(), out.data(), &size) ||
      size != 32)
    fatal("HMAC");
  return out;
}

std::array<std::uint8_t, 32> hkdf_extract(std::span<const std::uint8_t> salt, std::span<const std::uint8_t> ikm) {
  static const std::array<std::uint8_t, 32> zeros{};
  std::array<std::uint8_t, 32> prk{};
  hkdf_derive(EVP_KDF_HKDF_MODE_EXTRACT_ONLY, ikm, salt.empty() ? std::span<const std::uint8_t>(zeros) : salt, {},
              prk);
  return prk;
}

// HKDF with SHA-256 yields at most 255 * 32 = 8160 bytes; a longer request fails and aborts.
Bytes hkdf_expand(std::span<const std::uint8_t> prk, std::string_view info, std::size_t length) {
  Bytes out(length);
  hkdf_derive(EVP_KDF_HKDF_MODE_EXPAND_ONLY, prk, {}, info, out);
  return out;
}

namespace internal {

Spake2State spake2_start_with_exponent(std::uint8_t role, std::span<const std::uint8_t> password,
                                       const Secret32& x) {
  Spake2State state;
  state.role = role;
  state.x = x;

  Bytes input(kPasswordPrefix.begin(), kPasswordPrefix.end());
  input.insert(input.end(), password.begin(), password.end());
  auto digest = sha256(input);
  OPENSSL_cleanse(input.data(), input.size());
  // A SHA-256 value can be n or more, so it is brought below n before it serves as the scalar w.
  reduce_once(digest);
  state.w = Secret32{digest};
  OPENSSL_cleanse(digest.data(), digest.size());

  BnCtx ctx = new_ctx();
  Bn xn = secret_scalar(state.x), wn = secret_scalar(state.w);
  Point own = base_times(xn.get(), ctx.get());
  // The point returned by point_m or point_n is a temporary that lives to the end of this
  // statement, so the raw pointer stays valid during the call.
  Point blinding = scalar_times(role == kRolePc ? point_m().get() : point_n().get(), wn.get(), ctx.get());
  Point t = new_point();
  if (EC_POINT_add(group(), t.get(), own.get(), blinding.get(), ctx.get()) != 1) fatal("EC_POINT");
  state.message = encode_uncompressed(t.get(), ctx.get());
  return state;
}

std::optional<Bytes> spake2_transcript(const Spake2State& state, std::span<const std::uint8_t> peer_message) {
  return transcript(state, peer_message);
}

}  // namespace internal

Spake2State spake2_start(std::uint8_t role, std::span<const std::uint8_t> password) {
  Secret32 x;
  // Drawing again, instead of reducing, keeps x uniform below n. A redraw is rare, about one in
  // 2^32, since n is roughly 2^256 - 2^224.
  do random_bytes(x.bytes);
  while (!below_order(x.bytes));
  return internal::spake2_start_with_exponent(role, password, x);
}

std::optional<HandshakeKeys> spake2_finish(const Spake2State& state, std::span<const std::uint8_t> peer_message) {
  auto tt = transcript(state, peer_message);
  if (!tt) return std::nullopt;
  Secret32 digest{sha256(*tt)};
  Secret32 prk{hkdf_extract({}, digest.bytes)};
  // Each value gets its own label, so the five outputs from one prk are independent of each other.
  Secret32 confirm_a_key = expand32(prk.bytes, "onay telefon");
  Secret32 confirm_b_key = expand32(prk.bytes, "onay tahta");
  Secret32 a_to_b = expand32(prk.bytes, "anahtar telefon>tahta");
  Secret32 b_to_a = expand32(prk.bytes, "anahtar tahta>telefon");
  // Both codes cover the whole transcript, so a difference in either message, K or w makes the
  // confirmation fail.
  Secret32 confirm_a = mac32(confirm_a_key, *tt), confirm_b = mac32(confirm_b_key, *tt);
  OPENSSL_cleanse(tt->data(), tt->size());

  HandshakeKeys keys;
  keys.reconnect_key = expand32(prk.bytes, "yeniden baglanma");
  // The two roles mirror each other: a_to_b is the PC's send key and the board's receive key, and
  // the confirmations swap likewise.
  bool a = state.role == kRolePc;
  keys.own_confirmation = a ? confirm_a : confirm_b;
  keys.expected_peer_confirmation = a ? confirm_b : confirm_a;
  keys.send_key = a ? a_to_b : b_to_a;
  keys.receive_key = a ? b_to_a : a_to_b;
  return keys;
}

bool check_confirmation(const HandshakeKeys& keys, std::span<const std::uint8_t> received) {
  // Must come before the comparison, which reads 32 bytes whatever the span holds.
  if (received.size() != 32) return false;
  return CRYPTO_memcmp(received.data(), keys.expected_peer_confirmation.bytes.data(), 32) == 0;
}

}  // namespace secure
