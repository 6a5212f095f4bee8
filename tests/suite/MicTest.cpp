// The Mic stage: its settled response against the rack's model of the same five
// filters, the low cut's off position, the 25 ms gain glide in 32-sample steps, and
// a start from fully off that only fades in.
#include "suite/Mic.h"
#include "suite/Rack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

namespace ORVA_TEST_FILE {

namespace {

using sk::suite::Mic;
using sk::suite::ParamValues;
using sk::suite::Rack;
namespace row = sk::suite::row;

constexpr double kPi = std::numbers::pi;

ParamValues micRows(float gain, float hpf, float prox, float mud, float pres, float air)
{
    ParamValues v = sk::suite::defaultValues();
    v[row::kSuiteOn] = 1.0f;
    v[row::kMicOn] = 1.0f;
    v[row::kMicGain] = gain;
    v[row::kMicHpf] = hpf;
    v[row::kMicProx] = prox;
    v[row::kMicMud] = mud;
    v[row::kMicPres] = pres;
    v[row::kMicAir] = air;
    return v;
}

// Runs a signal through the rack's Mic (set by the rack from the rows) in blocks.
std::vector<float> throughMic(Rack& rack, std::vector<float> x, int block = 256)
{
    std::vector<float> r = x;
    for (std::size_t at = 0; at < x.size(); at += static_cast<std::size_t>(block)) {
        const int n = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(block), x.size() - at));
        sk::StereoBuffer b;
        b.channels[0] = x.data() + at;
        b.channels[1] = r.data() + at;
        rack.mic.process(b, n);
    }
    return x;
}

TEST(Mic, SettledResponseMatchesTheRacksModel)
{
    struct Case {
        double rate;
        float gain, hpf, prox, mud, pres, air;
    } cases[] = {
        {48000.0, 0.0f, 20.0f, 0.0f, 0.0f, 0.0f, 0.0f},   {48000.0, 6.0f, 120.0f, -6.0f, 3.0f, 5.0f, 8.0f},
        {48000.0, -12.0f, 250.0f, 6.0f, -9.0f, -6.0f, 12.0f}, {44100.0, 24.0f, 21.0f, -12.0f, 6.0f, 9.0f, -6.0f},
        {96000.0, 3.0f, 80.0f, 2.0f, -3.0f, 4.0f, 6.0f},  {22050.0, 0.0f, 60.0f, 0.0f, 0.0f, 6.0f, 12.0f},
    };
    for (const Case& c : cases) {
        Rack rack;
        rack.prepare(c.rate, 0, 48);
        const ParamValues v = micRows(c.gain, c.hpf, c.prox, c.mud, c.pres, c.air);
        rack.setParameters(v); // from fully off: every value at its setting at once
        // Let the on ramp finish on silence, then the impulse.
        (void)throughMic(rack, std::vector<float>(static_cast<std::size_t>(0.02 * c.rate), 0.0f));
        std::vector<float> x(32768, 0.0f);
        x[0] = 1.0f;
        const std::vector<float> y = throughMic(rack, x);
        for (double hz : {30.0, 60.0, 100.0, 160.0, 320.0, 1000.0, 4200.0, 8000.0, 10000.0}) {
            if (hz > 0.45 * c.rate)
                continue;
            std::complex<double> sum = 0.0;
            for (std::size_t i = 0; i < y.size(); ++i)
                sum += static_cast<double>(y[i]) * std::polar(1.0, -2.0 * kPi * hz * static_cast<double>(i) / c.rate);
            const double measured = 20.0 * std::log10(std::abs(sum));
            EXPECT_NEAR(measured, Rack::micResponseDb(v, c.rate, hz, 0.0f), 0.05) << c.rate << " Hz " << hz;
        }
    }
}

