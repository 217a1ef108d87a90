// The scaler: a column table, then each row pair converted straight from the
// sampled source pixels, 16 (AVX2) or 8 (SSE2) at a time; big pictures in row
// bands on a small pool of threads that lives as long as the process.
#include "ekran/scale.h"
#include "ekran/scale_internal.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// A breach of the calling contract ends the process after one line on stderr, so code behind a
// failed check can rely on the checked condition.
[[noreturn]] void caller_error(const char* what) {
  std::fprintf(stderr, "scale_bgra_to_i420: %s\n", what);
  std::abort();
}

// min(n - 1, (2i + 1) * n / (2N)) without overflow for any 32-bit sizes.
std::uint64_t sample_index(std::uint64_t i, std::uint32_t n, std::uint32_t N) {
  // 2i + 1 over 2N is the middle of output pixel i, so samples sit at pixel centres. With n = 1920
  // and N = 1280, i = 0, 1, 2, 3 gives 0, 2, 3, 5. Both n and N must be nonzero.
  std::uint64_t odd = 2 * i + 1;
  // For 32-bit sizes the product can need 65 bits, so the slower 128-bit division is taken just
  // when 64 bits would overflow.
  std::uint64_t q = odd <= UINT64_MAX / n
                        ? odd * n / (2 * std::uint64_t{N})
                        : static_cast<std::uint64_t>(static_cast<unsigned __int128>(odd) * n / (2 * std::uint64_t{N}));
  // For i below N the quotient is already below n; the clamp matters for an index past the
  // output's end.
  return std::min<std::uint64_t>(n - 1, q);
}

// The same for every column in [first, end), stepping the quotient and
// remainder instead of dividing per entry.
void fill_column_offsets(std::uint32_t w, std::uint32_t first, std::uint32_t end, std::uint32_t W, std::size_t* out) {
  if (first >= end) return;
  const std::uint64_t mod = 2 * std::uint64_t{W};
  // One column further adds 2w to the numerator, which over 2W is w / W whole steps and a
  // remainder of 2(w % W).
  const std::uint64_t q_step = w / W, r_step = 2 * std::uint64_t{w % W};
  // The first column is divided in full, so a range may start anywhere and still match
  // sample_index. For w = 1920, W = 1280, first = 0 this leaves q = 0, r = 1920.
  auto num = static_cast<unsigned __int128>(2 * std::uint64_t{first} + 1) * w;
  auto q = static_cast<std::uint64_t>(num / mod), r = static_cast<std::uint64_t>(num % mod);
  for (std::uint32_t x = first; x < end; ++x) {
    *out++ = 4 * static_cast<std::size_t>(std::min<std::uint64_t>(w - 1, q));
    q += q_step;
    r += r_step;
    // One subtraction is enough, since r and r_step are both below mod. Continuing 1920 to 1280
    // (mod 2560, steps 1 and 1280): r = 3200 becomes 640 and q goes from 1 to 2, so the second
    // offset is 8 bytes.
    if (r >= mod) {
      r -= mod;
      ++q;
    }
  }
}

