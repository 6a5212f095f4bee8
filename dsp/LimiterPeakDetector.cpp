#include "dsp/LimiterPeakDetector.h"

#include "dsp/HalfbandTables.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace sk {

namespace {

double sinc(double u)
{
    return u == 0.0 ? 1.0 : std::sin(std::numbers::pi * u) / (std::numbers::pi * u);
}

template <int Phases, int Taps>
void fillPhases(float (&out)[Phases][Taps], int factor, double beta, double& absSumMax)
{
    const double half = factor * Taps / 2.0;
    const double i0Beta = besselI0(beta);
    for (int i = 1; i <= Phases; ++i) {
        double taps[Taps];
        double sum = 0.0;
        for (int j = 0; j < Taps; ++j) {
            const double x = static_cast<double>(factor) * j + i - half;
            const double r = x / half;
            taps[j] = sinc(x / factor) * besselI0(beta * std::sqrt(std::max(0.0, 1.0 - r * r))) / i0Beta;
            sum += taps[j];
        }
        double absSum = 0.0;
        for (int j = 0; j < Taps; ++j) {
            out[i - 1][j] = static_cast<float>(taps[j] / sum);
            absSum += std::abs(static_cast<double>(out[i - 1][j]));
        }
        absSumMax = std::max(absSumMax, absSum);
    }
}

} // namespace

LimiterPeakTable makeLimiterPeakTable() noexcept
{
    LimiterPeakTable t{};
    double bound = 1.0;
    fillPhases<7, 24>(t.eight, 8, 8.0, bound);
    fillPhases<3, 12>(t.four, 4, 7.0, bound);
    t.gainBound = static_cast<float>(1.01 * bound);
    return t;
}

float truePeak8x(LimiterPeakDetector& d, float left, float right, float threshold) noexcept
{
    const LimiterPeakTable& t = buildLimiterPeakTable();
    const int n = d.index;
    d.left[n] = left;
    d.right[n] = right;
    d.index = (n + 1) & 31;
    auto at = [n](const float* ring, int back) { return ring[(n - back) & 31]; };

    const float centre = std::max(std::abs(at(d.left, 12)), std::abs(at(d.right, 12)));
    if (threshold > 0.0f) {
        float m = 0.0f;
        for (int k = 0; k < 24; ++k)
            m = std::max({m, std::abs(at(d.left, k)), std::abs(at(d.right, k))});
        if (threshold > m * t.gainBound)
            return centre;
    }

    float q = centre;
    for (const float* ring : {d.left, d.right})
        for (int i = 0; i < 3; ++i) {
            float acc = 0.0f;
            for (int k = 0; k < 12; ++k)
                acc += t.four[i][k] * at(ring, 6 + k);
            q = std::max(q, std::abs(acc));
        }
    if (threshold > 0.0f && threshold > 1.26f * q)
        return q;

    float p = q;
    for (const float* ring : {d.left, d.right})
        for (int i = 0; i < 7; ++i) {
            float acc = 0.0f;
            for (int j = 0; j < 24; ++j)
                acc += t.eight[i][j] * at(ring, j);
            p = std::max(p, std::abs(acc));
        }
    return p;
}

} // namespace sk
