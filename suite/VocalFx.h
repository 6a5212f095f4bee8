// Vocal FX: seven beat-synced effects (stutter, tape stop, auto high-pass and
// low-pass, auto pan, auto fade, pitch bend) switched by 16-step lanes on the module's
// own 120 BPM clock. A control tick every 16 frames turns the clock, the lanes and the
// rows into targets; the per-frame chain only follows them. The module replaces the
// signal (its ramp is the only blend with the dry input) and adds no latency.
#pragma once

#include "dsp/ProcessingUnit.h"
#include "dsp/StereoBuffer.h"
#include "suite/ParamValues.h"
#include "suite/Ramp.h"
#include "suite/Svf.h"
#include "suite/TwoTapShifter.h"

#include <cstdint>
#include <vector>

namespace sk::suite {

// The effects in lane order; bit i of the active-effects readout is effect i.
enum class VfxEffect : int {
    Stutter = 0,
    TapeStop = 1,
    AutoHighPass = 2,
    AutoLowPass = 3,
    AutoPan = 4,
    AutoFade = 5,
    PitchBend = 6,
};
inline constexpr int kVfxEffectCount = 7;

// One effect's lane at the current tick.
struct LaneState {
    bool active = false;
    bool stepped = false;      // a non-zero step mask
    float runPosition = 0.0f;  // 0..1 through the current run of set steps
    std::int64_t runId = 0;    // lane index x 16 + the run's first step
};

struct VocalFx {
    static constexpr double kRampSeconds = 0.020;
    static constexpr int kTickFrames = 16;
    // Its rows run from vfx_on to the end of the table.
    static constexpr int kRowCount = static_cast<int>(kParamSpecCount) - row::kVfxOn;
    // Salts of the random shapes.
    static constexpr std::uint32_t kHighPassSalt = 72;
    static constexpr std::uint32_t kLowPassSalt = 76;
    static constexpr std::uint32_t kPanSalt = 80;

    // Readouts for a display, written by the control tick.
    float bendReadout = 0.0f; // semitones
    std::int32_t currentStep = 0;
    std::int32_t activeMask = 0;
    float panReadout = 0.0f;
    float fadeReadout = 1.0f;
    float highPassHz = 20.0f;
    float lowPassHz = 20000.0f;
    float tapeSpeedReadout = 1.0f;

    double rate = 48000.0;
    Ramp ramp;
    // Rows vfx_on onwards as the rack last applied them, kept at their own row numbers so that
    // the row reader reads them as it reads the rack's; the other rows stay 0.
    ParamValues rows{};

    // The beat clock: never synchronised to anything, never reset by prepare or reset.
    double position = 0.0; // beats since the first processed frame
    double barStart = 0.0; // beats
    double tempo = 120.0;
    std::int32_t tickCounter = 0; // 0..15
    std::int32_t numerator = 4;
    std::int32_t denominator = 4;

    LaneState lanes[kVfxEffectCount];

    // Stutter.
    std::vector<float> sliceLeft, sliceRight;
    std::int32_t sliceBufferLength = 0;
    std::int32_t sliceLength = 1;
    std::int32_t gateLength = 8;
    std::int32_t fadeLength = 2;
    std::int64_t repeatIndex = 0;
    std::int64_t sliceCounter = 0;
    bool stutterActive = false;
    float stutterBlend = 0.0f;
    float repeatGain = 1.0f;
    float decayDb = 0.0f;
    float stutterMix = 1.0f;
    float stutterBlendCoefficient = 0.0f;

    // History of the signal after the stutter, for the tape.
    std::vector<float> historyLeft, historyRight;
    std::uint32_t historyMask = 0;
    std::int64_t writeCounter = 16;
    std::int64_t historyStart = 0;

    // Tape: 0 idle, 1 stopping, 2 starting, 3 returning.
    std::int32_t tapeState = 0;
    std::int64_t tapeCounter = 0;
    std::int64_t stopLength = 64;
    std::int64_t startLength = 64;
    float curvePower = 1.0f;
    float tapeBlend = 0.0f;
    float tapeBlendTarget = 0.0f;
    float tapeBlendStep = 0.0f;
    float speed = 1.0f;
    double readPosition = 0.0;
    bool tapeWasActive = false;

