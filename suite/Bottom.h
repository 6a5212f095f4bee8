// Bottom: low-end control of a voice. A low cut, a boom and a body boost, four
// dynamic mud cuts, a dynamic low shelf and a harmonic warmth, mixed with the input.
// Its frequencies can follow the voice's tracked fundamental; a side chain learns the
// voice's usual low-end balance and withdraws the boosts, cuts the mud and lowers the
// shelf only where the voice goes beyond it, and only while a voice is present.
#pragma once

#include "dsp/BiquadDesigner.h"
#include "dsp/ProcessingUnit.h"
#include "dsp/StereoBuffer.h"
#include "suite/ParamValues.h"
#include "suite/Ramp.h"
#include "suite/Svf.h"

#include <cstdint>

namespace sk::suite {

// A state-variable filter whose coefficients glide linearly to a new design over the
// next kGlideSamples samples. Output x + m1 band + m2 low.
struct RampedSvf {
    static constexpr int kGlideSamples = 16;
    struct Design {
        float g = 0.0f;
        float k = 1.0f;
        float m1 = 0.0f;
        float m2 = 0.0f;
    };
    Design current;
    Design increment;
    Design target;
    int remaining = 0;
    float a1 = 1.0f;
    float a2 = 0.0f;
    float a3 = 0.0f;
    float ic1[2] = {0.0f, 0.0f};
    float ic2[2] = {0.0f, 0.0f};

    // tanValue = tan(pi f / rate); gainA = 10^(dB / 40).
    static Design bell(float tanValue, float inverseQ, float gainA) noexcept;
    static Design lowShelf(float tanValue, float inverseQ, float gainA) noexcept;

    // The last target becomes the current design and the new one is reached over the
    // glide.
    void glideTo(const Design& next) noexcept;
    void jumpToTarget() noexcept;
    void advance() noexcept;
    float step(float x, int channel) noexcept;
    void clearState() noexcept;
    void updateGains() noexcept;
};

// The voice band's noise floor: minima of quiet, steady runs of 25 ms blocks, kept over
// quarter seconds and seconds. Runs every 16 samples.
struct FloorTracker {
    static constexpr float kEmptyMin = 1000.0f;
    static constexpr float kEmptyMax = -1000.0f;

    std::int32_t blockUpdates = 75;
    std::int32_t quarterUpdates = 750;
    std::int32_t secondUpdates = 3000;
    std::int32_t holdOffUpdates = 180;
    std::int32_t longRun = 80;

    float ringA[12] = {};
    float ringB[8] = {};
    float ringC[8] = {};
    float history[7] = {};
    float cleanHistory[7] = {};
    float secondMin = kEmptyMin;
    float quarterCleanMin = kEmptyMin;
    float quarterMax = kEmptyMax;
    std::int32_t indexA = 0;
    std::int32_t indexBC = 0;
    std::int32_t quarterCounter = 0;
    std::int32_t quarterRingCounter = 0;
    std::int32_t secondCounter = 0;
    double blockSum = 0.0;
    std::int32_t blockCount = 0;
    bool skip = true;
    std::int32_t runLength = 0;
    float runMin = kEmptyMin;
    float runMax = kEmptyMax;
    std::int32_t holdOff = 0;
    bool floorDropped = false;

    void setRate(double rate) noexcept;
    void clear() noexcept;
    void update(float meanSquare, bool silent, float peakHoldDb) noexcept;
    float longMinimum() const noexcept;
};

// One learned low-end balance: histograms of the band excesses in half-dB bins.
struct BottomProfile {
    static constexpr int kBins = 140;
    static constexpr int kHistograms = 6; // boom, body, mud 1-4
    float bins[kHistograms][kBins] = {};
    float totals[kHistograms] = {};
    double seconds = 0.0;
    float decay = 0.0f;
    float boomLog = 0.0f;
    float mudLog = 0.0f;
    bool learned = false;

    static int binOf(float value) noexcept;
    void add(float boomExcess, float bodyExcess, const float mudExcess[4], float dt, float boomLogNow,
             float mudLogNow, float memorySeconds) noexcept;
    // Value below which q of the weight lies; 0 for an empty histogram.
    float percentile(int histogram, float q) const noexcept;
};

struct Bottom {
    static constexpr double kRampSeconds = 0.015;
    static constexpr int kUpdateSamples = 16;
    static constexpr int kRowCount = row::kBotMix - row::kBotOn + 1;
    static constexpr float kMemorySeconds = 30.0f;

    double rate = 48000.0;
    Ramp ramp;

