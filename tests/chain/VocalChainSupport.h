// Records, signals and a block driver shared by the vocal chain's tests.
#pragma once

#include "chain/VocalChain.h"
#include "engine/records/ChainSettings.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <random>
#include <vector>

namespace vctest {

// A valid record whose every unit leaves the signal alone: the expander, rider,
// plosive guard and de-esser have no range, the compressors sit 100 dB up, the
// saturator has no mix and every send is closed.
inline sk::ChainSettings neutralRecord()
{
    sk::ChainSettings r;
    r[0] = 1.0f;
    r[5] = 0.0f;
    r[7] = 0.0f;
    r[12] = 0.0f;
    r[101] = 100.0f;
    r[109] = 100.0f;
    r[121] = 0.0f;
    return r;
}

// Every unit of the chain at work, the way a fitted chain might set them.
inline sk::ChainSettings busyRecord()
{
    sk::ChainSettings r;
    r[0] = 1.0f;
    r[2] = 2.0f;
    r[3] = -50.0f, r[4] = 2.0f, r[5] = 6.0f;
    r[6] = -20.0f, r[7] = 6.0f, r[8] = -45.0f, r[9] = 300.0f;
    r[10] = 150.0f, r[11] = 6.0f, r[12] = 10.0f;
    auto slot = [&](std::size_t first, std::initializer_list<float> v) {
        std::copy(v.begin(), v.end(), r.data() + first);
    };
    slot(13, {1, 3, 80, 0, 0.7f, 24, 0, 0});            // low cut
    slot(21, {1, 1, 120, 1.5f, 0.7f, 24, 2, -20});      // low shelf
    slot(29, {1, 0, 250, 1.0f, 1.0f, 24, 3, -18});      // body
    slot(37, {1, 0, 400, -2.0f, 1.2f, 24, 4, -22});     // mud
    slot(45, {1, 0, 800, -1.0f, 1.5f, 24, 3, -24});     // box
    slot(53, {1, 0, 3500, 2.0f, 1.0f, 24, 3, -16});     // presence
    slot(61, {1, 2, 10000, 3.0f, 0.7f, 24, 0, 0});      // air
    slot(69, {1, 4, 17000, 0, 0.7f, 24, 0, 0});         // high cut
    slot(77, {1, 5, 2500, -4.0f, 8.0f, 24, 0, 0});      // resonance notch
    slot(101, {-22, 3, 6, 2, 80, 2, 0, 1});
    slot(109, {-26, 2.5f, 8, 12, 80, 900, 1.5f, 0});
    slot(117, {6500, 4500, -24, 5, 8, 0});
    slot(123, {1, 2, 0.3f, 0.2f, 3200, 0});
    slot(129, {1, 1.5f, 25, 300, 8000, 0.35f, -18, 4});
    slot(137, {1, 1, 0, 0.25f, 0.2f, 0.5f, 300, 5000, -20, 6, -24, 0.6f});
    slot(221, {320, 1.2f, -20, 3});
    slot(225, {3500, 1.4f, -22, 3});
    slot(229, {9000, 6750, -24, 4});
    r[325] = 2;
    r[326] = 60, r[327] = 120, r[334] = 12, r[335] = 8, r[342] = 20, r[343] = 20;
    r[350] = 1;
    for (std::size_t b = 0; b < 14; ++b) {
        float* band = r.data() + 351 + 8 * b;
        band[0] = b < 6 ? 150.0f + 80.0f * b : 2500.0f + 1200.0f * (b - 6);
        band[2] = -20.0f, band[3] = 3.0f, band[5] = -18.0f, band[6] = 4.0f;
    }
    r[466] = 70.0f;
    r[472] = 1.0f;
    r[480] = 0.06f;
    r[677] = 2.0f, r[678] = 3.0f, r[679] = -45.0f;
    r[681] = 0.95f;
    return r;
}

// A stretch that wakes every unit: a loud voiced part with harmonics of 150 Hz, a
// near-silent gap, a hiss burst, a low thump and a quiet voiced tail.
inline std::vector<float> voiceLike(double rate, int n, unsigned seed = 7)
{
    std::vector<float> x(static_cast<std::size_t>(n));
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    float hp = 0.0f, last = 0.0f;
    for (int i = 0; i < n; ++i) {
        const double t = i / rate;
        const double phase = std::fmod(t, 0.4);
        double v = 0.0;
        if (phase < 0.15 || phase >= 0.34) {
            const double level = phase < 0.15 ? 0.25 : 0.03;
            for (int h = 1; h <= 12; ++h)
                v += level / h * std::sin(2.0 * std::numbers::pi * 150.0 * h * t + h);
        } else if (phase < 0.2) {
            v = 0.0005 * u(gen);
        } else if (phase < 0.28) {
            const float w = u(gen);
            hp = w - last; // rough high-pass: a hiss
            last = w;
            v = 0.3 * hp;
        } else if (phase >= 0.3 && phase < 0.33) {
            v = 0.7 * std::sin(2.0 * std::numbers::pi * 45.0 * (t - 0.3));
        }
        x[static_cast<std::size_t>(i)] = static_cast<float>(v);
    }
    return x;
}

inline std::vector<float> noise(int n, unsigned seed, float amplitude)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> u(-amplitude, amplitude);
    std::vector<float> x(static_cast<std::size_t>(n));
    for (float& v : x)
        v = u(gen);
    return x;
}

// beginBlock and process for every block of the stretch, in place.
inline void render(sk::VocalChain& chain, std::vector<float>& left, std::vector<float>& right, int block,
                   sk::ChainBlockStats* stats = nullptr)
{
    const int n = static_cast<int>(left.size());
    for (int start = 0; start < n; start += block) {
        const int m = std::min(block, n - start);
        chain.beginBlock(m);
        sk::StereoBuffer b{{left.data() + start, right.data() + start}};
        chain.process(b, static_cast<unsigned>(m), stats);
    }
}

inline std::size_t argmaxAbs(const std::vector<float>& x)
{
    std::size_t best = 0;
    for (std::size_t i = 1; i < x.size(); ++i)
        if (std::fabs(x[i]) > std::fabs(x[best]))
            best = i;
    return best;
}

inline float peak(const std::vector<float>& x, std::size_t from = 0, std::size_t to = ~std::size_t{0})
{
    float p = 0.0f;
    for (std::size_t i = from; i < std::min(to, x.size()); ++i)
        p = std::max(p, std::fabs(x[i]));
    return p;
}

} // namespace vctest