// memcpy avoids any alignment or aliasing demand on the source. On a little-endian processor blue
// lands in the low byte, which the shifts by 0, 8 and 16 elsewhere count on.
inline std::uint32_t load_pixel(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Black gives 16 and white (56100 + 128) >> 8 = 219, plus 16 = 235, so the result fits a byte
// without clamping.
inline std::int32_t luma(std::int32_t r, std::int32_t g, std::int32_t b) { return ((66 * r + 129 * g + 25 * b + 128) >> 8) + 16; }
// The weights add up to zero, so a grey pixel gives 0. The result is signed, -112 to 112; the
// offset of 128 is added after the four terms are summed.
inline std::int32_t chroma_u(std::int32_t r, std::int32_t g, std::int32_t b) { return (112 * b - 74 * g - 38 * r + 128) >> 8; }
inline std::int32_t chroma_v(std::int32_t r, std::int32_t g, std::int32_t b) { return (112 * r - 94 * g - 18 * b + 128) >> 8; }
// The signed sum of four terms divided by 4 toward zero, moved to 128.
inline std::uint8_t chroma_mean(std::int32_t sum) { return static_cast<std::uint8_t>(sum / 4 + 128); }

// A source row read straight (equal widths) or through the column table.
struct ContiguousRow {
  const std::uint8_t* row;
  std::uint32_t pixel(std::uint32_t x) const { return load_pixel(row + 4 * std::size_t{x}); }
};
struct SampledRow {
  const std::uint8_t* row;
  // Byte offsets from the row's start, already multiplied by 4, as fill_column_offsets writes
  // them.
  const std::size_t* columns;
  std::uint32_t pixel(std::uint32_t x) const { return load_pixel(row + columns[x]); }
};

// Columns [first, end) of one row pair to two luma rows and one row of each
// chroma plane.
template <typename Row>
void convert_columns(const Row& top, const Row& bottom, std::uint32_t first, std::uint32_t end, std::uint8_t* y_top,
                     std::uint8_t* y_bottom, std::uint8_t* u_row, std::uint8_t* v_row) {
  // Columns go in pairs, so first and end must both be even; an odd end would read and write one
  // column too far.
  for (std::uint32_t x = first; x < end; x += 2) {
    const std::uint32_t p[4] = {top.pixel(x), top.pixel(x + 1), bottom.pixel(x), bottom.pixel(x + 1)};
    std::uint8_t* const y_out[4] = {&y_top[x], &y_top[x + 1], &y_bottom[x], &y_bottom[x + 1]};
    // Chroma is computed per pixel and then averaged over the 2x2 block, not computed from an
    // averaged colour. The vector versions keep this order too, which is what makes their results
    // equal to these.
    std::int32_t su = 0, sv = 0;
    for (int k = 0; k < 4; ++k) {
      const std::int32_t b = p[k] & 0xff, g = (p[k] >> 8) & 0xff, r = (p[k] >> 16) & 0xff;
      *y_out[k] = static_cast<std::uint8_t>(luma(r, g, b));
      su += chroma_u(r, g, b);
      sv += chroma_v(r, g, b);
    }
    u_row[x / 2] = chroma_mean(su);
    v_row[x / 2] = chroma_mean(sv);
  }
}

#if defined(__SSE2__)
// Pixels x to x + 7 of a row, four to a register.
inline void load8(const ContiguousRow& r, std::uint32_t x, __m128i& low, __m128i& high) {
  // Unaligned loads, because neither the source pointer nor its stride has to be a multiple of 16.
  low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r.row + 4 * std::size_t{x}));
  high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r.row + 4 * std::size_t{x} + 16));
}
// The columns of a scaled row are not adjacent, so the eight pixels are fetched singly and then
// gathered into the same two registers as a contiguous row gives.
inline void load8(const SampledRow& r, std::uint32_t x, __m128i& low, __m128i& high) {
  auto at = [&](std::uint32_t i) { return static_cast<int>(r.pixel(x + i)); };
  low = _mm_setr_epi32(at(0), at(1), at(2), at(3));
  high = _mm_setr_epi32(at(4), at(5), at(6), at(7));
}

// B, G and R of 8 pixels as 16-bit lanes.
struct Channels {
  __m128i b, g, r;
};
template <typename Row>
inline Channels channels_of(const Row& row, std::uint32_t x) {
  __m128i low, high;
  load8(row, x, low, high);
  const __m128i byte = _mm_set1_epi32(0xff);
  auto channel = [&](int shift) {
    // The pack saturates as signed 16-bit, which changes nothing here: the mask has already cut
    // each lane to 0..255.
    return _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(low, shift), byte),
                           _mm_and_si128(_mm_srli_epi32(high, shift), byte));
  };
  return {channel(0), channel(8), channel(16)};
}

