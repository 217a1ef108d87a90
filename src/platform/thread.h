// Naming threads, so they show up by name in debuggers and process lists.
#pragma once

#include <string_view>

namespace platform {

// Names the calling thread; the system may cut long names short. Failures are ignored.
void set_current_thread_name(std::string_view name);

}  // namespace platform
