// Whether this run may encode on the graphics card: one verdict per process.
#pragma once

#include <atomic>
#include <expected>
#include <optional>
#include <string>

// Ok: the hardware encoder's name; error: why the graphics card is not used.
using GpuEncoderVerdict = std::expected<std::string, std::string>;

// The run's verdict, settled on the first call (exactly once per process);
// a caller that comes while it is being settled waits for it. A caller that
// passes `stop` stops waiting once it reads true and gets none; the verdict
// is still settled by the thread that began it.
std::optional<GpuEncoderVerdict> gpu_encoder_verdict(const std::atomic<bool>* stop = nullptr);