// 66R + 129G + 25B + 128 stays below 2^16, and each chroma term within
// int16, so 16-bit lanes give the exact integers (wrapping in between is
// harmless: the final values fit).
inline __m128i luma8(const Channels& c) {
  __m128i sum = _mm_add_epi16(_mm_mullo_epi16(c.r, _mm_set1_epi16(66)), _mm_mullo_epi16(c.g, _mm_set1_epi16(129)));
  sum = _mm_add_epi16(sum, _mm_mullo_epi16(c.b, _mm_set1_epi16(25)));
  sum = _mm_add_epi16(sum, _mm_set1_epi16(128));
  // The shift must be the logical one. The sum reaches 56228 for white, which as a signed 16-bit
  // lane is negative, and an arithmetic shift would spread its sign bit.
  return _mm_add_epi16(_mm_srli_epi16(sum, 8), _mm_set1_epi16(16));
}
// The vector form of chroma_u and chroma_v; the caller picks which by the order of channels and
// weights it passes.
inline __m128i term8(__m128i first, std::int16_t kf, __m128i second, std::int16_t ks, __m128i third,
                     std::int16_t kt) {
  __m128i sum = _mm_add_epi16(_mm_mullo_epi16(first, _mm_set1_epi16(kf)), _mm_mullo_epi16(second, _mm_set1_epi16(ks)));
  sum = _mm_add_epi16(sum, _mm_mullo_epi16(third, _mm_set1_epi16(kt)));
  // Here the shift must be arithmetic, since the sum can be negative and has to round down as the
  // scalar >> does.
  return _mm_srai_epi16(_mm_add_epi16(sum, _mm_set1_epi16(128)), 8);
}
// The four 2x2 sums of two rows of 8 terms, divided by 4 toward zero, plus 128.
inline __m128i chroma4(__m128i top, __m128i bottom) {
  const __m128i ones = _mm_set1_epi16(1);
  // madd with ones adds neighbouring lanes into 32-bit sums, so each result lane holds two pixels
  // of the top row plus the two beneath them.
  __m128i sum = _mm_add_epi32(_mm_madd_epi16(top, ones), _mm_madd_epi16(bottom, ones));
  // A plain shift rounds down, while chroma_mean divides toward zero. Adding 3 to negative sums
  // alone makes them agree: -5 >> 2 is -2, but (-5 + 3) >> 2 is -1, the same as -5 / 4.
  sum = _mm_add_epi32(sum, _mm_and_si128(_mm_srai_epi32(sum, 31), _mm_set1_epi32(3)));
  return _mm_add_epi32(_mm_srai_epi32(sum, 2), _mm_set1_epi32(128));
}
#endif

#if defined(__x86_64__)
// The same arithmetic on 16 pixels at a time, for processors with AVX2.
#define EKRAN_AVX2 __attribute__((target("avx2")))

EKRAN_AVX2 inline void load16(const ContiguousRow& r, std::uint32_t x, __m256i& low, __m256i& high) {
  low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r.row + 4 * std::size_t{x}));
  high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r.row + 4 * std::size_t{x} + 32));
}
EKRAN_AVX2 inline void load16(const SampledRow& r, std::uint32_t x, __m256i& low, __m256i& high) {
  const std::uint8_t* row = r.row;
  const std::size_t* c = r.columns + x;
  auto at = [row, c](int i) { return static_cast<int>(load_pixel(row + c[i])); };
  low = _mm256_setr_epi32(at(0), at(1), at(2), at(3), at(4), at(5), at(6), at(7));
  high = _mm256_setr_epi32(at(8), at(9), at(10), at(11), at(12), at(13), at(14), at(15));
}

