// The fixture states the screenshot program can draw.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace shots {

struct ShotState {
  std::string name;
  std::string description;
  // Once, after the look is installed and before the first frame.
  std::function<void()> setup;
  // Every frame: the whole window's content.
  std::function<void()> draw;
};

// Every state, in the order --list shows them.
std::vector<ShotState>& states();

// Adds a state at start-up: `static const bool added = shots::add(...)`.
bool add(ShotState state);

}  // namespace shots
