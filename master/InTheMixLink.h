// This instance's link to the other engine instances in the process: every 2 s it
// measures how this instance's signal sits inside a linked peer's signal (delay by
// cross-correlation of the decimated feeds, level by K-weighted block powers) and
// publishes the result with a short history of levels.
#pragma once

#include "dsp/LoudnessMeter.h"
#include "master/Entry.h"
#include "master/PeerCorrelator.h"

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace sk {

namespace master {
class Registry;
}

struct InTheMixLink {
    struct Record {
        float levelDb = 0.0f;
        double firstPower = 0.0;
        double secondPower = 0.0;
    };

    static constexpr std::size_t kMaxHistory = 40;
    // Samples of a feed ring a window may reach back: the rest is the writer's margin.
    static constexpr std::int64_t kFeedReach = 159744;

    // Takes the other instances' entries under the registry's mutex and publishes
    // what this instance found; with the link byte off it republishes its last result
    // with a peer count of 0.
    void exchange(master::Registry& registry, master::Entry* own);

    // The level of this instance's window inside the peer's window, aligned by the
    // match's lag. Fewer than one whole block: ratio 1, not valid, the rest 0.
    void compareLoudness(const PeerMatch& match, double feedRate, float* levelDb, float* ratio, bool* valid,
                         double* firstPower, double* secondPower);

    // Copies the window samples of an entry's feed that end back samples before its
    // last one. False when the feed holds too little or the writer overwrote part of
    // the copy meanwhile.
    static bool readFeedWindow(master::Entry& entry, std::int64_t window, std::int64_t back, std::vector<float>& out);

    PeerCorrelator correlator;
    std::vector<float> ownWindow;
    std::vector<float> peerWindow;
    std::vector<float> ownFiltered;
    std::vector<float> peerFiltered;
    std::vector<float> ownWeighted;
    std::vector<float> peerWeighted;
    std::deque<Record> history;
    const master::Entry* lastPeer = nullptr;
    std::uint32_t generation = 0; // raised when the link is reset; a measurement across it is not recorded
    std::int64_t historyPosition = -1;
    std::int64_t historyTimeNs = 0;
    // Steady clock in ns; tests put a fake one in.
    std::function<std::int64_t()> clock;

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
    bool linked = false;
    std::uint8_t peerFlag = 0;
    bool mostlyOwn = false;
    std::uint8_t kept = 0;
    std::int32_t historyCount = 0;
    float levelDb = 0.0f;
    float spreadDb = 0.0f;
    float peak = 0.0f;
    PeerMatch chosenMatch; // the chosen peer's last match: its lag shows the measured delay
    float peerLevel = -70.0f;
    float ownLevel = -70.0f;
    std::array<std::uint8_t, 3> peerBytes{};
    float peerTargetLoudness = -14.0f;
    std::array<float, 12> peerPublished{};
    std::int64_t peerCount = 0;
};

} // namespace sk
