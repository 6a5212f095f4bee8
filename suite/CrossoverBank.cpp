/*
 * Designs and runs the Multiband's crossover cascade. design turns the band count and corner range
 * into crossover frequencies and section coefficients. split peels one band per crossover off the
 * bottom of each channel and can phase-align the lower bands. clear zeroes the filter memories
 * while the coefficients stay.
 */
#include "suite/CrossoverBank.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace sk::suite {

void CrossoverBank::design(int bands, float lowHz, float highHz) noexcept
{
    const int n = std::clamp(bands, 2, kMaxBands);
    bandCount = n;
    // A corner that is not a number takes the bottom of its range.
    const double low = !(lowHz >= 40.0f) ? 40.0 : std::min(static_cast<double>(lowHz), 0.3 * rate);
    // Low ends in [40 Hz, 0.3 x rate]. High is at least 1.2 x low and at most 0.42 x rate, and the
    // 1.2 x low floor never goes past that.
    const double high = !(highHz >= 1.2 * low) ? 1.2 * low : std::min(static_cast<double>(highHz), 0.42 * rate);
    if (n == 2) {
        crossovers[0] = static_cast<float>(std::sqrt(low * high));
    } else {
        // Corners run from low to high inclusive; for example, 4 bands over 100 Hz to 10 kHz give
        // 100 Hz, 1 kHz and 10 kHz.
        for (int i = 0; i <= n - 2; ++i)
            crossovers[i] = static_cast<float>(low * std::pow(high / low, static_cast<double>(i) / (n - 2)));
    }
    for (int i = 0; i <= n - 2; ++i) {
        const double f = crossovers[i];
        const double corner = f < 5.0 ? 5.0 : std::min(f, 0.4995 * rate);
        const double w = 2.0 * std::numbers::pi * corner / rate;
        const double cw = std::cos(w);
        // This is sin(w) / (2Q) with Q = 0.7071; each side runs its section twice.
        const double alpha = std::sin(w) * 0.7071;
        const double u = 1.0 / (1.0 + alpha);
        const double a1 = -2.0 * cw * u;
        const double a2 = (1.0 - alpha) * u;
        const double lb = (1.0 - cw) * u;
        const double hb = (1.0 + cw) * u;
        Crossover& x = stages[i];
        for (int s = 0; s < 2; ++s) {
            x.lowPass[s].setCoefficients(0.5 * lb, lb, 0.5 * lb, a1, a2);
            x.highPass[s].setCoefficients(0.5 * hb, -hb, 0.5 * hb, a1, a2);
        }
        for (CrossoverSection& ap : x.allPass)
            ap.setCoefficients(a2, a1, 1.0, a1, a2);
    }
}

void CrossoverBank::split(float left, float right, float bands[kMaxBands][2], bool compensate) noexcept
{
    const int n = bandCount;
    const float in[2] = {left, right};
    for (int c = 0; c < 2; ++c) {
        float x = in[c];
        for (int i = 0; i < n - 1; ++i) {
            Crossover& s = stages[i];
            const auto l1 = static_cast<float>(s.lowPass[0].run(x, c));
            bands[i][c] = static_cast<float>(s.lowPass[1].run(l1, c));
            const auto h1 = static_cast<float>(s.highPass[0].run(x, c));
            x = static_cast<float>(s.highPass[1].run(h1, c));
        }
        bands[n - 1][c] = x;
        if (!compensate || n < 3)
            continue;
        // Band j takes the all-passes of crossovers j + 1 .. n - 2, which the bands above it went
        // through. Crossover 0 needs none, because every band passed it.
        for (int u = 1; u <= n - 2; ++u)
            for (int j = 0; j < u; ++j)
                bands[j][c] = static_cast<float>(stages[u].allPass[j].run(bands[j][c], c));
    }
}

void CrossoverBank::clear() noexcept
{
    for (Crossover& x : stages) {
        for (int s = 0; s < 2; ++s) {
            x.lowPass[s].clear();
            x.highPass[s].clear();
        }
        for (CrossoverSection& ap : x.allPass)
            ap.clear();
    }
}

} // namespace sk::suite