struct Channels16 {
  __m256i b, g, r;
};
// Packing works within 128-bit halves; the permute puts the 16 pixels back in order.
EKRAN_AVX2 inline __m256i channel16(__m256i low, __m256i high, int shift) {
  const __m256i byte = _mm256_set1_epi32(0xff);
  __m256i packed = _mm256_packs_epi32(_mm256_and_si256(_mm256_srli_epi32(low, shift), byte),
                                      _mm256_and_si256(_mm256_srli_epi32(high, shift), byte));
  // 0xd8 picks the 64-bit quarters 0, 2, 1, 3. The pack leaves pixels 0-3, 8-11, 4-7, 12-15, so
  // swapping the middle two restores the order.
  return _mm256_permute4x64_epi64(packed, 0xd8);
}
template <typename Row>
EKRAN_AVX2 inline Channels16 channels16_of(const Row& row, std::uint32_t x) {
  __m256i low, high;
  load16(row, x, low, high);
  return {channel16(low, high, 0), channel16(low, high, 8), channel16(low, high, 16)};
}
EKRAN_AVX2 inline __m256i luma16(const Channels16& c) {
  __m256i sum = _mm256_add_epi16(_mm256_mullo_epi16(c.r, _mm256_set1_epi16(66)),
                                 _mm256_mullo_epi16(c.g, _mm256_set1_epi16(129)));
  sum = _mm256_add_epi16(sum, _mm256_mullo_epi16(c.b, _mm256_set1_epi16(25)));
  sum = _mm256_add_epi16(sum, _mm256_set1_epi16(128));
  // A logical shift for the same reason as in luma8: bright pixels set the lane's top bit.
  return _mm256_add_epi16(_mm256_srli_epi16(sum, 8), _mm256_set1_epi16(16));
}
EKRAN_AVX2 inline __m256i term16(__m256i first, short kf, __m256i second, short ks, __m256i third, short kt) {
  __m256i sum = _mm256_add_epi16(_mm256_mullo_epi16(first, _mm256_set1_epi16(kf)),
                                 _mm256_mullo_epi16(second, _mm256_set1_epi16(ks)));
  sum = _mm256_add_epi16(sum, _mm256_mullo_epi16(third, _mm256_set1_epi16(kt)));
  return _mm256_srai_epi16(_mm256_add_epi16(sum, _mm256_set1_epi16(128)), 8);
}
// The neighbour sums stay inside their 128-bit halves, so the eight results come out in column
// order and need no permute.
EKRAN_AVX2 inline __m256i chroma8(__m256i top, __m256i bottom) {
  const __m256i ones = _mm256_set1_epi16(1);
  __m256i sum = _mm256_add_epi32(_mm256_madd_epi16(top, ones), _mm256_madd_epi16(bottom, ones));
  sum = _mm256_add_epi32(sum, _mm256_and_si256(_mm256_srai_epi32(sum, 31), _mm256_set1_epi32(3)));
  return _mm256_add_epi32(_mm256_srai_epi32(sum, 2), _mm256_set1_epi32(128));
}

// Columns [0, result) of the row pair; the caller does the rest.
template <typename Row>
EKRAN_AVX2 std::uint32_t convert_row_pair_avx2(const Row& top, const Row& bottom, std::uint32_t W,
                                               std::uint8_t* y_top, std::uint8_t* y_bottom, std::uint8_t* u_row,
                                               std::uint8_t* v_row) {
  std::uint32_t x = 0;
  // Stops before a group that would run past the row. The returned column is a multiple of 16,
  // hence even, as the following loops require.
  for (; x + 16 <= W; x += 16) {
    const Channels16 t = channels16_of(top, x), b = channels16_of(bottom, x);
    // Lanes come out as top 0-7, bottom 0-7, top 8-15, bottom 8-15.
    const __m256i luma_bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(luma16(t), luma16(b)), 0xd8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y_top + x), _mm256_castsi256_si128(luma_bytes));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y_bottom + x), _mm256_extracti128_si256(luma_bytes, 1));
    const __m256i u = chroma8(term16(t.b, 112, t.g, -74, t.r, -38), term16(b.b, 112, b.g, -74, b.r, -38));
    const __m256i v = chroma8(term16(t.r, 112, t.g, -94, t.b, -18), term16(b.r, 112, b.g, -94, b.b, -18));
    // u 0-7 in the low half, v 0-7 in the high half, each as 8 bytes.
    const __m256i words = _mm256_permute4x64_epi64(_mm256_packs_epi32(u, v), 0xd8);
    const __m256i bytes = _mm256_packus_epi16(words, _mm256_setzero_si256());
    // Sixteen columns yield eight samples per chroma plane, and the 8-byte stores write just
    // those, so the next row's or plane's bytes stay untouched.
    _mm_storel_epi64(reinterpret_cast<__m128i*>(u_row + x / 2), _mm256_castsi256_si128(bytes));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(v_row + x / 2), _mm256_extracti128_si256(bytes, 1));
  }
  return x;
}
#undef EKRAN_AVX2

#endif

// Ordered from widest to plain. The front entry becomes the default path, and plain is added
// unconditionally, so the list is never empty.
std::vector<ScalePath> paths_of_this_processor() {
  std::vector<ScalePath> out;
#if defined(__x86_64__)
  // The AVX2 functions are compiled in through a target attribute whatever the build's baseline,
  // so the processor has to be asked at run time.
  if (__builtin_cpu_supports("avx2")) out.push_back(ScalePath::avx2);
#endif
#if defined(__SSE2__)
  out.push_back(ScalePath::sse2);
#endif
  out.push_back(ScalePath::plain);
  return out;
}

