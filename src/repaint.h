// The callable through which worker threads ask the window to repaint.
#pragma once

#include <functional>

// Safe to call from any thread, any number of times; an empty one does nothing.
using RepaintCallback = std::function<void()>;
