// Touch and pointer devices that write down what the touch worker asks of
// them, one line a call: "0 down 3839,540 | 1 move 10,20" for an injection,
// "cursor 10,0", "left down" and "left up" for the mouse.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dokunma.h"

namespace testing_support {

class InputRecording {
 public:
  void add(std::string line);
  std::vector<std::string> lines() const;
  // Waits until `line` has been written down.
  bool saw(const std::string& line) const;

 private:
  mutable std::mutex lock_;
  std::vector<std::string> lines_;
};

enum class TouchSupport {
  works,
  cannot_open,  // mouse mode from the start
  never_made,   // opens, but every report fails: "refused 0 down 10,10"
  breaks_later  // the first report goes through, every later one fails
};

// Devices for the touch worker that write into `recording`. Each open is
// written down too: "open touch for 5".
dokunma::InputDevices recording_devices(std::shared_ptr<InputRecording> recording, TouchSupport touch);
// `touch_works` false: the touch device cannot be opened (mouse mode).
inline dokunma::InputDevices recording_devices(std::shared_ptr<InputRecording> recording, bool touch_works) {
  return recording_devices(std::move(recording), touch_works ? TouchSupport::works : TouchSupport::cannot_open);
}

}  // namespace testing_support
