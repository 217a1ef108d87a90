// A monitor that never stands still, mirrored in real time, for benches.
#pragma once

#include <cstdint>
#include <memory>

#include "baglanti/link.h"
#include "ekran/mirroring.h"
#include "support/served_codec.h"

namespace testing_support {

// Mirrors over `link` a screen of the given size on which a band moves down
// a ramp every 15 ms, encoded by the served OpenH264.
MirroringHandle mirror_moving_screen(const std::shared_ptr<baglanti::BoardLink>& link, const ServedCodec& codec,
                                     std::uint32_t width, std::uint32_t height);

}  // namespace testing_support
