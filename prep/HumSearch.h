// Mains hum: a family of exact tones at 50 or 60 Hz and their multiples, looked
// for in the noise-only pauses, and the notches that cut it out again.
#pragma once

#include "engine/io/AudioBuffer.h"
#include "prep/HumNotch.h"
#include "prep/Progress.h"

#include <cstdint>
#include <vector>

namespace sk {
class WorkPool;
}

namespace sk::prep {

// An averaged power spectrum: bin spacing, and bins 0..N/2.
struct ToneSpectrum {
    double binHz = 1.0;
    std::int32_t bins = 0;
    std::vector<double> power;
};

// Fills notches (ascending) and returns 50, 60, or 0 when no hum was found.
float findHum(const std::vector<float>& signal, double sampleRate, const std::vector<std::uint8_t>& noiseBlocks,
              std::int32_t blockLength, std::vector<HumNotch>& notches);

// How far the tone near freqHz stands over its surroundings, in dB;
// measuredHz receives the interpolated peak frequency.
float toneProminenceDb(const ToneSpectrum& spectrum, double freqHz, double& measuredHz);

// Cuts the notches out of every plane, each at amount (0..1) of its depth, the
// filter started in the steady state of the tone it removes so nothing rings in.
// With progress, the notches left once the step should end are not cut.
void removeHumNotches(const std::vector<HumNotch>& notches, AudioBuffer& buffer, float amount,
                      WorkPool* pool = nullptr, const Progress* progress = nullptr);

} // namespace sk::prep