std::atomic<ScalePath> current_path{paths_of_this_processor().front()};

template <typename Row>
void convert_row_pair(const Row& top, const Row& bottom, std::uint32_t W, std::uint8_t* y_top,
                      std::uint8_t* y_bottom, std::uint8_t* u_row, std::uint8_t* v_row) {
  std::uint32_t x = 0;
  // Relaxed order is enough, as no other data is published through this value. The paths compute
  // the same bytes, so a switch between two row pairs does not show in the picture.
  const ScalePath path = current_path.load(std::memory_order_relaxed);
#if defined(__x86_64__)
  if (path == ScalePath::avx2) x = convert_row_pair_avx2(top, bottom, W, y_top, y_bottom, u_row, v_row);
#endif
#if defined(__SSE2__)
  // This also picks up after the AVX2 loop, since x carries on from where that stopped. For W =
  // 1374, AVX2 does columns 0-1359, this loop 1360-1367 and convert_columns the last six.
  for (; path != ScalePath::plain && x + 8 <= W; x += 8) {
    const Channels t = channels_of(top, x), b = channels_of(bottom, x);
    const __m128i luma_bytes = _mm_packus_epi16(luma8(t), luma8(b));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(y_top + x), luma_bytes);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(y_bottom + x), _mm_srli_si128(luma_bytes, 8));
    const __m128i u = chroma4(term8(t.b, 112, t.g, -74, t.r, -38), term8(b.b, 112, b.g, -74, b.r, -38));
    const __m128i v = chroma4(term8(t.r, 112, t.g, -94, t.b, -18), term8(b.r, 112, b.g, -94, b.b, -18));
    // Four u then four v, 32 to 16 to 8 bits (all within 16..240).
    const __m128i both = _mm_packus_epi16(_mm_packs_epi32(u, v), _mm_setzero_si128());
    const auto bytes = static_cast<std::uint64_t>(_mm_cvtsi128_si64(both));
    // The low half of the 64 bits holds the four u samples and the high half the four v samples.
    const auto u4 = static_cast<std::uint32_t>(bytes), v4 = static_cast<std::uint32_t>(bytes >> 32);
    std::memcpy(u_row + x / 2, &u4, 4);
    std::memcpy(v_row + x / 2, &v4, 4);
  }
#endif
  // Does the rest of the row, or the whole row on the plain path.
  convert_columns(top, bottom, x, W, y_top, y_bottom, u_row, v_row);
}

}  // namespace

std::vector<ScalePath> scale_paths() { return paths_of_this_processor(); }

void use_scale_path(ScalePath path) {
  auto paths = paths_of_this_processor();
  // Checked here because the conversion loops do not test the processor again; running AVX2
  // instructions on one without them would raise an illegal instruction.
  if (std::find(paths.begin(), paths.end(), path) == paths.end()) caller_error("this processor has no such path");
  current_path.store(path);
}

const char* scale_path_name(ScalePath path) {
  switch (path) {
    case ScalePath::avx2: return "avx2";
    case ScalePath::sse2: return "sse2";
    case ScalePath::plain: return "plain";
  }
  return "?";
}

