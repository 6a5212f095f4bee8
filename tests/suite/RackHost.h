// A host for the rack as the vocal chain drives it: a delay line stands in for the
// chain's units between analyse and process, no space sends, and the chain's own
// brickwall limiter at the end. Without an insert it is the chain alone.
#pragma once

#include "chain/ChainInsert.h"
#include "dsp/BrickwallLimiter.h"
#include "dsp/DenormalGuard.h"
#include "dsp/StereoBuffer.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace sk::test {

struct RackHost {
    double rate = 48000.0;
    int chainDelay = 0;
    int latencyCap = 0;
    ChainInsert* insert = nullptr;
    BrickwallLimiter limiter;
    std::vector<float> ringLeft, ringRight;
    std::size_t ringPos = 0;
    bool engaged = false;
    float wet = 1.0f;
    int lastLatency = 0;
    bool lastFinal = false;

    void prepare(double sampleRate, int delay, ChainInsert* rackInsert)
    {
        rate = sampleRate;
        chainDelay = delay;
        latencyCap = static_cast<int>(std::lround(0.042 * rate)) + 39;
        insert = rackInsert;
        limiter.prepare(rate, 2, -0.5f);
        ringLeft.assign(static_cast<std::size_t>(delay) + 1, 0.0f);
        ringRight.assign(static_cast<std::size_t>(delay) + 1, 0.0f);
        ringPos = 0;
        engaged = false;
    }

    // One block of at most 256 frames, in place.
    void block(float* left, float* right, int n)
    {
        const DenormalGuard guard;
        StereoBuffer b;
        b.channels[0] = left;
        b.channels[1] = right;
        if (insert != nullptr) {
            lastLatency = std::clamp(insert->latency(), 0, latencyCap);
            const bool active = insert->isActive();
            if (active && !engaged)
                insert->reset();
            engaged = active;
            insert->analyse(left, right, n);
        }
        for (int i = 0; i < n; ++i) {
            std::swap(left[i], ringLeft[ringPos]);
            std::swap(right[i], ringRight[ringPos]);
            ringPos = ringPos + 1 == ringLeft.size() ? 0 : ringPos + 1;
        }
        lastFinal = false;
        if (insert != nullptr) {
            if (engaged) {
                insert->setWetAmount(wet);
                insert->process(b, static_cast<unsigned>(n));
                insert->processAfterRoom(b, n);
                lastFinal = insert->processFinal(b, n, limiter);
            } else {
                insert->observe(left, right, n);
            }
        }
        if (!lastFinal)
            limiter.process(b, n);
    }

    // Runs a whole signal through in blocks of `blockSize`.
    void run(std::vector<float>& left, std::vector<float>& right, int blockSize = 256)
    {
        for (std::size_t at = 0; at < left.size(); at += static_cast<std::size_t>(blockSize)) {
            const int n = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(blockSize), left.size() - at));
            block(left.data() + at, right.data() + at, n);
        }
    }
};

// A voice-like test signal: a gliding harmonic tone in syllables with noise bursts,
// peaks around `peakDb` dBFS, slightly different in the two channels.
inline void voiceSignal(std::vector<float>& left, std::vector<float>& right, std::size_t frames, double rate,
                        float peakDb = -6.0f, unsigned seed = 7)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    left.assign(frames, 0.0f);
    right.assign(frames, 0.0f);
    const double peak = std::pow(10.0, peakDb / 20.0);
    double phase = 0.0;
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        const double f0 = 180.0 + 40.0 * std::sin(2.0 * 3.141592653589793 * 0.7 * t);
        phase += 2.0 * 3.141592653589793 * f0 / rate;
        const double syllable = std::max(0.0, std::sin(2.0 * 3.141592653589793 * 3.0 * t));
        double x = 0.0;
        for (int h = 1; h <= 6; ++h)
            x += std::sin(static_cast<double>(h) * phase) / h;
        x = 0.55 * x * syllable + (syllable < 0.1 ? 0.05 * noise(random) : 0.0);
        left[i] = static_cast<float>(peak * x);
        right[i] = static_cast<float>(peak * (0.9 * x + 0.02 * noise(random)));
    }
}

} // namespace sk::test
