// The threads of this process, by name.
#pragma once

#include <string_view>

namespace testing_support {

// How many threads of this process carry `name` (as the system shows it, at most 15 bytes).
int threads_named(std::string_view name);

// Whether a thread called `name` is in a system call that waits for a socket
// to take more bytes (poll, as the link's writes wait).
bool thread_waits_to_write(std::string_view name);

// How often the threads called `name` have gone to sleep (their voluntary
// context switches): a thread that waits for good adds none.
long thread_sleeps(std::string_view name);

}  // namespace testing_support
