// Linked into every test program: the user's sound server is never reached.
// Tests that need one start their own (support/pulse_server.h), which points
// PULSE_SERVER at it while it lives; everything else finds no server at all.
#include <cstdlib>

namespace {

[[maybe_unused]] const bool no_user_sound_server =
    setenv("PULSE_SERVER", "unix:/dev/null/no-sound-server", 1) == 0;

}  // namespace
