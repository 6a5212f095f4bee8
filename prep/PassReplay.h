// What the voice stages of the last complete preparation pass did, kept with the
// clean-up cache so that a later pass applies it again instead of measuring anew.
// Each part is kept under an explicit key: the values a later pass must match for
// that part to be taken as it is. Like the rest of the clean-up cache it is valid
// only while the take's working buffer changes through the pass alone; whoever
// changes that buffer forgets it.
#pragma once

#include "dsp/BiquadDesigner.h"
#include "engine/io/AudioBuffer.h"
#include "prep/LevelMeasures.h"
#include "prep/PreparationPass.h"
#include "prep/Report.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sk::prep {

// One correction the voice stages of a pass applied to the whole take: a gain curve,
// a dynamic filter with its curve, or a chain of fixed filters.
struct KeptStep {
    enum Kind : std::uint8_t { Gain, Dynamic, Filters };
    Kind kind = Gain;
    std::vector<float> curveDb;       // dB per control block
    int type = 0;                     // the dynamic filter's arguments
    double frequencyHz = 0.0;
    double q = 0.0;
    int sections = 0;
    std::vector<BiquadCoeffs> filters;
};

// The amounts the voice stages read.
struct StageAmounts {
    float cleanUp = 0.0f, level = 0.0f, deEss = 0.0f, deMud = 0.0f, deBreath = 0.0f;
    bool operator==(const StageAmounts&) const = default;
};

struct PassReplay {
    // A take whose kMaxCurves curves could hold more than kMaxValues values is not
    // kept at all.
    static constexpr std::size_t kMaxValues = std::size_t{16} << 20;
    static constexpr std::size_t kMaxCurves = 8;   // at most, one per stage that applies one

    // The whole run, keyed by its stage amounts (the loudness target is not one of
    // them): its corrections in order, the report and the ride view they left, and
    // the loudness stage's memo of the buffer they leave.
    bool kept = false;
    StageAmounts amounts;                     // the key
    std::vector<KeptStep> steps;
    Report report;
    std::vector<float> rideView;
    LoudnessMemo loudness;

    // The tone stage reads only the de-mud amount and the take it is handed: a run
    // whose earlier stages left the take as the kept run's did (the same first
    // `stepsBefore` corrections and the same click and pop counts) with the same
    // de-mud amount takes the kept tone corrections, steps[stepsBefore, stepsEnd),
    // and the report they left.
    struct ToneKey {
        float deMud = 0.0f;
        std::size_t stepsBefore = 0;
        std::int32_t clickCount = 0;
        std::int32_t popCount = 0;
    };
    struct Tone {
        ToneKey key;
        std::size_t stepsEnd = 0;
        Report report;
    };
    Tone tone;

    // The pop stage's band levels and level reference read the take only as the
    // stages before it (the clicks, which follow the clean-up alone) leave it: kept
    // from the last complete run that measured them, they are taken as they are by a
    // run whose first `stepsBefore` corrections and click count are the same.
    struct PopKey {
        std::size_t stepsBefore = 0;
        std::int32_t clickCount = 0;
    };
    struct PopBands {
        bool kept = false;
        PopKey key;
        std::vector<float> low, mid, reference;
        LevelMeasures levels;
    };
    PopBands pop;
    // The take as the kept run's tone stage left it, with the level measures and
    // reference the next stage reads and whether it must measure them again. The
    // clicks, pops and tone read only the clean-up cache, the clean-up and de-mud
    // amounts and the Level amount up to 1, so a run with those three the same starts
    // after the tone stage from this copy instead of making the three stages again.
    // Kept only for one-channel takes (whose plane is its own mono mix) short enough
    // for the copy to stand beside the pass's buffers.
    struct AfterToneKey {
        float cleanUp = 0.0f;
        float levelUpToOne = 0.0f;
        float deMud = 0.0f;
        bool operator==(const AfterToneKey&) const = default;
    };
    struct AfterTone {
        bool kept = false;
        AfterToneKey key;
        AudioBuffer buffer;
        std::vector<float> reference;
        LevelMeasures levels;
        bool monoChanged = true;
    };
    AfterTone afterTone;

    // Whether a run with these amounts may apply the kept run as a whole.
    bool replays(const StageAmounts& stageAmounts) const noexcept { return kept && amounts == stageAmounts; }
    // Whether a run with this de-mud amount may look at the kept tone corrections.
    bool toneMayMatch(float deMud) const noexcept { return kept && tone.key.deMud == deMud; }
    // Whether a run may look at the kept pop measures.
    bool popMayMatch() const noexcept { return kept && pop.kept; }
    // Whether a run with this key may start from the kept take after the tone stage.
    bool startsAfterTone(const AfterToneKey& key) const noexcept { return kept && afterTone.kept && afterTone.key == key; }

    // Drops every part, with its storage.
    void forget();
};

} // namespace sk::prep
