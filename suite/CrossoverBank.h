// The Multiband's filter bank: Linkwitz-Riley 4th-order crossovers (two identical
// Butterworth sections per side) that split a stereo signal into 2 to 16 bands
// between a low and a high crossover, spaced geometrically. With compensation each
// lower band also passes the all-passes of the crossovers above it, so the bands sum
// to one all-pass response of the input: flat in magnitude, not the input itself.
#pragma once

#include "dsp/BiquadSection.h"

#include <cstdint>

namespace sk::suite {

// One section in transposed direct form II with its own state per channel.
struct CrossoverSection {
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    double s1[2] = {0.0, 0.0};
    double s2[2] = {0.0, 0.0};

    double run(double x, int c) noexcept
    {
        return BiquadSection::step<BiquadAddOrder::StateBeforeFeedback>(*this, s1[c], s2[c], x);
    }
    void setCoefficients(double nb0, double nb1, double nb2, double na1, double na2) noexcept
    {
        b0 = nb0;
        b1 = nb1;
        b2 = nb2;
        a1 = na1;
        a2 = na2;
    }
    void clear() noexcept { s1[0] = s1[1] = s2[0] = s2[1] = 0.0; }
};

struct CrossoverBank {
    static constexpr int kMaxBands = 16;
    static constexpr int kMaxCrossovers = kMaxBands - 1;

    struct Crossover {
        CrossoverSection lowPass[2];
        CrossoverSection highPass[2];
        // One copy per band below this crossover that must be phase-aligned to it.
        CrossoverSection allPass[kMaxBands];
    };

    double rate = 48000.0;
    std::int32_t bandCount = 4;
    float crossovers[kMaxCrossovers] = {};
    Crossover stages[kMaxCrossovers];

    // New coefficients for `bands` bands (held in 2..16) between low and high; the
    // filter states are kept, so a glide does not click.
    void design(int bands, float lowHz, float highHz) noexcept;
    // One stereo sample into bands[0 .. bandCount - 1][channel].
    void split(float left, float right, float bands[kMaxBands][2], bool compensate) noexcept;
    void clear() noexcept;
};

} // namespace sk::suite
