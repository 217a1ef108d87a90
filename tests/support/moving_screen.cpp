/*
 * Feeds the mirroring worker a synthetic screen in place of a real monitor. The worker opens it
 * through a callback in its options, then asks for frames and reads images, and each image read is
 * drawn one step further than the last.
 */
#include "support/moving_screen.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/capture.h"

namespace testing_support {
namespace {

using namespace std::chrono_literals;

class MovingScreen final : public platform::ScreenDuplication {
 public:
  MovingScreen(std::uint32_t width, std::uint32_t height)
      : screen_width(width), screen_height(height), pixels_(std::size_t{width} * height * 4) {}
  std::uint32_t width() const override { return screen_width; }
  std::uint32_t height() const override { return screen_height; }
  std::expected<platform::DuplicationFrame, platform::DuplicationError> acquire_next_frame(
      std::chrono::milliseconds timeout) override {
    // Sets the pace: a frame comes after 15 ms, or sooner if the caller's timeout is shorter.
    std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(timeout, 15ms));
    platform::DuplicationFrame frame;
    frame.image_changed = true;
    // The pointer counts as changed in the first frame only.
    frame.pointer_changed = first_;
    first_ = false;
    return frame;
  }
  // Draws into the one buffer this object owns, so the returned image is valid until the next read
  // or the end of the object.
  std::expected<platform::ScreenImage, std::string> read_image() override {
    ++step_;
    for (std::uint32_t y = 0; y < screen_height; ++y)
      for (std::uint32_t x = 0; x < screen_width; ++x) {
        std::uint8_t* p = &pixels_[(std::size_t{y} * screen_width + x) * 4];
        // The 24-row band wraps round the screen. At height 720, step 100 puts it on rows 620 to
        // 643, since (620 + 100) % 720 is 0 and (643 + 100) % 720 is 23.
        bool band = (y + step_) % screen_height < 24;
        p[0] = static_cast<std::uint8_t>(band ? 250 : x * 255 / screen_width);
        p[1] = static_cast<std::uint8_t>(band ? 40 : y * 255 / screen_height);
        // Shifts by 3 with each step, so every pixel differs from the image before, outside the
        // band too.
        p[2] = static_cast<std::uint8_t>((x + step_ * 3) % 256);
        p[3] = 0;
      }
    return platform::ScreenImage{pixels_.data(), std::size_t{screen_width} * 4};
  }

 private:
  const std::uint32_t screen_width, screen_height;
  std::vector<std::uint8_t> pixels_;
  std::uint32_t step_ = 0;
  bool first_ = true;
};

}  // namespace

MirroringHandle mirror_moving_screen(const std::shared_ptr<baglanti::BoardLink>& link, const ServedCodec& codec,
                                     std::uint32_t width, std::uint32_t height) {
  MirroringOptions options;
  options.codec = codec.source();
  // The size is captured by value because the worker may open the screen after this function has
  // returned.
  options.open_screen = [width, height](const MonitorInfo&)
      -> std::expected<std::unique_ptr<platform::ScreenDuplication>, platform::DuplicationError> {
    return std::make_unique<MovingScreen>(width, height);
  };
  MonitorInfo monitor{"Ekran 1", 0, 0, static_cast<std::int32_t>(width), static_cast<std::int32_t>(height), 0, 0, true, {}};
  return start_mirroring_worker(link, monitor, std::make_shared<SharedScreenRect>(), {}, std::move(options));
}

}  // namespace testing_support
