/*
 * Pins the byte layout and the refusals of two framings: a plain one of kind, length and payload,
 * and a sealed one whose length is followed by AES-256-GCM ciphertext and tag. Senders write into
 * memory, and the bytes are compared with literals or fed to a reader. Sender and receiver each
 * count frames from zero and take the nonce from that count, so frames have to be read in the
 * order they were sent and under the same key. The last test repeats the exchange over real
 * sockets, with one key per direction.
 */
#include "secure/frames.h"

#include <gtest/gtest.h>

#include <thread>

#include "secure/frames_internal.h"
#include "secure/spake2.h"
#include "support/memory_io.h"

namespace {

using secure::Bytes;
using secure::IoErrorKind;
using testing_support::MemoryReader;
using testing_support::MemoryStream;

// Equal fills give equal keys; different fills give keys that do not open each other's frames.
secure::Secret32 key_of(std::uint8_t fill) {
  secure::Secret32 key;
  key.bytes.fill(fill);
  return key;
}

Bytes hex(std::string_view text) { return secure::hex_decode(text); }

// Inner brace lists convert to Bytes, so a literal header such as {0x20, 0x00, 0x00, 0x00} can
// stand next to a computed part in one call.
Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

TEST(PlainFrame, IsKindLengthAndPayloadInOneWrite) {
  // Written out by hand rather than with put_u32, so the byte order is checked against something
  // the library did not produce.
  const Bytes want = {
      0x07,                    // kind
      0x03, 0x00, 0x00, 0x00,  // payload length, u32 LE
      'a',  'b',  'c'};        // payload
  MemoryStream out;
  ASSERT_TRUE(secure::write_plain_frame(out, 0x07, testing_support::as_bytes("abc")));
  EXPECT_EQ(out.bytes(), want);
  EXPECT_EQ(out.writes(), 1);

  MemoryReader in(want);
  auto got = secure::read_plain_frame(in);
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(got->kind, 0x07);
  EXPECT_EQ(got->payload, Bytes({'a', 'b', 'c'}));
  EXPECT_EQ(in.position(), want.size());
}

TEST(PlainFrame, ReadsTheLargestAllowedPayload) {
  MemoryStream out;
  // 4096 is the last size accepted; the over_4096 case below has the first one refused.
  ASSERT_TRUE(secure::write_plain_frame(out, 0x81, Bytes(4096, 0x5a)));
  MemoryReader in(out.bytes());
  auto got = secure::read_plain_frame(in);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->payload.size(), 4096u);
}

struct BadPlain {
  const char* name;
  Bytes wire;
  IoErrorKind kind;
  const char* text;  // nullptr: any
  // How far the reader got: 5 when the header alone settles it, the whole input when the input ran
  // out first.
  std::size_t consumed;
};

class PlainFrameRefuses : public testing::TestWithParam<BadPlain> {};

