// The SUITE effects rack: the vocal chain's insert. It runs a gate, up to seventeen
// modules in the order that the order rows set, In The Mix, a room send and a
// limiter, each fading in and out on its own ramp, spread over the host's slots (see
// ChainInsert). No slot takes a lock or allocates: every buffer is sized in prepare,
// and the per-block buffers hold 256 frames, the most a slot takes.
#pragma once

#include "chain/ChainInsert.h"
#include "dsp/TruePeakLimiter.h"
#include "suite/Balance.h"
#include "suite/Bottom.h"
#include "suite/Chorus.h"
#include "suite/Comp.h"
#include "suite/DeEss.h"
#include "suite/Doubler.h"
#include "suite/F0Histogram.h"
#include "suite/F0Tracker.h"
#include "suite/Gate.h"
#include "suite/Hiss.h"
#include "suite/InTheMix.h"
#include "suite/InputMeter.h"
#include "suite/Leveler.h"
#include "suite/Mic.h"
#include "suite/ModuleId.h"
#include "suite/Multiband.h"
#include "suite/ParamValues.h"
#include "suite/Room.h"
#include "suite/Saturate.h"
#include "suite/Smoother.h"
#include "suite/Softener.h"
#include "suite/Tune.h"
#include "suite/VocalFx.h"
#include "suite/Widener.h"

#include <cstdint>

namespace sk::suite {

// A reference side chain for In The Mix. The rack only advances position.
struct ReferenceFeed {
    const float* left = nullptr;
    const float* right = nullptr;
    std::int32_t length = 0;   // samples available
    std::int32_t position = 0; // next sample to hand out
};

class Rack final : public ChainInsert {
public:
    static constexpr int kMaxFrames = 256;

    Rack() = default;
    Rack(const Rack&) = delete;
    Rack& operator=(const Rack&) = delete;

    // chainLatency: the host's latency between its analyse and process calls (the
    // Gate's and the Hiss's look-ahead); limiterLookahead: that of the host's own final
    // limiter, which the rack limiter matches. Re-applies the last parameters, if any.
    void prepare(double rate, int chainLatency, int limiterLookahead);

    // Applies one complete set of values; returns anyModuleOn. Must not overlap a slot.
    bool setParameters(const ParamValues& v);
    // The order from the order rows; false, with the whole default order written, when
    // any row is not a module id (0, 11, outside 1-18, NaN) or repeats an earlier one.
    static bool readOrder(const ParamValues& v, ModuleOrder& out) noexcept;
    // The level change (dB) that the Mic causes at the Comp's key.
    static float micShiftDb(const ParamValues& v, const InputMeter& meter, double rate, float cutHz) noexcept;
    // The Mic's magnitude response (dB) at hz; cutHz is its automatic cut in use.
    static double micResponseDb(const ParamValues& v, double rate, double hz, float cutHz) noexcept;

    void runModule(ModuleId id, StereoBuffer& buffer, unsigned frames) noexcept;

    bool isActive() const override;
    void analyse(const float* left, const float* right, int frames) override;
    void observe(const float* left, const float* right, int frames) override;
    void setWetAmount(float amount) override;
    int latency() const override;
    void process(StereoBuffer& buffer, unsigned frames) override;
    void processAfterRoom(StereoBuffer& buffer, int frames) override;
    bool processFinal(StereoBuffer& buffer, int frames, BrickwallLimiter& hostLimiter) override;
    void reset() override;

    double sampleRate = 48000.0;
    ParamValues params{};
    bool applied = false;
    bool anyModuleOn = false;
    bool roomActive = false;
    bool tuneOn = false;
    bool saturateOn = false;
    ModuleOrder order = kDefaultOrder;
    float wetAmount = 1.0f;
    float sendGain = 1.0f;
    std::int32_t analyseCounter = 0;
    InputMeter inputMeter;
    Gate gate;
    Hiss hiss;
    Mic mic;
    Comp comp;
    Smoother smoother;
    Softener softener;
    Doubler doubler;
    Chorus chorus;
    Widener widener;
    Room room;
    VocalFx vocalFx;
    TruePeakLimiter limiter;
    Tune tune;
    Multiband multiband;
    DeEss deEss;
    Leveler leveler;
    Saturate saturate;
    Balance balance;
    Bottom bottom;
    F0Tracker f0Tracker;
    F0Histogram f0Histogram;
    InTheMix inTheMix;
    std::int32_t roleBeat = 0;
    ReferenceFeed referenceFeed;
    float sendLeft[kMaxFrames] = {};
    float sendRight[kMaxFrames] = {};

    // What the last prepare was given.
    int chainLatency = 0;
    int limiterLookahead = 0;

private:
    void trackFundamental(const float* left, const float* right, int frames) noexcept;
    void updateMicShift(float cutHz) noexcept;
    void takeReference(int frames, const float*& left, const float*& right) noexcept;
    void runOrder(int from, int to, StereoBuffer& buffer, int frames) noexcept;
    int roomMarker() const noexcept;
    int delayBeforeHiss() const noexcept;
};

} // namespace sk::suite
