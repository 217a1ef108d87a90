// The scaler: column table, row pairs gathered into two short rows, then a
// conversion loop the compiler vectorises; big pictures in row bands on a
// small pool of threads that lives as long as the process.
#include "ekran/scale.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

[[noreturn]] void caller_error(const char* what) {
  std::fprintf(stderr, "scale_bgra_to_i420: %s\n", what);
  std::abort();
}

// min(n - 1, (2i + 1) * n / (2N)) without overflow for any 32-bit sizes.
std::uint64_t sample_index(std::uint64_t i, std::uint32_t n, std::uint32_t N) {
  std::uint64_t odd = 2 * i + 1;
  std::uint64_t q = odd <= UINT64_MAX / n
                        ? odd * n / (2 * std::uint64_t{N})
                        : static_cast<std::uint64_t>(static_cast<unsigned __int128>(odd) * n / (2 * std::uint64_t{N}));
  return std::min<std::uint64_t>(n - 1, q);
}

// The same for every column in [first, end), stepping the quotient and
// remainder instead of dividing per entry.
void fill_column_offsets(std::uint32_t w, std::uint32_t first, std::uint32_t end, std::uint32_t W, std::size_t* out) {
  if (first >= end) return;
  const std::uint64_t mod = 2 * std::uint64_t{W};
  const std::uint64_t q_step = w / W, r_step = 2 * std::uint64_t{w % W};
  auto num = static_cast<unsigned __int128>(2 * std::uint64_t{first} + 1) * w;
  auto q = static_cast<std::uint64_t>(num / mod), r = static_cast<std::uint64_t>(num % mod);
  for (std::uint32_t x = first; x < end; ++x) {
    *out++ = 4 * static_cast<std::size_t>(std::min<std::uint64_t>(w - 1, q));
    q += q_step;
    r += r_step;
    if (r >= mod) {
      r -= mod;
      ++q;
    }
  }
}

