// This instance's link to the other engine instances. The exchange arrives with
// mastering; this holds the fields the engine core sets for the rate.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "master/Entry.h"

namespace sk {

struct InTheMixLink {
    std::int64_t keepAliveMs = 0;
    std::int64_t lastExchangeNs = 0;
    double rate = 48000.0;
    std::int32_t blockLength = 4800;
    float targetLoudness = -14.0f;
    std::array<float, 4> levelsDb{-70.0f, -70.0f, -70.0f, -70.0f};
    std::shared_ptr<master::Entry> registryEntry;
};

} // namespace sk
