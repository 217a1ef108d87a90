/*
 * Fills a caller's buffer from OpenSSL's generator in chunks an int can count, and aborts the
 * process when a chunk cannot be delivered.
 */
#include "random.h"

#include <openssl/rand.h>

#include <climits>
#include <cstdio>
#include <cstdlib>

void random_bytes(std::span<std::uint8_t> out) {
  while (!out.empty()) {
    int chunk = out.size() > INT_MAX ? INT_MAX : static_cast<int>(out.size());
    if (RAND_bytes(out.data(), chunk) != 1) {
      std::fputs("rastgele sayı üreteci çalışmıyor\n", stderr);
      std::abort();
    }
    out = out.subspan(static_cast<std::size_t>(chunk));
  }
}
