// A slow random wander: a held random value, renewed after a random hold, smoothed
// by two one-pole stages. Everything runs once per 32-frame sub-block, so the holds
// are counted in sub-blocks.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace sk::suite {

struct Drift {
    std::uint32_t state = 1;
    float held = 0.0f;
    float stage1 = 0.0f;
    float stage2 = 0.0f;
    float coefficient = 0.0f;
    std::int32_t countdown = 0;
    std::int32_t shortest = 16;
    std::int32_t longest = 17;

    static std::uint32_t next(std::uint32_t x) noexcept
    {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    }
    // The top 24 bits as a value in [-1, 1).
    static float bipolar(std::uint32_t x) noexcept
    {
        return static_cast<float>(x >> 8) * (1.0f / 8388608.0f) - 1.0f;
    }

    // rateHz sets both the smoothing and the holds (0.35 / rate to 1.4 / rate seconds).
    void setUp(std::uint32_t seed, double rateHz, double sampleRate) noexcept
    {
        coefficient = static_cast<float>(1.0 - std::exp(-2.0 * std::numbers::pi * 32.0 * rateHz / sampleRate));
        const double r = std::max(rateHz, 0.05);
        shortest = std::max(16, static_cast<std::int32_t>(std::trunc(sampleRate * 0.0109375 / r)));
        longest = std::max(shortest + 1, static_cast<std::int32_t>(std::trunc(sampleRate * 0.04375 / r)));
        state = next(seed);
        held = bipolar(state);
        stage1 = stage2 = 0.0f;
        countdown = 0;
    }

    // One sub-block: the drift in about [-1, 1].
    float step() noexcept
    {
        if (--countdown <= 0) {
            state = next(state);
            held = bipolar(state);
            state = next(state);
            countdown = shortest + static_cast<std::int32_t>(static_cast<double>(longest - shortest) *
                                                             (1.0 / 16777216.0) * static_cast<double>(state >> 8));
        }
        stage1 += (held - stage1) * coefficient;
        stage2 += (stage1 - stage2) * coefficient;
        return stage2;
    }
};

} // namespace sk::suite