inline std::uint32_t load_pixel(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

inline std::int32_t luma(std::int32_t r, std::int32_t g, std::int32_t b) { return ((66 * r + 129 * g + 25 * b + 128) >> 8) + 16; }
inline std::int32_t chroma_u(std::int32_t r, std::int32_t g, std::int32_t b) { return (112 * b - 74 * g - 38 * r + 128) >> 8; }
inline std::int32_t chroma_v(std::int32_t r, std::int32_t g, std::int32_t b) { return (112 * r - 94 * g - 18 * b + 128) >> 8; }
// The signed sum of four terms divided by 4 toward zero, moved to 128.
inline std::uint8_t chroma_mean(std::int32_t sum) { return static_cast<std::uint8_t>(sum / 4 + 128); }

// One row pair of already gathered pixels (B, G, R, A in each little-endian
// word) to two luma rows and one row of each chroma plane; `pairs` = W / 2.
__attribute__((target_clones("avx2", "default"))) void convert_row_pair(
    const std::uint32_t* __restrict top, const std::uint32_t* __restrict bottom, std::uint32_t pairs,
    std::uint8_t* __restrict y_top, std::uint8_t* __restrict y_bottom, std::uint8_t* __restrict u_row,
    std::uint8_t* __restrict v_row) {
  for (std::uint32_t i = 0; i < pairs; ++i) {
    std::uint32_t p[4] = {top[2 * i], top[2 * i + 1], bottom[2 * i], bottom[2 * i + 1]};
    std::int32_t su = 0, sv = 0;
    std::uint8_t y[4];
    for (int k = 0; k < 4; ++k) {
      std::int32_t b = p[k] & 0xff, g = (p[k] >> 8) & 0xff, r = (p[k] >> 16) & 0xff;
      y[k] = static_cast<std::uint8_t>(luma(r, g, b));
      su += chroma_u(r, g, b);
      sv += chroma_v(r, g, b);
    }
    y_top[2 * i] = y[0];
    y_top[2 * i + 1] = y[1];
    y_bottom[2 * i] = y[2];
    y_bottom[2 * i + 1] = y[3];
    u_row[i] = chroma_mean(su);
    v_row[i] = chroma_mean(sv);
  }
}

struct ScaleJob {
  const std::uint8_t* src;
  std::size_t stride;
  std::uint32_t w, h, W, H;
  const std::size_t* columns;  // W entries
  bool identity_columns;       // columns[x] == 4x: rows are used as they are
  std::uint8_t *y, *u, *v;
  std::uint32_t pairs_per_band;
};

// Scratch rows of the calling thread, grown once to the widest output seen.
struct RowScratch {
  std::vector<std::uint32_t> top, bottom;
  void fit(std::uint32_t W) {
    if (top.size() < W) {
      top.resize(W);
      bottom.resize(W);
    }
  }
};
thread_local RowScratch scratch;

void gather_row(const std::uint8_t* row, const std::size_t* columns, std::uint32_t W, std::uint32_t* out) {
  for (std::uint32_t x = 0; x < W; ++x) out[x] = load_pixel(row + columns[x]);
}

void run_band(const ScaleJob& job, std::uint32_t band) {
  const std::uint32_t pair_count = job.H / 2;
  const std::uint32_t first = band * job.pairs_per_band;
  const std::uint32_t end = std::min(pair_count, first + job.pairs_per_band);
  if (first >= end) return;
  if (!job.identity_columns) scratch.fit(job.W);
  for (std::uint32_t pair = first; pair < end; ++pair) {
    const std::uint32_t y = 2 * pair;
    const std::uint8_t* row_top = job.src + sample_index(y, job.h, job.H) * job.stride;
    const std::uint8_t* row_bottom = job.src + sample_index(y + 1, job.h, job.H) * job.stride;
    const std::uint32_t *top, *bottom;
    if (job.identity_columns && reinterpret_cast<std::uintptr_t>(row_top) % 4 == 0 &&
        reinterpret_cast<std::uintptr_t>(row_bottom) % 4 == 0) {
      top = reinterpret_cast<const std::uint32_t*>(row_top);
      bottom = reinterpret_cast<const std::uint32_t*>(row_bottom);
    } else {
      scratch.fit(job.W);
      gather_row(row_top, job.columns, job.W, scratch.top.data());
      gather_row(row_bottom, job.columns, job.W, scratch.bottom.data());
      top = scratch.top.data();
      bottom = scratch.bottom.data();
    }
    const std::size_t W = job.W;
    convert_row_pair(top, bottom, job.W / 2, job.y + y * W, job.y + (y + 1) * W, job.u + pair * (W / 2),
                     job.v + pair * (W / 2));
  }
}

// A few threads that share the row bands of one picture with its caller.
// Leaked on purpose: its threads are never joined.
class BandPool {
 public:
  static BandPool& instance() {
    static BandPool* pool = new BandPool(std::clamp(std::thread::hardware_concurrency(), 1u, 4u) - 1);
    return *pool;
  }
  unsigned threads() const { return static_cast<unsigned>(workers_) + 1; }

  // Runs every band of `job`, on the pool when it is free, else here alone.
  void run(const ScaleJob& job, std::uint32_t bands) {
    std::unique_lock<std::mutex> busy(busy_, std::try_to_lock);
    if (!busy.owns_lock() || workers_ == 0) {
      for (std::uint32_t b = 0; b < bands; ++b) run_band(job, b);
      return;
    }
    Work work{&job, bands};
    {
      std::lock_guard<std::mutex> lock(mutex_);
      current_ = &work;
      ++generation_;
    }
    wake_.notify_all();
    work.take_bands();
    std::unique_lock<std::mutex> lock(mutex_);
    current_ = nullptr;
    finished_.wait(lock, [&] { return work.done.load() == bands && work.users == 0; });
  }

 private:
  struct Work {
    const ScaleJob* job;
    std::uint32_t bands;
    std::atomic<std::uint32_t> next{0}, done{0};
    int users = 0;  // workers that may still touch this; under mutex_
    void take_bands() {
      for (std::uint32_t b; (b = next.fetch_add(1)) < bands;) {
        run_band(*job, b);
        done.fetch_add(1);
      }
    }
  };

  explicit BandPool(unsigned workers) : workers_(workers) {
    for (unsigned i = 0; i < workers; ++i) std::thread([this] { serve(); }).detach();
  }

  void serve() {
    std::uint64_t seen = 0;
    for (;;) {
      Work* work;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [&] { return generation_ != seen && current_; });
        seen = generation_;
        work = current_;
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

  const unsigned workers_;
  std::mutex busy_;  // one picture at a time on the pool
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
  std::vector<std::size_t> out(end > first ? end - first : 0);
  fill_column_offsets(w, first, end, W, out.data());
  return out;
}

void scale_bgra_to_i420(std::span<const std::uint8_t> src, std::uint32_t w, std::uint32_t h, std::uint32_t stride,
                        std::span<std::uint8_t> dst, std::uint32_t W, std::uint32_t H) {
  if (W == 0 || H == 0) return;
  if (W % 2 != 0 || H % 2 != 0) caller_error("output width and height must be even");
  if (w == 0 || h == 0) caller_error("empty source");
  const std::uint64_t row_bytes = 4 * std::uint64_t{w};
  if (stride < row_bytes) caller_error("source stride shorter than a row");
  if (src.size() < std::uint64_t{h - 1} * stride + row_bytes) caller_error("source buffer too short");
  const std::uint64_t luma_size = std::uint64_t{W} * H;
  if (dst.size() < luma_size + luma_size / 2) caller_error("destination buffer too short");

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
  job.u = job.y + luma_size;
  job.v = job.u + luma_size / 4;

  const std::uint32_t pairs = H / 2;
  BandPool* pool = luma_size >= pool_threshold ? &BandPool::instance() : nullptr;
  if (!pool || pool->threads() == 1) {
    job.pairs_per_band = pairs;
    run_band(job, 0);
    return;
  }
  // A few bands per thread even out threads that start late.
  const std::uint32_t bands = pool->threads() * 4;
  job.pairs_per_band = (pairs + bands - 1) / bands;
  pool->run(job, (pairs + job.pairs_per_band - 1) / job.pairs_per_band);
}
