// Stands in for a thread that is never joined and still encrypts while the
// process exits: its check is registered first, so it runs after every exit
// handler that the libraries register later. Prints "ok" when sealing and
// opening still work then; exits with 3 when they fail.
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <unistd.h>

#include "crypto_init.h"
#include "platform/protect.h"

namespace {

bool round_trip() {
  constexpr std::string_view secret = "gizli";
  auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(secret.data()), secret.size());
  auto sealed = platform::protect_bytes(platform::ProtectDirection::protect, bytes);
  if (!sealed) return false;
  auto opened = platform::protect_bytes(platform::ProtectDirection::unprotect, *sealed);
  return opened && std::string_view(reinterpret_cast<const char*>(opened->data()), opened->size()) == secret;
}

void check_at_exit() {
  if (!round_trip()) {
    std::fputs("sonda şifreleme çalışmadı\n", stderr);
    _exit(3);
  }
  std::fputs("ok\n", stdout);
  std::fflush(stdout);
}

}  // namespace

int main() {
  std::atexit(check_at_exit);
  keep_crypto_alive_at_exit();
  return round_trip() ? 0 : 2;
}
