// This instance's link to the other engine instances in the process. The measuring
// side arrives with mastering; this holds the fields the engine core prepares for the
// rate and the 2 s exchange through the registry.
#pragma once

#include "dsp/LoudnessMeter.h"
#include "master/Entry.h"

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>

namespace sk {

namespace master {
class Registry;
}

struct InTheMixLink {
    // Takes the other instances' entries under the registry's mutex and publishes
    // what this instance found; with no linked peer it republishes its last result
    // with a peer count of 0.
    void exchange(master::Registry& registry, master::Entry* own);

    std::int64_t keepAliveMs = 0;
    std::int64_t lastExchangeNs = 0;
    double rate = 48000.0;
    std::int32_t blockLength = 4800;
    float targetLoudness = -14.0f;
    std::array<float, 4> levelsDb{-70.0f, -70.0f, -70.0f, -70.0f};
    // The two loudness meters' K-weighting stages: [meter][pre-filter shelf, RLB high-pass].
    std::array<std::array<LoudnessMeter::WeightingStage, 2>, 2> weighting;
    std::shared_ptr<master::Entry> registryEntry;

    // Published result, under the link's mutex.
    std::mutex mutex;
    std::int64_t peerCount = 0;
    std::uint32_t generation = 0;
};

} // namespace sk
