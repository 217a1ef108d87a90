// SIGTERM, SIGINT and SIGHUP blocked everywhere and taken by sigwait.
#include "platform/end_signals.h"

#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "platform/thread.h"

namespace platform {
namespace {

sigset_t end_signal_set() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  return set;
}

std::string_view signal_name(int number) {
  switch (number) {
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    case SIGHUP: return "SIGHUP";
    default: return "?";
  }
}

}  // namespace

void hold_end_signals() {
  sigset_t set = end_signal_set();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void watch_end_signals(std::function<void(std::string_view name)> on_signal) {
  try {
    std::thread([on_signal = std::move(on_signal)] {
      set_current_thread_name("sinyal");
      const sigset_t set = end_signal_set();
      for (;;) {
        int number = 0;
        if (sigwait(&set, &number) != 0) continue;
        on_signal(signal_name(number));
      }
    }).detach();
  } catch (const std::system_error&) {
    // Without the watcher the signals stay held: say so rather than be deaf to them.
    std::fputs("sinyal izleyicisi başlatılamadı\n", stderr);
    std::abort();
  }
}

}  // namespace platform
