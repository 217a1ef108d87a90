// The crypto library's process-wide state.
#pragma once

// Keeps the library's state until the process is gone: threads that are
// never joined (discovery, the codec preparation, a link's threads) may still
// hash or encrypt while the process exits. Only the library's first use
// decides, so every program that links this runs it before main as well.
void keep_crypto_alive_at_exit();
