/*
 * Packs messages into length-prefixed frames and unpacks them, either in the clear or under
 * AES-256-GCM. A sealed frame is a clear u32 length, the encrypted kind and payload, then the tag.
 * Each sealed frame takes its nonce from a counter kept by the sender or receiver, so both ends
 * must handle the same frames in the same order. Stream errors and bad input come back as
 * IoResult, while a failing cipher call, other than a tag mismatch, aborts the process.
 */
#include "secure/frames.h"

#include <openssl/evp.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "secure/frames_internal.h"

namespace secure {
namespace {

constexpr std::size_t kTagSize = 16;

[[noreturn]] void cipher_failed() {
  std::fputs("şifreleme\n", stderr);
  std::abort();
}

IoError invalid_data(const char* text) { return {IoErrorKind::invalid_data, text}; }

// Four zero bytes, then the counter as u64 LE.
internal::Nonce nonce_of(std::uint64_t counter) {
  internal::Nonce nonce{};
  // Bytes 0 to 3 keep their zeros; counter 258 (0x0102) puts 02 and 01 at bytes 4 and 5.
  for (int i = 0; i < 8; ++i) nonce[4 + i] = static_cast<std::uint8_t>(counter >> (8 * i));
  return nonce;
}

// EVP takes int lengths: long inputs go in slices.
template <typename Update>
bool update(EVP_CIPHER_CTX* context, const std::uint8_t* in, std::uint8_t* out, std::size_t size, Update step) {
  while (size > 0) {
    int slice = size > (1u << 30) ? (1 << 30) : static_cast<int>(size);
    int written = 0;
    // GCM output is as long as its input, so any other count is a failure, and both pointers can
    // advance by the slice.
    if (step(context, out, &written, in, slice) != 1 || written != slice) return false;
    in += slice;
    out += slice;
    size -= static_cast<std::size_t>(slice);
  }
  return true;
}

}  // namespace

namespace internal {

// The nonce must not repeat under one key: a repeat would expose plaintext relations and allow
// forged tags.
void gcm_seal(const GcmCipher& cipher, const Nonce& nonce, std::initializer_list<SealPiece> pieces,
              std::span<std::uint8_t, 16> tag) {
  EVP_CIPHER_CTX* context = cipher.context();
  // Null cipher and key keep those the GcmCipher constructor set; the new nonce alone starts a
  // fresh message.
  if (EVP_EncryptInit_ex(context, nullptr, nullptr, nullptr, nonce.data()) != 1) cipher_failed();
  for (const auto& piece : pieces)
    if (!update(context, piece.in.data(), piece.out, piece.in.size(), EVP_EncryptUpdate)) cipher_failed();
  int final_size = 0;
  // The tag can be fetched only after the final call, which itself writes no bytes in GCM.
  if (EVP_EncryptFinal_ex(context, tag.data(), &final_size) != 1 ||
      EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_GET_TAG, kTagSize, tag.data()) != 1)
    cipher_failed();
}

// The pieces are overwritten before the tag is checked, so on false their contents are
// unauthenticated and must be thrown away.
bool gcm_open(const GcmCipher& cipher, const Nonce& nonce, std::initializer_list<std::span<std::uint8_t>> pieces,
              std::span<const std::uint8_t, 16> tag) {
  EVP_CIPHER_CTX* context = cipher.context();
  if (EVP_DecryptInit_ex(context, nullptr, nullptr, nullptr, nonce.data()) != 1) cipher_failed();
  for (auto piece : pieces)
    if (!update(context, piece.data(), piece.data(), piece.size(), EVP_DecryptUpdate)) cipher_failed();
  std::array<std::uint8_t, kTagSize> expected;
  std::copy(tag.begin(), tag.end(), expected.begin());
  // The expected tag has to be set before the final call, which does the comparison.
  if (EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_TAG, kTagSize, expected.data()) != 1) cipher_failed();
  int final_size = 0;
  return EVP_DecryptFinal_ex(context, expected.data(), &final_size) == 1;
}

}  // namespace internal

IoResult<> write_plain_frame(ByteWriter& stream, std::uint8_t kind, std::span<const std::uint8_t> payload) {
  if (payload.size() > UINT32_MAX) return std::unexpected(invalid_data("mesaj çok büyük"));
  Bytes frame;
  // Five bytes are the kind and the u32 length: kind 3 with a two-byte payload starts 03 02 00 00
  // 00.
  frame.reserve(5 + payload.size());
  frame.push_back(kind);
  put_u32(frame, static_cast<std::uint32_t>(payload.size()));
  frame.insert(frame.end(), payload.begin(), payload.end());
  return stream.write_all(frame);
}

IoResult<Message> read_plain_frame(ByteReader& reader) {
  std::uint8_t header[5];
  if (auto got = reader.read_exact(header); !got) return std::unexpected(got.error());
  std::uint32_t length = get_u32(header + 1);
  // Checked before allocating, so a peer's length field cannot demand up to 4 GiB.
  if (length > kMaxPlainPayload) return std::unexpected(invalid_data("mesaj çok büyük"));
  Message message{header[0], Bytes(length)};
  if (auto got = reader.read_exact(message.payload); !got) return std::unexpected(got.error());
  return message;
}

