// Listening to the keys an X server plays: a small window of the test's own
// that holds the keyboard grab. Xlib stays out of this header.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <vector>

namespace testing_support {

class KeyboardGrab {
 public:
  // Grabs the keyboard of the display in DISPLAY.
  static std::expected<std::unique_ptr<KeyboardGrab>, std::string> start();
  ~KeyboardGrab();
  KeyboardGrab(const KeyboardGrab&) = delete;
  KeyboardGrab& operator=(const KeyboardGrab&) = delete;

  // Key events in the order the server gave them, each "+" (press) or "-"
  // (release) and the key's symbol name ("+Super_L", "-d"); waits until at
  // least `count` have come or `limit` has passed.
  std::vector<std::string> events(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(30));

 private:
  KeyboardGrab() = default;
  struct Connection;
  std::unique_ptr<Connection> connection_;
  std::vector<std::string> seen_;
};

}  // namespace testing_support