TEST(Mic, LowestCutPassesDcExactlyAndTheNextCutsIt)
{
    for (float hpf : {20.0f, 21.0f}) {
        Rack rack;
        rack.prepare(48000.0, 0, 48);
        rack.setParameters(micRows(0.0f, hpf, 0.0f, 0.0f, 0.0f, 0.0f));
        const std::vector<float> y = throughMic(rack, std::vector<float>(48000, 0.5f));
        if (hpf == 20.0f) {
            EXPECT_FALSE(rack.mic.lowCutActive);
            for (std::size_t i = 0; i < y.size(); ++i)
                ASSERT_EQ(y[i], 0.5f) << i;
        } else {
            EXPECT_TRUE(rack.mic.lowCutActive);
            EXPECT_LT(std::fabs(y.back()), 1e-4f);
        }
    }
}

// +12 dB while on: per 32-sample sub-block the gain steps by 1 - exp(-1280 / rate)
// of the way to the target (a 25 ms time constant), in a straight line inside it.
TEST(Mic, GainChangeGlidesWithoutAJump)
{
    Rack rack;
    rack.prepare(48000.0, 0, 48);
    ParamValues v = micRows(0.0f, 20.0f, 0.0f, 0.0f, 0.0f, 0.0f);
    rack.setParameters(v);
    (void)throughMic(rack, std::vector<float>(1024, 0.0f));
    v[row::kMicGain] = 12.0f;
    rack.setParameters(v);
    const std::vector<float> y = throughMic(rack, std::vector<float>(48000, 0.25f));

    const double target = std::pow(10.0, 0.6);
    const double keep = std::exp(-1280.0 / 48000.0);
    double before = 1.0;
    double worst = 0.0, biggestStep = 0.0;
    for (std::size_t k = 0; k * 32 < y.size(); ++k) {
        double after = target + (before - target) * keep;
        if (std::fabs(target - after) < 1e-6)
            after = target;
        for (int i = 0; i < 32 && k * 32 + static_cast<std::size_t>(i) < y.size(); ++i) {
            const double expected = 0.25 * (before + (after - before) * (i + 1) / 32.0);
            worst = std::max(worst, std::fabs(y[k * 32 + static_cast<std::size_t>(i)] - expected));
        }
        before = after;
    }
    for (std::size_t i = 1; i < y.size(); ++i)
        biggestStep = std::max(biggestStep, static_cast<double>(std::fabs(y[i] - y[i - 1])));
    EXPECT_LT(worst, 2e-6);
    // The largest step is the first sub-block's slope: 0.25 (target - 1) (1 - keep) / 32.
    EXPECT_NEAR(biggestStep, 0.25 * (target - 1.0) * (1.0 - keep) / 32.0, 1e-6);
    // 25 ms after the change the gain has covered 1 - 1/e of the way.
    const double at25ms = y[1199] / 0.25;
    EXPECT_NEAR((at25ms - 1.0) / (target - 1.0), 1.0 - std::exp(-1.0), 1e-3);
    EXPECT_FLOAT_EQ(y.back(), static_cast<float>(0.25 * target));
}

// Switched on from fully off, the settings are there at once; only the 15 ms ramp
// moves, mixing the processed signal in.
TEST(Mic, StartFromOffOnlyFadesIn)
{
    Rack rack;
    rack.prepare(48000.0, 0, 48);
    rack.setParameters(micRows(12.0f, 20.0f, 0.0f, 0.0f, 0.0f, 0.0f));
    const std::vector<float> y = throughMic(rack, std::vector<float>(2048, 0.25f));
    const double g = std::pow(10.0, 0.6);
    for (std::size_t i = 0; i < y.size(); ++i) {
        // Per block the ramp weight runs straight from its old to its new value.
        const double from = std::min(1.0, static_cast<double>(i / 256) * 256.0 / 720.0);
        const double to = std::min(1.0, static_cast<double>(i / 256 + 1) * 256.0 / 720.0);
        const double w = from + (to - from) * static_cast<double>(i % 256 + 1) / 256.0;
        ASSERT_NEAR(y[i], 0.25 * (1.0 + (g - 1.0) * w), 1e-5) << i;
    }
}

} // namespace

} // namespace ORVA_TEST_FILE