TEST_P(PlainFrameRefuses, WithTheRightError) {
  MemoryReader in(GetParam().wire);
  auto got = secure::read_plain_frame(in);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, GetParam().kind);
  if (GetParam().text) {
    EXPECT_EQ(got.error().text, GetParam().text);
  }
  EXPECT_EQ(in.position(), GetParam().consumed);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlainFrameRefuses,
    testing::Values(
        // 4097 announced: refused before any payload byte is read.
        BadPlain{"over_4096", concat({{0x01, 0x01, 0x10, 0x00, 0x00}, Bytes(4097)}), IoErrorKind::invalid_data,
                 "mesaj çok büyük", 5},
        BadPlain{"cut_in_header", {0x01, 0x02, 0x00}, IoErrorKind::unexpected_eof, nullptr, 3},
        BadPlain{"cut_in_payload", {0x01, 0x02, 0x00, 0x00, 0x00, 0xaa}, IoErrorKind::unexpected_eof, nullptr, 6},
        BadPlain{"empty_stream", {}, IoErrorKind::unexpected_eof, nullptr, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The GCM paper's 256-bit cases without associated data (13, 14, 15).
struct GcmVector {
  const char* name;
  const char* key;
  const char* nonce;
  const char* plain;
  const char* cipher;
  const char* tag;
};

class GcmKnownAnswer : public testing::TestWithParam<GcmVector> {};

// One buffer is input and output throughout: sealed in place, compared, then opened in place back
// to the plaintext.
TEST_P(GcmKnownAnswer, SealsAndOpens) {
  const auto& v = GetParam();
  Bytes key = hex(v.key), nonce_bytes = hex(v.nonce), data = hex(v.plain);
  // The span has a fixed extent of 32, so a key in the table must be 64 hex digits.
  secure::GcmCipher cipher{secure::Secret32(std::span<const std::uint8_t, 32>(key.data(), 32))};
  secure::internal::Nonce nonce;
  // The copy has no bound of its own, so a table nonce must not decode to more than the 12 bytes
  // the array holds.
  std::copy(nonce_bytes.begin(), nonce_bytes.end(), nonce.begin());
  std::array<std::uint8_t, 16> tag{};
  secure::internal::gcm_seal(cipher, nonce, {{data, data.data()}}, tag);
  EXPECT_EQ(data, hex(v.cipher));
  EXPECT_EQ(Bytes(tag.begin(), tag.end()), hex(v.tag));
  ASSERT_TRUE(secure::internal::gcm_open(cipher, nonce, {std::span(data)}, tag));
  EXPECT_EQ(data, hex(v.plain));
  // A single changed bit has to make opening fail, even for case13, which has no ciphertext at
  // all.
  tag[0] ^= 1;
  EXPECT_FALSE(secure::internal::gcm_open(cipher, nonce, {std::span(data)}, tag));
}

INSTANTIATE_TEST_SUITE_P(
    Paper, GcmKnownAnswer,
    testing::Values(
        GcmVector{"case13", "0000000000000000000000000000000000000000000000000000000000000000",
                  "000000000000000000000000", "", "", "530f8afbc74536b9a963b4f1c4cb738b"},
        GcmVector{"case14", "0000000000000000000000000000000000000000000000000000000000000000",
                  "000000000000000000000000", "00000000000000000000000000000000", "cea7403d4d606b6e074ec5d3baf39d18",
                  "d0d1c8a799996bf0265b98b5d48ab919"},
        GcmVector{"case15", "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308",
                  "cafebabefacedbaddecaf888",
                  "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b5"
                  "25b16aedf5aa0de657ba637b391aafd255",
                  "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b10568288"
                  "38c5f61e6393ba7a0abcc9f662898015ad",
                  "b094dac5d93471bdec1a502270e3cc6c"}),
    [](const auto& info) { return std::string(info.param.name); });

// A sender that writes into memory, and what it wrote.
struct MemorySender {
  explicit MemorySender(std::uint8_t key_fill = 0) {
    auto stream = std::make_unique<MemoryStream>();
    // Taken before the move below, which leaves the local pointer null and the sender owning the
    // stream.
    stream_ = stream.get();
    sender = std::make_unique<secure::SecureSender>(key_of(key_fill), std::move(stream));
  }
  // Refers to the live buffer, which grows with each frame sent; copy it to keep an earlier state.
  const Bytes& wire() const { return stream_->bytes(); }
  int writes() const { return stream_->writes(); }
  std::unique_ptr<secure::SecureSender> sender;

 private:
  // Not owned. It is valid while the stream held by sender exists, so destroying that stream would
  // leave wire() and writes() dangling.
  MemoryStream* stream_;
};

TEST(SecureFrame, FirstTwoFramesUseCountersZeroAndOneAsNonce) {
  MemorySender out(0x00);
  // Kind 0 with 15 zero bytes under the zero key and nonce: GCM case 14.
  ASSERT_TRUE(secure::send_secure_frame(*out.sender, 0x00, Bytes(15)));
  // The length counts what follows it: 1 kind byte + 15 payload bytes + 16 tag bytes = 32 = 0x20.
  // The kind is encrypted as the first byte of the plaintext, which makes up the vector's 16 zero
  // bytes.
  EXPECT_EQ(out.wire(), concat({{0x20, 0x00, 0x00, 0x00},
                                hex("cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919")}));
  EXPECT_EQ(out.writes(), 1);

  ASSERT_TRUE(secure::send_secure_frame(*out.sender, 0x09, testing_support::as_bytes("xy")));
  EXPECT_EQ(out.sender->counter(), 2u);
  // The first frame took 4 + 32 = 36 bytes, so the second begins at offset 36.
  Bytes second(out.wire().begin() + 36, out.wire().end());
  ASSERT_EQ(second.size(), 4u + 3 + 16);
  EXPECT_EQ(Bytes(second.begin(), second.begin() + 4), Bytes({19, 0, 0, 0}));
  Bytes body(second.begin() + 4, second.begin() + 7);
  std::array<std::uint8_t, 16> tag;
  std::copy(second.begin() + 7, second.end(), tag.begin());
  // Opened with bare GCM rather than a SecureReceiver, which would hide a nonce layout that both
  // ends got wrong alike.
  secure::GcmCipher cipher(key_of(0x00));
  // Four zero bytes, then the counter in eight bytes with the lowest first, so counter 1 puts its
  // 1 at index 4.
  const secure::internal::Nonce nonce_one = {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
  ASSERT_TRUE(secure::internal::gcm_open(cipher, nonce_one, {std::span(body)}, tag));
  EXPECT_EQ(body, Bytes({0x09, 'x', 'y'}));
}

TEST(SecureFrame, RoundTripsEmptyAndLargePayloadsInOrder) {
  MemorySender out(0x42);
  const std::vector<Bytes> payloads = {Bytes{}, Bytes{1, 2, 3}, Bytes(70000, 0xee)};
  for (std::size_t i = 0; i < payloads.size(); ++i)
    ASSERT_TRUE(secure::send_secure_frame(*out.sender, static_cast<std::uint8_t>(0x90 + i), payloads[i]));
  // An empty payload still carries kind and tag: 1 + 16 = 17, the smallest length a frame can
  // have.
  EXPECT_EQ(Bytes(out.wire().begin(), out.wire().begin() + 4), Bytes({17, 0, 0, 0}));

  MemoryReader in(out.wire());
  // One receiver reads all three frames, because its counter has to step 0, 1, 2 along with the
  // sender's.
  secure::SecureReceiver receiver(key_of(0x42));
  for (std::size_t i = 0; i < payloads.size(); ++i) {
    auto got = secure::read_secure_frame(receiver, in);
    ASSERT_TRUE(got) << got.error().text;
    EXPECT_EQ(got->kind, 0x90 + i);
    EXPECT_EQ(got->payload, payloads[i]);
  }
  EXPECT_EQ(in.position(), out.wire().size());
}

Bytes length_header(std::uint32_t n) {
  Bytes out;
  secure::put_u32(out, n);
  return out;
}

TEST(SecureFrame, RefusesLengthsOutsideTheBoundsBeforeReadingTheBody) {
  // 16 has room for the tag but not for the kind byte; 67108882 is one above the largest length,
  // 67108864 + 1 + 16. The 64 bytes behind the header are there to be left alone, which the
  // position of 4 shows.
  for (std::uint32_t n : {0u, 16u, 67108882u, 0xffffffffu}) {
    MemoryReader in(concat({length_header(n), Bytes(64, 0)}));
    secure::SecureReceiver receiver(key_of(1));
    auto got = secure::read_secure_frame(receiver, in);
    ASSERT_FALSE(got) << n;
    EXPECT_EQ(got.error().kind, IoErrorKind::invalid_data);
    EXPECT_EQ(got.error().text, "geçersiz şifreli mesaj boyu");
    EXPECT_EQ(in.position(), 4u);
    // A refused length uses up no nonce.
    EXPECT_EQ(receiver.counter(), 0u);
  }
}

TEST(SecureFrame, AcceptsTheLargestFrame) {
  MemorySender out(7);
  ASSERT_TRUE(secure::send_secure_frame(*out.sender, 0x41, Bytes(67108864, 0x33)));
  // 64 MiB of payload plus 17 is 67108881, the last length below the refused 67108882.
  EXPECT_EQ(Bytes(out.wire().begin(), out.wire().begin() + 4), length_header(67108881));
  MemoryReader in(out.wire());
  secure::SecureReceiver receiver(key_of(7));
  auto got = secure::read_secure_frame(receiver, in);
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(got->payload.size(), 67108864u);
}

// Two frames A and B as sent; `wire` is what the receiver sees.
struct Tamper {
  const char* name;
  // Gets both frames whole, length header included, so a case can alter, repeat or leave out
  // frames.
  std::function<Bytes(const Bytes& a, const Bytes& b)> wire;
  int good_frames;  // read before the failure
};

class SecureFrameRefuses : public testing::TestWithParam<Tamper> {};

TEST_P(SecureFrameRefuses, AsNotAuthentic) {
  MemorySender out(3);
  ASSERT_TRUE(secure::send_secure_frame(*out.sender, 0x91, testing_support::as_bytes("first")));
  // A copy, because the next send changes wire(); its size then marks where b starts.
  Bytes a = out.wire();
  ASSERT_TRUE(secure::send_secure_frame(*out.sender, 0x92, testing_support::as_bytes("second")));
  Bytes b(out.wire().begin() + static_cast<std::ptrdiff_t>(a.size()), out.wire().end());

  MemoryReader in(GetParam().wire(a, b));
  secure::SecureReceiver receiver(key_of(3));
  // Good frames move the receiver's counter on, so the failing read happens at the count the case
  // needs.
  for (int i = 0; i < GetParam().good_frames; ++i) ASSERT_TRUE(secure::read_secure_frame(receiver, in));
  auto got = secure::read_secure_frame(receiver, in);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, IoErrorKind::invalid_data);
  EXPECT_EQ(got.error().text, "mesaj doğrulanamadı (şifre uyuşmuyor)");
}

// Works on its own copy, so the caller's frame stays intact. Frame a is 4 + 1 + 5 + 16 = 26 bytes
// long: offset 4 is the kind, 7 the third payload byte, and 10 to 25 the tag.
Bytes flipped(Bytes bytes, std::size_t at) {
  bytes[at] ^= 0x01;
  return bytes;
}

// The replayed frame was sealed under counter 0 but is read second, under 1; with a dropped, b was
// sealed under 1 and is read under 0. The counter is not sent, so both show up as a failed tag.
INSTANTIATE_TEST_SUITE_P(
    Cases, SecureFrameRefuses,
    testing::Values(Tamper{"flipped_kind", [](auto& a, auto&) { return flipped(a, 4); }, 0},
                    Tamper{"flipped_payload", [](auto& a, auto&) { return flipped(a, 7); }, 0},
                    Tamper{"flipped_tag_first", [](auto& a, auto&) { return flipped(a, a.size() - 16); }, 0},
                    Tamper{"flipped_tag_last", [](auto& a, auto&) { return flipped(a, a.size() - 1); }, 0},
                    Tamper{"replayed", [](auto& a, auto&) { return concat({a, a}); }, 1},
                    Tamper{"dropped", [](auto&, auto& b) { return b; }, 0},
                    Tamper{"other_key", [](auto& a, auto&) {
                             // Matches a in kind, payload size and counter, but the receiver's key
                             // is filled with 3, not 4.
                             MemorySender other(4);
                             EXPECT_TRUE(secure::send_secure_frame(*other.sender, 0x91, Bytes(5)));
                             (void)a;
                             return other.wire();
                           }, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SecureFrame, CrossesASocketPairBothWaysThroughTheBufferedReader) {
  auto pair = secure::socket_pair();
  ASSERT_TRUE(pair);
  auto [left, right] = std::move(*pair);
  // Duplicated before the sockets move into their streams, so each end keeps one handle for
  // reading and one for writing.
  auto left_read = left.duplicate(), right_read = right.duplicate();
  ASSERT_TRUE(left_read && right_read);

  secure::SecureSender pc(key_of(0xa0), std::make_unique<secure::SocketStream>(std::move(left)));
  secure::SecureSender board(key_of(0xb0), std::make_unique<secure::SocketStream>(std::move(right)));
  secure::BufferedReader pc_reader(std::move(*left_read)), board_reader(std::move(*right_read));
  // The keys are crossed: the board opens with 0xa0 what pc seals with it, and 0xb0 serves the way
  // back. Both directions count from zero, so sharing one key would repeat nonces.
  secure::SecureReceiver pc_receiver(key_of(0xb0)), board_receiver(key_of(0xa0));

  // Sizes around the reader's buffer, sent from a thread so that writes and
  // reads interleave as they do on a real link.
  const std::vector<std::size_t> sizes = {0, 1, 65535 - 21, 65536, 65536 * 3 + 5, 10};
  // A frame adds 21 bytes to its payload, so 65535 - 21 makes 65,535 bytes on the wire and 65536
  // makes 65,557. Sending them all before reading could block for good once the socket's buffers
  // are full.
  std::thread writer([&] {
    for (std::size_t i = 0; i < sizes.size(); ++i)
      ASSERT_TRUE(secure::send_secure_frame(pc, 0x10, Bytes(sizes[i], static_cast<std::uint8_t>(i))));
  });
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    auto got = secure::read_secure_frame(board_receiver, board_reader);
    ASSERT_TRUE(got) << got.error().text;
    EXPECT_EQ(got->payload, Bytes(sizes[i], static_cast<std::uint8_t>(i)));
  }
  writer.join();

  ASSERT_TRUE(secure::send_secure_frame(board, 0x99, testing_support::as_bytes("geri")));
  auto back = secure::read_secure_frame(pc_receiver, pc_reader);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->kind, 0x99);

  // A closed peer ends the next read with an end of stream.
  board.take_stream().reset();
  // The board's reader holds a second handle on the same socket, so it has to go as well before
  // the other end sees the close.
  board_reader = secure::BufferedReader(secure::Socket());
  auto end = secure::read_secure_frame(pc_receiver, pc_reader);
  ASSERT_FALSE(end);
  EXPECT_EQ(end.error().kind, IoErrorKind::unexpected_eof);
}

}  // namespace
