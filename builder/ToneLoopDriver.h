// The passes of the builder's tone loop: a first build, then rebuilds that add the tone
// misses to the builder's curve offsets while they help, up to a pass limit. The build
// and the measure are handed in, so the pass rules stand apart from the builder.
#pragma once

#include "builder/ChainIntent.h"
#include "builder/RenderedTake.h"
#include "builder/ToneCurveMiss.h"
#include "engine/records/ChainSettings.h"

#include <functional>

namespace sk {

class ToneLoopDriver {
public:
    // Fills settings for the curve offsets (24 dB values, or none) and the carried level
    // (dB) and hands back the render; false when the build was stopped.
    using Build = std::function<bool(ChainSettings& settings, const float* curveOffsets, float carriedLevel,
                                     RenderedTake& rendered)>;
    // The tone loop on a render: may add notches to settings, fills the misses and
    // returns the weighted miss in dB (0 within the dead band).
    using Measure = std::function<float(const RenderedTake& rendered, ChainSettings& settings, ToneCurveMiss& miss,
                                        const float* intentOffsets)>;
    using Stop = std::function<bool()>;

    Build build;
    Measure measure;
    Stop stop; // may be empty

    static constexpr int kDefaultPasses = 3;
    static constexpr float kCorrectionLimit = 9.0f;
    // A pass this much worse than the kept one still counts as no worse.
    static constexpr float kWorseTolerance = 0.05f;

    // The curve offsets an intent asks for; false (out untouched) when every intent
    // value is within 0.005 of 0.
    static bool intentOffsets(const ChainIntent* intent, float out[24]) noexcept;

    // Builds and rebuilds into out (floats 470 and 471 set) and hands back the kept
    // render. passLimit below 1 means the default. False when stopped: out and kept are
    // then left as they were.
    bool run(ChainSettings& out, RenderedTake& kept, int passLimit, const ChainIntent* intent) const;

private:
    bool stopped() const { return stop && stop(); }
};

} // namespace sk