namespace {

// One picture's parameters, read by several threads at once and not changed once the bands start.
// It owns nothing: source, destination and column table must outlive the run.
struct ScaleJob {
  const std::uint8_t* src;
  std::size_t stride;
  std::uint32_t w, h, W, H;
  const std::size_t* columns;  // W entries
  bool identity_columns;       // columns[x] == 4x
  std::uint8_t *y, *u, *v;
  std::uint32_t pairs_per_band;
};

// Bands cover separate row pairs and therefore separate output bytes, so they can run in any order
// and at the same time without a lock.
void run_band(const ScaleJob& job, std::uint32_t band) {
  const std::uint32_t pair_count = job.H / 2;
  const std::uint32_t first = band * job.pairs_per_band;
  // The last band may be shorter. With 540 pairs and 34 per band, band 15 covers pairs 510 to 539.
  const std::uint32_t end = std::min(pair_count, first + job.pairs_per_band);
  // Widened so that the row offsets below are computed in std::size_t rather than in 32 bits.
  const std::size_t W = job.W;
  for (std::uint32_t pair = first; pair < end; ++pair) {
    const std::uint32_t y = 2 * pair;
    const std::uint8_t* row_top = job.src + sample_index(y, job.h, job.H) * job.stride;
    const std::uint8_t* row_bottom = job.src + sample_index(y + 1, job.h, job.H) * job.stride;
    std::uint8_t *y_top = job.y + y * W, *y_bottom = y_top + W;
    std::uint8_t *u_row = job.u + pair * (W / 2), *v_row = job.v + pair * (W / 2);
    // Equal widths skip the table lookups; the choice is made once per row pair, outside the pixel
    // loops.
    if (job.identity_columns)
      convert_row_pair(ContiguousRow{row_top}, ContiguousRow{row_bottom}, job.W, y_top, y_bottom, u_row, v_row);
    else
      convert_row_pair(SampledRow{row_top, job.columns}, SampledRow{row_bottom, job.columns}, job.W, y_top,
                       y_bottom, u_row, v_row);
  }
}

// A few threads that share the row bands of one picture with its caller.
// Leaked on purpose: its threads are never joined.
class BandPool {
 public:
  static BandPool& instance() {
    // The caller works too, so one thread fewer is started: eight hardware threads give three
    // workers. hardware_concurrency() may return 0, which the clamp turns into no workers.
    static BandPool* pool = new BandPool(std::clamp(std::thread::hardware_concurrency(), 1u, 4u) - 1);
    return *pool;
  }
  unsigned threads() const { return workers_ + 1; }

  // Runs every band of `job`, on the pool when it is free, else here alone.
  void run(const ScaleJob& job, std::uint32_t bands) {
    // A second caller does not queue behind a picture in progress; it converts its own bands on
    // its own thread.
    std::unique_lock<std::mutex> busy(busy_, std::try_to_lock);
    if (!busy.owns_lock() || workers_ == 0) {
      for (std::uint32_t b = 0; b < bands; ++b) run_band(job, b);
      return;
    }
    // This lives on the caller's stack, so run must not return while a worker can still reach it.
    Work work{&job, bands};
    {
      std::lock_guard<std::mutex> lock(mutex_);
      current_ = &work;
      // Changed under the mutex together with current_, so a worker between testing its condition
      // and falling asleep cannot miss the picture.
      ++generation_;
    }
    wake_.notify_all();
    // The caller takes bands as well, so the picture gets done even if no worker wakes in time.
    work.take_bands();
    std::unique_lock<std::mutex> lock(mutex_);
    // Withdrawn before the wait, so a worker that wakes late finds no picture and does not enter
    // this Work.
    current_ = nullptr;
    // All bands done means the picture is complete; no users means no worker will touch `work`
    // again. The wait releases the mutex, which the workers need to sign off.
    finished_.wait(lock, [&] { return work.done.load() == bands && work.users == 0; });
  }

 private:
  struct Work {
    const ScaleJob* job;
    std::uint32_t bands;
    // `next` hands out band numbers and may climb past `bands`, once for each thread that finds
    // nothing left. `done` counts bands whose rows are fully written.
    std::atomic<std::uint32_t> next{0}, done{0};
    int users = 0;  // workers that may still touch this; under mutex_
    void take_bands() {
      // fetch_add gives each band number to exactly one thread, so quick threads simply take more
      // bands.
      for (std::uint32_t b; (b = next.fetch_add(1)) < bands;) {
        run_band(*job, b);
        done.fetch_add(1);
      }
    }
  };

  // A thread that cannot be started only makes the pool smaller.
  explicit BandPool(unsigned workers) {
    for (unsigned i = 0; i < workers; ++i) {
      try {
        std::thread([this] { serve(); }).detach();
        // Counts threads that really started; with none, run does all bands itself.
        ++workers_;
      } catch (const std::system_error&) {
        break;
      }
    }
  }

  void serve() {
    // The last picture this worker joined. Without it a worker that ran out of bands would enter
    // the same picture again and again while current_ is still set.
    std::uint64_t seen = 0;
    for (;;) {
      Work* work;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [&] { return generation_ != seen && current_; });
        seen = generation_;
        work = current_;
        // Signed on in the same locked section that read current_, so the caller cannot see zero
        // users and destroy the Work in between.
        ++work->users;
      }
      work->take_bands();
      {
        std::lock_guard<std::mutex> lock(mutex_);
        --work->users;
      }
      finished_.notify_all();
    }
  }

  unsigned workers_ = 0;  // set before any picture is handed out
  std::mutex busy_;  // one picture at a time on the pool
  // Guards current_, generation_ and the users count of the current Work.
  std::mutex mutex_;
  std::condition_variable wake_, finished_;
  std::uint64_t generation_ = 0;
  Work* current_ = nullptr;
};

