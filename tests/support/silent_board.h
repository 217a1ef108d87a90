// A board that takes every connection and never says a word, as one whose
// program hangs: a loopback listener whose connections are only watched
// for their end. No thread of its own: each call looks at what came.
#pragma once

#include <cstdint>
#include <vector>

#include "secure/io.h"

namespace testing_support {

class SilentBoard {
 public:
  SilentBoard();
  SilentBoard(const SilentBoard&) = delete;
  SilentBoard& operator=(const SilentBoard&) = delete;

  secure::SocketAddress address() const { return address_; }
  // Connections taken so far (what they sent is read and dropped).
  int taken();
  // Whether every connection taken so far has been ended by the other side.
  bool all_ended();

 private:
  void take_waiting();

  secure::Socket listener_;
  secure::SocketAddress address_;
  struct Connection {
    secure::Socket socket;
    bool ended = false;
  };
  std::vector<Connection> connections_;
};

}  // namespace testing_support
