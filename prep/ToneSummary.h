// The tone of a voice for the tone stages: its tone curve normalised to its own
// 630-2500 Hz region, its pitch landmarks and the low-mid band where mud builds up
// for this voice, with how far that band stands above the reference tone curve.
#pragma once

#include "dsp/TakeAnalysis.h"
#include "prep/FrameMap.h"

#include <array>
#include <cstdint>
#include <vector>

namespace sk {
class WorkPool;
}

namespace sk::prep {

// The reference tone curve of a voice on the ISO third-octave centres 100 Hz..20 kHz.
inline constexpr std::array<float, 24> kReferenceToneDb{
    7.0f, 7.0f, 7.0f, 7.0f, 7.0f, 7.0f, 8.0f, 8.0f, 7.0f, 3.5f, 0.0f, -0.5f,
    -1.0f, -4.5f, -5.0f, -7.0f, -8.5f, -12.5f, -16.5f, -19.5f, -21.5f, -24.0f, -28.0f, -32.0f,
};

struct ToneSummary {
    std::uint8_t valid = 0;
    std::vector<float> freqHz;     // the analysis' semitone grid
    std::vector<float> toneDb;     // tone per grid point, 0 dB around 630-2500 Hz
    float f0Hz = 150.0f;
    float lowestHz = 80.0f;
    float topHz = 12000.0f;
    float lowMidLoHz = 250.0f;
    float lowMidHiHz = 500.0f;
    std::uint8_t lowMidValid = 0;  // the band is at least 1.45 : 1 wide
    float lowMidExcessDb = 0.0f;   // mean of tone minus reference over the band
};

// Resets summary, fills it from the analysis (valid stays 0 when the analysis is not
// valid or has no grid point within 630-2500 Hz) and returns it.
ToneSummary& summariseTone(ToneSummary& summary, const TakeAnalysis& analysis);

// How much more the low mids of mono exceed the reference curve than its
// 630-2500 Hz region does, from the spectra of every fourth voiced frame; 0 when the
// summary has no valid low-mid band or there are fewer than 8 such frames.
float lowMidsDb(const std::vector<float>& mono, double sampleRate, const FrameMap& map, const ToneSummary& summary,
                WorkPool* pool = nullptr);

} // namespace sk::prep