// Below this many output pixels the hand-over costs more than it saves.
constexpr std::uint64_t pool_threshold = 640 * 360;

}  // namespace

std::vector<std::size_t> scaler_column_offsets(std::uint32_t w, std::uint32_t first, std::uint32_t end,
                                               std::uint32_t W) {
  if (w == 0 || W == 0) caller_error("empty row");
  // An empty or reversed range gives an empty table instead of a wrapped-around size.
  std::vector<std::size_t> out(end > first ? end - first : 0);
  fill_column_offsets(w, first, end, W, out.data());
  return out;
}

void scale_bgra_to_i420(std::span<const std::uint8_t> src, std::uint32_t w, std::uint32_t h, std::uint32_t stride,
                        std::span<std::uint8_t> dst, std::uint32_t W, std::uint32_t H) {
  scale_bgra_to_i420_with(src, w, h, stride, dst, W, H, true);
}

void scale_bgra_to_i420_with(std::span<const std::uint8_t> src, std::uint32_t w, std::uint32_t h,
                             std::uint32_t stride, std::span<std::uint8_t> dst, std::uint32_t W, std::uint32_t H,
                             bool may_use_pool) {
  // An output without pixels is a no-op, decided before the other arguments are checked.
  if (W == 0 || H == 0) return;
  // A 2x2 block of output pixels shares one u and one v sample, and rows and columns are walked in
  // pairs.
  if (W % 2 != 0 || H % 2 != 0) caller_error("output width and height must be even");
  if (w == 0 || h == 0) caller_error("empty source");
  const std::uint64_t row_bytes = 4 * std::uint64_t{w};
  if (stride < row_bytes) caller_error("source stride shorter than a row");
  // The last row needs just its pixels, not a full stride: 1366 x 768 with a stride of 5632 needs
  // 767 * 5632 + 5464 = 4325208 bytes.
  if (src.size() < std::uint64_t{h - 1} * stride + row_bytes) caller_error("source buffer too short");
  const std::uint64_t luma_size = std::uint64_t{W} * H;
  // Two chroma planes of a quarter each add half the luma size: 1920 x 1080 needs 2073600 +
  // 1036800 = 3110400 bytes.
  if (dst.size() < luma_size + luma_size / 2) caller_error("destination buffer too short");

  // Kept per thread to spare an allocation per picture; it grows but does not shrink, and its
  // entries are rewritten on each call. Pool workers read the calling thread's table through
  // job.columns, which holds because run waits for them.
  thread_local std::vector<std::size_t> columns;
  if (columns.size() < W) columns.resize(W);
  fill_column_offsets(w, 0, W, W, columns.data());

  ScaleJob job{};
  job.src = src.data();
  job.stride = stride;
  job.w = w;
  job.h = h;
  job.W = W;
  job.H = H;
  job.columns = columns.data();
  job.identity_columns = w == W;
  job.y = dst.data();
  // The planes follow one another without padding. At 1920 x 1080, u starts at byte 2073600 and v
  // at 2592000.
  job.u = job.y + luma_size;
  job.v = job.u + luma_size / 4;

  const std::uint32_t pairs = H / 2;
  // The pool's threads are first started by a picture that reaches the threshold; smaller ones
  // never create it.
  BandPool* pool = may_use_pool && luma_size >= pool_threshold ? &BandPool::instance() : nullptr;
  if (!pool || pool->threads() == 1) {
    job.pairs_per_band = pairs;
    run_band(job, 0);
    return;
  }
  // A few bands per thread even out threads that start late.
  const std::uint32_t bands = pool->threads() * 4;
  // Rounded up so that no pair is left over, which can make fewer bands than planned, so the count
  // is worked out again below. With four threads, 180 pairs give 12 per band and 15 bands instead
  // of 16.
  job.pairs_per_band = (pairs + bands - 1) / bands;
  pool->run(job, (pairs + job.pairs_per_band - 1) / job.pairs_per_band);
}
