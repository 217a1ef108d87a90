/*
 * Turns off OpenSSL's own exit-time cleanup from a constructor that runs before main.
 */
#include "crypto_init.h"

#include <openssl/crypto.h>

void keep_crypto_alive_at_exit() { OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr); }

namespace {

[[gnu::constructor]] void keep_crypto_alive_from_the_start() { keep_crypto_alive_at_exit(); }

}  // namespace
