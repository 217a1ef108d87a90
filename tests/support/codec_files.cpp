/*
 * Supplies codec bytes, bzip2 streams of them, their SHA-256 and a source record for a loopback
 * server. Both bzip2 functions run through one streaming compressor and differ just in the
 * callback that fills its input buffer. Failures are thrown as exceptions.
 */
#include "support/codec_files.h"

#include <bzlib.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "support/temp_dir.h"

namespace testing_support {
namespace {

// Feeds `next` (which fills a buffer and returns how much it filled, 0 at
// the end) through the bzip2 compressor.
template <typename Next>
std::string compress(Next next) {
  // The zeroed struct leaves the allocator pointers null, which makes bzip2 use malloc and free.
  bz_stream stream{};
  if (BZ2_bzCompressInit(&stream, 9, 0, 0) != BZ_OK) throw std::runtime_error("bzip2 init failed");
  std::string out;
  std::vector<char> input(1 << 20), output(1 << 16);
  bool more = true;
  for (;;) {
    // `next` overwrites the buffer the stream is still pointing into, so it is called only when
    // the last fill is used up, and not again after it has returned 0.
    if (stream.avail_in == 0 && more) {
      std::size_t filled = next(input);
      more = filled > 0;
      stream.next_in = input.data();
      stream.avail_in = static_cast<unsigned>(filled);
    }
    stream.next_out = output.data();
    stream.avail_out = static_cast<unsigned>(output.size());
    // Finishing can take several calls when the output buffer fills up; the loop goes on until
    // bzip2 reports the end of the stream.
    int result = BZ2_bzCompress(&stream, more ? BZ_RUN : BZ_FINISH);
    out.append(output.data(), output.size() - stream.avail_out);
    if (result == BZ_STREAM_END) break;
    if (result != BZ_RUN_OK && result != BZ_FINISH_OK) throw std::runtime_error("bzip2 failed");
  }
  BZ2_bzCompressEnd(&stream);
  return out;
}

}  // namespace

const std::string& system_openh264() {
  // Initialised once, even with several threads calling, and never freed, so the reference stays
  // valid until the process ends.
  static const std::string* bytes = [] {
    auto* read = new std::string(read_file("/usr/lib/x86_64-linux-gnu/libopenh264.so.7"));
    if (read->empty()) throw std::runtime_error("libopenh264.so.7 is missing (package libopenh264-7)");
    return read;
  }();
  return *bytes;
}

std::string bzip2(std::string_view bytes) {
  // Hands over the whole input in one fill, growing the buffer if needed, and returns 0 on the
  // second call. Empty input returns 0 at once and still gives a valid stream.
  return compress([&, done = false](std::vector<char>& buffer) mutable -> std::size_t {
    if (done) return 0;
    done = true;
    buffer.assign(bytes.begin(), bytes.end());
    return buffer.size();
  });
}

std::string bzip2_of_zeros(std::size_t count) {
  return compress([&](std::vector<char>& buffer) -> std::size_t {
    // `count` is this function's own copy and runs down to zero: 2.5 MiB is fed as 1, 1 and 0.5
    // MiB, then 0 ends it.
    std::size_t n = std::min(count, buffer.size());
    std::fill(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n), 0);
    count -= n;
    return n;
  });
}

std::string sha256_hex(std::string_view bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("sha256 failed");
  // Only the `size` bytes written are printed, not the whole array: 32 bytes give 64 lowercase
  // digits.
  return fmt::format("{:02x}", fmt::join(digest.begin(), digest.begin() + size, ""));
}

CodecSource loopback_codec_source(const std::string& base_address, const std::string& digest) {
  if (!base_address.starts_with("http://127.0.0.1:")) throw std::runtime_error("not a loopback address");
  static std::atomic<int> counter = 0;
  CodecSource source;
  source.base_address = base_address;
  source.digest = digest;
  // The process id separates programs running at once, the counter the records made within one
  // program.
  source.file_name = fmt::format("libopenh264-sinama-{}-{}.so", getpid(), counter++);
  return source;
}

}  // namespace testing_support
