// An X server of the test's own (Xvfb) and a client connection to draw on it,
// move its pointer and change its monitors. Xlib stays out of this header.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace testing_support {

enum class XvfbFailure { not_installed, failed };
struct XvfbError {
  XvfbFailure kind;
  std::string text;
};

// Display numbers of the tests' servers are taken from here up, each by its
// lock file in /tmp, which servers in every network namespace respect.
inline constexpr int kFirstTestDisplay = 100, kLastTestDisplay = 599;
// Whether a server is free to try `display` (no lock file names a live server).
bool display_unlocked(int display);
// Whether the server `pid` holds the lock of `display` and answers there.
bool display_ready(int display, int pid);

class Xvfb {
 public:
  struct Options {
    int width = 1280, height = 720, depth = 24;
  };

  // Starts Xvfb on the first free display from :100 up (no TCP, no reset when
  // the last client leaves) and sets DISPLAY for this process while alive.
  static std::expected<std::unique_ptr<Xvfb>, XvfbError> start(Options options);
  static std::expected<std::unique_ptr<Xvfb>, XvfbError> start() { return start(Options{}); }
  // A desktop of 1600 x 900 with two monitors: "B" (640 x 480 at 800,0),
  // set up first so RandR lists it first, and the primary "A" (800 x 900 at
  // 0,0). The pointer is on A, away from B.
  static std::expected<std::unique_ptr<Xvfb>, XvfbError> start_with_two_monitors();
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  const std::string& display() const { return display_; }

  // Writes BGRA pixels (width * 4 bytes a row) onto the root window at (x, y)
  // and waits until the server has done it.
  void put_image(int x, int y, int width, int height, std::span<const std::uint8_t> bgra);
  // Moves the pointer through XTest and waits for the server.
  void move_pointer(int x, int y);
  struct PointerState {
    int x = 0, y = 0;  // on the root window
    bool left_button = false;
  };
  PointerState pointer();
  // Gives the root window a pointer: a filled rectangle of one colour.
  void set_solid_pointer(int width, int height, int hot_x, int hot_y, std::uint8_t r, std::uint8_t g,
                         std::uint8_t b);
  // Runs xrandr on this display; whether it succeeded (its error on stderr).
  bool xrandr(const std::vector<std::string>& arguments);
  // Gives the RandR monitor `name` a new rectangle, on the output named
  // `output` (empty: none): removed and set again under a grab of the
  // server, so that no client sees it missing in between (this server
  // refuses to change a monitor in place). Whether the server took it.
  bool replace_monitor(const std::string& name, int x, int y, int width, int height, const std::string& output = {});

 private:
  Xvfb() = default;
  struct Client;
  int pid_ = -1;
  std::string display_;
  std::string old_display_;
  bool had_display_ = false;
  std::unique_ptr<Client> client_;
};

}  // namespace testing_support
