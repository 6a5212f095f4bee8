// The latency-aligned render of the spectral clean-up: the output answers the input
// sample for sample, whether the take is longer or shorter than the unit's latency.
#include "chain/SpectralCleanup.h"
#include "tests/chain/SpectralCleanupSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace ORVA_TEST_FILE {

namespace {

std::vector<float> noiseBurst(std::size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::normal_distribution<float> g(0.0f, 0.1f);
    std::vector<float> x(n);
    for (float& v : x)
        v = g(rng);
    return x;
}

// The lag in -range..range at which sum x[i] y[i + lag] is largest.
int peakLag(const std::vector<float>& x, const std::vector<float>& y, int range)
{
    int best = 0;
    double bestValue = -1e300;
    const auto n = static_cast<int>(x.size());
    for (int lag = -range; lag <= range; ++lag) {
        double sum = 0.0;
        for (int i = 0; i < n; ++i) {
            const int j = i + lag;
            if (j >= 0 && j < n)
                sum += static_cast<double>(x[static_cast<std::size_t>(i)]) * y[static_cast<std::size_t>(j)];
        }
        if (sum > bestValue) {
            bestValue = sum;
            best = lag;
        }
    }
    return best;
}

} // namespace

TEST(SpectralCleanupRender, OutputAnswersInputAtLagZeroForTakesLongerAndShorterThanTheLatency)
{
    struct Case {
        const char* name;
        spectral_test::Entries entries; // none: every stage off, a pass-through
        double lengthInLatencies;
    };
    const Case cases[] = {
        {"pass-through, take of 3.3 latencies", {}, 3.3},
        {"pass-through, take of 0.6 latencies", {}, 0.6},
        {"pass-through, take of exactly one latency", {}, 1.0},
        {"noise suppressor on, take of 3.3 latencies", {{473, 200.0f}, {480, 12.0f}, {481, -40.0f}, {487, -30.0f}},
         3.3},
        {"noise suppressor on, take of 0.6 latencies", {{473, 200.0f}, {480, 12.0f}, {481, -40.0f}, {487, -30.0f}},
         0.6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sk::SpectralCleanup unit;
        spectral_test::configure(unit, 48000.0, c.entries, 1);
        const auto latency = static_cast<std::size_t>(unit.latency());
        ASSERT_EQ(latency, 2048u);
        const auto n = static_cast<std::size_t>(c.lengthInLatencies * static_cast<double>(latency));
        const std::vector<float> input = noiseBurst(n, 5);
        std::vector<float> x = input;
        sk::SpectralCleanup::renderAligned(unit, x);
        ASSERT_EQ(x.size(), n);
        EXPECT_EQ(peakLag(input, x, 300), 0);
        if (c.entries.empty()) {
            // Unchanged spectra come back as they went in, only late by the latency,
            // which the render takes out.
            double worst = 0.0;
            for (std::size_t i = 0; i < n; ++i)
                worst = std::max(worst, static_cast<double>(std::fabs(x[i] - input[i])));
            EXPECT_LT(worst, 1e-4);
        }
    }
}

TEST(SpectralCleanupRender, AnEmptyTakeStaysEmpty)
{
    sk::SpectralCleanup unit;
    spectral_test::configure(unit, 48000.0, {}, 1);
    std::vector<float> empty;
    sk::SpectralCleanup::renderAligned(unit, empty);
    EXPECT_TRUE(empty.empty());
}

} // namespace ORVA_TEST_FILE
