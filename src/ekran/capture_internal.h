// What the tests need of the capture's inside.
#pragma once

#include <memory>
#include <vector>

#include "ekran/capture.h"
#include "platform/capture.h"

inline constexpr const char* CAPTURE_TARGET = "zerlavo_vedovizi::ekran::capture";

// The system's monitors in the order and with the names the user sees.
std::vector<MonitorInfo> order_monitors(const std::vector<platform::DisplayOutput>& outputs);

// The latest picture as BGRA without row gaps (a copy); empty before any.
std::vector<std::uint8_t> current_picture(const DesktopCapture& capture);

// A capture over a duplication that is already open, with the monitor's
// graphics card when there is one.
DesktopCapture capture_from(std::unique_ptr<platform::ScreenDuplication> duplication,
                            std::shared_ptr<platform::VideoDevice> device = nullptr);
