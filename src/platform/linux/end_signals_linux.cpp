// SIGTERM, SIGINT and SIGHUP blocked everywhere and taken by sigwait;
// SIGPIPE ignored.
#include "platform/end_signals.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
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

// Threads inherit the mask of the thread that starts them, so this must run before others are
// started. A thread without it could take a signal and end the process.
void hold_end_signals() {
  sigset_t set = end_signal_set();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// Writing to a closed pipe then fails with EPIPE instead of ending the process.
void ignore_broken_pipes() { std::signal(SIGPIPE, SIG_IGN); }

namespace {

// The signal's own end, as if it had never been held.
[[noreturn]] void end_by(int number) {
  // Default action first, then unblock: the raised signal then ends the process, and its parent
  // sees which one did.
  std::signal(number, SIG_DFL);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, number);
  pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  raise(number);
  // Reached only if raise did not end the process; SIGTERM, 15, gives 143.
  _exit(128 + number);
}

}  // namespace

void watch_end_signals(std::function<void(std::string_view name)> on_signal, std::chrono::seconds grace) {
  try {
    std::thread([on_signal = std::move(on_signal), grace] {
      set_current_thread_name("sinyal");
      const sigset_t set = end_signal_set();
      int first = 0;
      auto deadline = std::chrono::steady_clock::now();
      for (;;) {
        int number = 0;
        if (first == 0) {
          if (sigwait(&set, &number) != 0) continue;
          first = number;
          deadline = std::chrono::steady_clock::now() + grace;
        } else {
          // Later signals are passed on but do not move the deadline: with 5 s of grace, one after
          // 2 s leaves 3 s.
          auto left = std::max(deadline - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration{});
          auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
          timespec wait{static_cast<time_t>(seconds.count()),
                        static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(left - seconds).count())};
          number = sigtimedwait(&set, nullptr, &wait);
          if (number < 0) {
            // EAGAIN means that the grace ran out; after an interruption the remaining time is
            // recomputed.
            if (errno == EAGAIN) end_by(first);
            continue;
          }
        }
        // Runs on this thread, so the deadline is not looked at until it returns.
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
