// The signals that end a session from outside (a logout, a shutdown, Ctrl+C),
// taken by one watcher thread instead of ending the process at once; and the
// one that a write to a closed pipe would end it with.
#pragma once

#include <chrono>
#include <functional>
#include <string_view>

namespace platform {

// Holds the end signals back in the calling thread and so in every thread it
// starts afterwards: call it before any thread exists. Children started by
// `spawn_hidden` get them back.
void hold_end_signals();

// A write to a pipe or socket whose reader has gone fails with an error
// (EPIPE) from now on, in every thread, rather than end the process.
// Children started by `spawn_hidden` get the default back.
void ignore_broken_pipes();

// Starts a thread, never joined, that waits for held end signals and calls
// `on_signal` with the signal's name ("SIGTERM") for each one that comes.
// Should the process still run `grace` after the first, that signal then
// ends it as it would have without being held (a hung end cannot keep a
// logout waiting). `on_signal` must stay usable until the process ends.
void watch_end_signals(std::function<void(std::string_view name)> on_signal, std::chrono::seconds grace);

}  // namespace platform
