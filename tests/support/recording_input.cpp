#include "support/recording_input.h"

#include <algorithm>

#include <fmt/format.h>

#include "dokunma_internal.h"
#include "support/eventually.h"

namespace testing_support {
namespace {

// A value that equals none of the four flags, such as a combination of them, is written in hex, so
// it stays visible in the line.
std::string flags_name(std::uint32_t flags) {
  switch (flags) {
    case dokunma::FLAGS_DOWN: return "down";
    case dokunma::FLAGS_MOVE: return "move";
    case dokunma::FLAGS_UP: return "up";
    case dokunma::FLAGS_CANCEL: return "cancel";
    default: return fmt::format("{:#x}", flags);
  }
}

struct RecordingTouch final : platform::TouchDevice {
  std::shared_ptr<InputRecording> out;
  TouchSupport support;
  int reports = 0;
  RecordingTouch(std::shared_ptr<InputRecording> r, TouchSupport s) : out(std::move(r)), support(s) {}
  std::expected<void, std::string> inject(std::span<const platform::TouchContact> contacts) override {
    std::string line;
    for (const auto& c : contacts)
      line += fmt::format("{}{} {} {},{}", line.empty() ? "" : " | ", c.id, flags_name(c.flags), c.x, c.y);
    bool fails = support == TouchSupport::never_made || (support == TouchSupport::breaks_later && reports > 0);
    ++reports;
    out->add(fails ? "refused " + line : line);
    if (fails) return std::unexpected(std::string("no such device"));
    return {};
  }
};

struct RecordingPointer final : platform::PointerDevice {
  std::shared_ptr<InputRecording> out;
  explicit RecordingPointer(std::shared_ptr<InputRecording> r) : out(std::move(r)) {}
  void move_to(std::int32_t x, std::int32_t y) override { out->add(fmt::format("cursor {},{}", x, y)); }
  void left_button(bool down) override { out->add(down ? "left down" : "left up"); }
};

}  // namespace

void InputRecording::add(std::string line) {
  std::lock_guard guard(lock_);
  lines_.push_back(std::move(line));
}

std::vector<std::string> InputRecording::lines() const {
  std::lock_guard guard(lock_);
  return lines_;
}

// Each try searches a fresh copy, so the lock is free between tries and other threads can go on
// adding. The whole line has to match.
bool InputRecording::saw(const std::string& line) const {
  return eventually([&] {
    auto all = lines();
    return std::find(all.begin(), all.end(), line) != all.end();
  });
}

dokunma::InputDevices recording_devices(std::shared_ptr<InputRecording> recording, TouchSupport touch) {
  dokunma::InputDevices devices;
  devices.open_touch = [recording, touch](std::uint32_t contacts)
      -> std::expected<std::unique_ptr<platform::TouchDevice>, std::string> {
    recording->add(fmt::format("open touch for {}", contacts));
    if (touch == TouchSupport::cannot_open) return std::unexpected(std::string("no touch here"));
    return std::make_unique<RecordingTouch>(recording, touch);
  };
  devices.open_pointer = [recording] { return std::make_unique<RecordingPointer>(recording); };
  return devices;
}

}  // namespace testing_support