    // Auto high-pass and low-pass: cutoffs in log2 Hz, blends and per-tick glides.
    Svf highPass, lowPass;
    float highPassCutoff = 4.321928f;
    float lowPassCutoff = 14.287712f;
    float highPassBlend = 0.0f;
    float lowPassBlend = 0.0f;
    float cutoffGlide = 0.0f;
    float blendGlide = 0.0f;

    // Pan: held in double so that a held target is reached, not stalled a rounding step
    // short of it; the gains are recomputed only when the pan moves.
    double panTarget = 0.0;
    double panCurrent = 0.0;
    double panCoefficient = 0.0;
    double panGainsFor = 0.0;
    float panLeftGain = 1.0f;
    float panRightGain = 1.0f;
    float fadeTarget = 1.0f;
    float fadeCurrent = 1.0f;
    float fadeCoefficient = 0.0f;

    // Level follower for the "Envelope" shape.
    float levelRise = 0.0f;
    float levelFall = 0.0f;
    float level = 0.0f;
    float levelCopy = 0.0f;
    float levelDb = -120.0f;

    // Pitch bend: one shifter per channel, both moved by the same phase step.
    TwoTapShifter bendLeft, bendRight;
    float bendBlend = 0.0f;
    float bendTargetSemitones = 0.0f;
    float bendSemitones = 0.0f;
    float bendBlendTarget = 0.0f;
    float bendBlendCoefficient = 0.0f;
    float semitoneGlide = 0.0f;
    bool bendActive = false;
    bool bendWasActive = false;
    std::int64_t bendCounter = 0;
    std::int64_t bendRunId = -1;

    // Sizes every buffer for the rate and starts from the given rows (the table's
    // defaults), disabled. The clock keeps running.
    void prepare(double sampleRate, const ParamValues& defaults);
    // The rack's apply: ramp target, the row copy, and a reset when the module starts
    // from rest.
    void apply(const ParamValues& values, bool enabled) noexcept;
    void process(const StereoBuffer& buffer, int frames) noexcept;
    // Clears every effect's state; the clock keeps running.
    void reset() noexcept;
    // The control tick: clock, lanes, and the targets of every effect.
    void updateLanes(int frames) noexcept;

    // The random shapes' integer hash of a cycle number (32-bit, wrapping), 24 bits.
    static std::uint32_t hashBits(std::int64_t cycle, std::uint32_t salt) noexcept;
    // The hash as 0..1 (filters) and as -1..1 (pan).
    static float randomUnit(std::int64_t cycle, std::uint32_t salt) noexcept;
    static float randomSigned(std::int64_t cycle, std::uint32_t salt) noexcept;

private:
    struct Clock;
    void evaluateLanes(const Clock& clock) noexcept;
    void tickStutter() noexcept;
    void tickTape(double beatSamples, double barBeats) noexcept;
    void tickBend(const Clock& clock, double beatSamples, int frames) noexcept;
    void tickFilter(const Clock& clock, bool lowPassLane, float envelope) noexcept;
    void tickPan(const Clock& clock, double p) noexcept;
    void tickFade(const Clock& clock) noexcept;
    // Coefficients and the cutoff readout for the filter's current cutoff.
    void designFilter(bool lowPassLane) noexcept;
    float readHistory(const std::vector<float>& ring, double at) const noexcept;
    // One sample through each effect, in the module's order; each leaves the sample
    // as it is while its effect is idle.
    void stutterSample(float& sl, float& sr) noexcept;
    void tapeSample(float& sl, float& sr) noexcept;
    void bendSample(float& sl, float& sr) noexcept;
    void filterSample(float& sl, float& sr) noexcept;
    void panAndFadeSample(float& sl, float& sr) noexcept;
    float value(int r) const noexcept { return valueOf(rows, r); }
};

static_assert(ProcessingUnit<VocalFx>);

} // namespace sk::suite
