// Plain frames (before any key) and AES-256-GCM frames (after the key exchange).
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "secure/io.h"
#include "secure/secret.h"

struct evp_cipher_ctx_st;

namespace secure {

// Bounds a reader applies.
inline constexpr std::uint32_t kMaxPlainPayload = 4096;
inline constexpr std::uint32_t kMinSecureLength = 17;        // kind byte + tag
inline constexpr std::uint32_t kMaxSecureLength = 67108881;  // 64 MiB payload + 17

struct Message {
  std::uint8_t kind = 0;
  Bytes payload;
};

// One buffer (kind, u32 LE length, payload), one write-all.
IoResult<> write_plain_frame(ByteWriter& stream, std::uint8_t kind, std::span<const std::uint8_t> payload);
// Payloads above 4096 bytes are refused unread ("mesaj çok büyük").
IoResult<Message> read_plain_frame(ByteReader& reader);

// An AES-256-GCM key schedule; the key is wiped with it.
class GcmCipher {
 public:
  explicit GcmCipher(const Secret32& key);
  GcmCipher(GcmCipher&&) noexcept;
  GcmCipher& operator=(GcmCipher&&) noexcept;
  ~GcmCipher();
  evp_cipher_ctx_st* context() const { return context_; }

 private:
  evp_cipher_ctx_st* context_;
};

// One encrypted frame as it goes on the wire: length, sealed kind and payload, tag.
struct SealedFrame {
  std::unique_ptr<std::uint8_t[]> bytes;
  std::size_t size = 0;
  std::span<const std::uint8_t> span() const { return {bytes.get(), size}; }
};

// The sending side: cipher, counter of the next frame, and the write handle.
class SecureSender {
 public:
  SecureSender(const Secret32& send_key, std::unique_ptr<ByteWriter> stream);

  std::uint64_t counter() const { return counter_; }
  // Null once taken.
  ByteWriter* stream() const { return stream_.get(); }
  std::unique_ptr<ByteWriter> take_stream() { return std::move(stream_); }

 private:
  friend IoResult<SealedFrame> seal_secure_frame(SecureSender&, std::uint8_t, std::span<const std::uint8_t>);
  GcmCipher cipher_;
  std::uint64_t counter_ = 0;
  std::unique_ptr<ByteWriter> stream_;
};

// The receiving side: cipher and the counter expected next. The reader is
// given to each read.
class SecureReceiver {
 public:
  explicit SecureReceiver(const Secret32& receive_key);
  std::uint64_t counter() const { return counter_; }

 private:
  friend IoResult<Message> read_secure_frame(SecureReceiver&, ByteReader&);
  GcmCipher cipher_;
  std::uint64_t counter_ = 0;
};

// Encrypts with the next counter, which advances: from here on the frame
// must reach the stream whole, or the stream is of no further use.
IoResult<SealedFrame> seal_secure_frame(SecureSender& sender, std::uint8_t kind, std::span<const std::uint8_t> payload);
// Encrypts in place in one buffer and hands it to one write-all. The counter
// advances before the write, whether or not it succeeds.
IoResult<> send_secure_frame(SecureSender& sender, std::uint8_t kind, std::span<const std::uint8_t> payload);
// After any failure the stream position is lost: the caller must not read
// from this reader with this receiver again.
IoResult<Message> read_secure_frame(SecureReceiver& receiver, ByteReader& reader);

}  // namespace secure
