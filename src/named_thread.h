// Starting the program's named worker threads, which are never joined.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <expected>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "crypto_init.h"
#include "log.h"
#include "platform/thread.h"

// Runs `body` on a detached thread called `name` (unnamed when null); the
// system's text when the thread cannot be started.
template <typename Body>
std::expected<void, std::string> try_start_named_thread(const char* name, Body body) {
  keep_crypto_alive_at_exit();
  try {
    std::thread([name, body = std::move(body)]() mutable {
      if (name) platform::set_current_thread_name(name);
      body();
    }).detach();
  } catch (const std::system_error& error) {
    return std::unexpected(std::string(error.what()));
  }
  return {};
}

// The same for a thread the program cannot go on without: one that cannot
// be started is a fatal internal error.
template <typename Body>
void start_named_thread(const char* name, std::string_view log_target, Body body) {
  if (try_start_named_thread(name, std::move(body))) return;
  logging::error(log_target, "iş parçacığı başlatılamadı");
  std::fputs("iş parçacığı başlatılamadı\n", stderr);
  std::abort();
}