    // Settings. Written by the rack from the bot_ rows while Suite On is off.
    float rows[kRowCount] = {};
    bool rowsCopied = false;
    bool autoMode = true;
    float cutHz = 70.0f;
    float boomHz = 120.0f;
    float mudHz = 350.0f;
    float boomTargetDb = 4.0f;
    float bodyTargetDb = 3.0f;
    float mudTargetDb = 6.0f;
    float even = 0.5f;
    float warmthTarget = 0.3f * 0.0276f;
    float mixTarget = 1.0f;
    float trackedF0 = 0.0f; // Hz; 0 = none yet

    // Per-rate coefficients.
    float updateSeconds = 16.0f / 48000.0f;
    float bandCoef = 0.0f;
    float warmthRelease = 0.0f;
    float dcCoef = 0.0f;
    float mixCoef = 0.0f;
    float midSideCoef = 0.0f;
    float engagementStep = 0.0f;
    float glideCoef = 0.0f;
    float mudCurrentCoef = 0.0f;
    float mudAttack = 0.0f;
    float mudRelease = 0.0f;
    float evenCut = 0.0f;
    float evenRelease = 0.0f;
    float withdrawRise = 0.0f;
    float withdrawFall = 0.0f;
    float gateOpen = 0.0f;
    float gateClose = 0.0f;

    // Smoothed values.
    float mixCurrent = 1.0f;
    float warmthCurrent = 0.0f;
    float mudCurrent = 6.0f;
    float logCut = 0.0f, logCutTarget = 0.0f;
    float logBoom = 0.0f, logBoomTarget = 0.0f;
    float logMud = 0.0f, logMudTarget = 0.0f;
    float boomCurrent = 4.0f;
    float bodyCurrent = 3.0f;
    float engagement = 0.0f, engagementTarget = 0.0f;

    // Audio filters.
    BiquadCoeffs cut;
    double cutS1[2] = {0.0, 0.0};
    double cutS2[2] = {0.0, 0.0};
    enum { kBoomBell, kBodyBell, kMud1, kMud2, kMud3, kMud4, kEvenShelf, kRamped };
    RampedSvf ramped[kRamped];
    float rampedTan[kRamped] = {};

    // Decisions.
    bool warmthActive = false;
    float boomGain = 0.0f;
    float bodyGain = 0.0f;
    float boomWithdrawal = 0.0f;
    float bodyWithdrawal = 0.0f;
    float gate = 0.0f;
    float mudReduction[4] = {};
    float mudCut[4] = {};
    float evenGain = 0.0f;
    float overlap[7] = {};

    // Warmth.
    Svf warmIn;
    Svf warmHigh;
    Svf warmOut;
    float dc[2] = {0.0f, 0.0f};
    float envelope = 0.0f;

    // Side chain.
    enum { kVoiceHigh, kVoiceLow, kBoom1, kBoom2, kBoom3, kBoom4, kBodyBand, kMudBand1, kDetectors = kMudBand1 + 4 };
    Svf detector[kDetectors];
    enum { kVoiceMs, kBoomMs, kBodyMs, kMudMs1, kMeanSquares = kMudMs1 + 4 };
    float meanSquare[kMeanSquares] = {};
    float midMs = 0.0f;
    float sideMs = 0.0f;
    std::uint8_t keySide = 0;
    std::int32_t silenceCount = 0;

    FloorTracker floorTracker;
    std::int32_t updateCounter = 0;
    std::int32_t referenceCounter = 0;
    double voicedSeconds = 0.0;
    double secondsSinceSilence = 0.0;
    float peakHold = -200.0f;
    float fastHold = -200.0f;
    float floorDb = 1000.0f;
    bool voice = false;
    bool floorValid = false;

    BottomProfile slots[2];
    std::int32_t currentSlot = 0;
    std::int32_t appliedSlot = 0;
    float boomP80 = 0.0f, boomP95 = 0.0f;
    float bodyP80 = 0.0f, bodyP95 = 0.0f;
    float mudP90[4] = {};

    // Starts from the rows copied last, or the given defaults, disabled. The learned
    // profiles are kept.
    void prepare(double sampleRate, const ParamValues& defaults) noexcept;
    void apply(const ParamValues& v, bool enabled) noexcept;
    void process(const StereoBuffer& buffer, int frames) noexcept;
    // The side chain on a block the module does not process (its update included).
    void observe(const float* left, const float* right, int frames) noexcept;
    void observeSample(float left, float right) noexcept;
    void updateDetectors() noexcept;
    void updateFrequencies() noexcept;
    void reset() noexcept;

    void updateFilters() noexcept;
    void updateDetectorFilters() noexcept;
    void updateReferences() noexcept;
    void updateTargets() noexcept;
    void resetDetectors() noexcept;

    float confidence() const noexcept;

private:
    void takeSettings(const float* r) noexcept;
    void jumpSmoothed() noexcept;
    void chooseSlot() noexcept;
    void sideChainSample(float left, float right) noexcept;
};

static_assert(ProcessingUnit<Bottom>);

} // namespace sk::suite
