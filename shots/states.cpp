/*
 * Keeps screenshot states in one list, created on first use so registrations before main find it
 * ready.
 */
#include "states.h"

namespace shots {

std::vector<ShotState>& states() {
  static std::vector<ShotState> all;
  return all;
}

bool add(ShotState state) {
  states().push_back(std::move(state));
  return true;
}

}  // namespace shots