GcmCipher::GcmCipher(const Secret32& key) : context_(EVP_CIPHER_CTX_new()) {
  // Direction -1 leaves encrypt or decrypt open; gcm_seal and gcm_open each choose it when they
  // set the nonce.
  if (!context_ || EVP_CipherInit_ex(context_, EVP_aes_256_gcm(), nullptr, key.bytes.data(), nullptr, -1) != 1)
    cipher_failed();
}

// The moved-from cipher holds null, which its destructor may free harmlessly, but it can no longer
// seal or open.
GcmCipher::GcmCipher(GcmCipher&& other) noexcept : context_(std::exchange(other.context_, nullptr)) {}

GcmCipher& GcmCipher::operator=(GcmCipher&& other) noexcept {
  if (this != &other) {
    EVP_CIPHER_CTX_free(context_);  // wipes the key schedule
    context_ = std::exchange(other.context_, nullptr);
  }
  return *this;
}

GcmCipher::~GcmCipher() { EVP_CIPHER_CTX_free(context_); }

SecureSender::SecureSender(const Secret32& send_key, std::unique_ptr<ByteWriter> stream)
    : cipher_(send_key), stream_(std::move(stream)) {}

SecureReceiver::SecureReceiver(const Secret32& receive_key) : cipher_(receive_key) {}

IoResult<SealedFrame> seal_secure_frame(SecureSender& sender, std::uint8_t kind, std::span<const std::uint8_t> payload) {
  // N must fit its u32 field; such a frame could not be described at all.
  if (payload.size() > UINT32_MAX - kMinSecureLength) return std::unexpected(invalid_data("mesaj çok büyük"));
  std::size_t plain_size = 1 + payload.size();
  SealedFrame frame;
  // A 3-byte payload gives plain_size 4 and a 24-byte frame, whose length field says 20.
  frame.size = 4 + plain_size + kTagSize;
  // The ciphertext is written straight into the frame: each payload byte is
  // read once and written once, and nothing is zeroed first.
  frame.bytes.reset(new std::uint8_t[frame.size]);
  std::uint8_t* out = frame.bytes.get();
  // The counter moves on as the nonce is made, so a frame that is later not sent still uses up its
  // value.
  internal::gcm_seal(sender.cipher_, nonce_of(sender.counter_++), {{std::span(&kind, 1), out + 4}, {payload, out + 5}},
                     std::span<std::uint8_t, kTagSize>(out + 4 + plain_size, kTagSize));

  std::uint32_t n = static_cast<std::uint32_t>(plain_size + kTagSize);
  for (int i = 0; i < 4; ++i) out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(n >> (8 * i));
  return frame;
}

IoResult<> send_secure_frame(SecureSender& sender, std::uint8_t kind, std::span<const std::uint8_t> payload) {
  // Checked before sealing, so a sender without a stream spends no counter value.
  if (!sender.stream()) return std::unexpected(IoError{IoErrorKind::other, "bağlantı kapalı"});
  auto frame = seal_secure_frame(sender, kind, payload);
  if (!frame) return std::unexpected(frame.error());
  return sender.stream()->write_all(frame->span());
}

IoResult<Message> read_secure_frame(SecureReceiver& receiver, ByteReader& reader) {
  std::uint8_t header[5];
  if (auto got = reader.read_exact(std::span(header, 4)); !got) return std::unexpected(got.error());
  std::uint32_t n = get_u32(header);
  // The lower bound also keeps the subtraction for `body` from wrapping below zero; the upper one
  // caps the allocation.
  if (n < kMinSecureLength || n > kMaxSecureLength)
    return std::unexpected(invalid_data("geçersiz şifreli mesaj boyu"));

  // The kind byte is read apart, so the payload lands where it is returned
  // and nothing is moved after decryption.
  Message message;
  message.payload.resize(n - 1);
  if (auto got = reader.read_exact(std::span(header + 4, 1)); !got) return std::unexpected(got.error());
  if (auto got = reader.read_exact(message.payload); !got) return std::unexpected(got.error());

  // With n = 20 the payload buffer holds 19 bytes: 3 of ciphertext, then the 16-byte tag.
  std::size_t body = n - 1 - kTagSize;
  std::span<const std::uint8_t, kTagSize> tag(message.payload.data() + body, kTagSize);
  if (!internal::gcm_open(receiver.cipher_, nonce_of(receiver.counter_++),
                          {std::span(header + 4, 1), std::span(message.payload.data(), body)}, tag)) {
    // Decryption in place has already left unverified plaintext here, so it is wiped before the
    // buffer is released.
    OPENSSL_cleanse(message.payload.data(), message.payload.size());
    return std::unexpected(invalid_data("mesaj doğrulanamadı (şifre uyuşmuyor)"));
  }
  message.kind = header[4];
  message.payload.resize(body);
  return message;
}

}  // namespace secure
