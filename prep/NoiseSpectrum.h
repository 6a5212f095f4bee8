// The noise profile of a take that the spectral noise reduction subtracts,
// learned from the noise-only pauses when they are steady and plentiful, else
// estimated from the quietest moments of the whole take.
#pragma once

#include "engine/io/AudioBuffer.h"

#include <cstdint>
#include <vector>

namespace sk {
class WorkPool;
}

namespace sk::prep {

struct NoiseSpectrum {
    std::int32_t fftSize = 2048;  // frame length, a power of two 256..32768
    std::vector<double> power;    // fftSize/2 + 1 bins, unscaled squared DFT magnitudes of windowed frames
    bool measured = false;        // learned from noise-only frames
    std::int32_t frames = 0;      // frames that went into the profile

    // Narrow peaks (whine, buzz, fan tones) standing out of a measured profile:
    // returns the number of peak groups, fills cutDb with a cut per bin and, when
    // given, strongestHz with the frequency of the strongest group.
    std::int32_t findSteadyTones(double sampleRate, std::vector<float>& cutDb, float* strongestHz) const;
};

// Per-bin order statistics are taken over slices of bins whose value lists fit
// this many doubles, so a long high-rate take never holds every list at once.
inline constexpr std::size_t kNoiseStatisticsBudget = std::size_t{1} << 23;

// noiseBlocks may be empty (then the whole-take estimate is used). With a pool the
// frames and then the bins are shared among its threads, to the same profile.
void measureNoiseSpectrum(const AudioBuffer& buffer, const std::vector<std::uint8_t>& noiseBlocks,
                          std::int32_t blockLength, NoiseSpectrum& out,
                          std::size_t statisticsBudget = kNoiseStatisticsBudget, WorkPool* pool = nullptr);

} // namespace sk::prep
