// The monotonic time source that workers take, so tests can move time on.
#pragma once

#include <chrono>
#include <functional>

using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;
