// Short analysed takes for the chain builder's frame and front-end tests: a clean sung
// take, the same over a noise bed, through a resonance, and clipped.
// Each is made and analysed once per test run.
#pragma once

#include "dsp/BiquadDesigner.h"
#include "dsp/BiquadSection.h"
#include "dsp/TakeAnalyser.h"
#include "tests/builder/BuilderTestSignals.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace buildertest {

struct FrontEndTake {
    double rate = 48000.0;
    std::vector<float> samples;
    sk::TakeAnalysis analysis;

    // 3 s at 48 kHz: phrases at 0.25-1.35 s and 1.65-2.75 s over a -100 dB floor, a
    // voice of 30 harmonics gliding an octave either side of 150 Hz, so no harmonic
    // stands still long enough to read as a resonance: the spectral unit stays off.
    static const FrontEndTake& clean()
    {
        static const FrontEndTake t = make(1e-5, 0.0f, 0.0f);
        return t;
    }
    // The gliding voice over a noise bed about 37 dB under it: the spectral unit turns
    // its noise suppressor on.
    static const FrontEndTake& noisy()
    {
        static const FrontEndTake t = make(1e-3, 0.0f, 0.0f);
        return t;
    }
    // The gliding voice through a 12 dB bell at 1250 Hz (Q 4) that its harmonics sweep
    // through: the spectral unit cuts it as a resonance.
    static const FrontEndTake& resonant()
    {
        static const FrontEndTake t = make(1e-5, 0.0f, 12.0f);
        return t;
    }
    // The gliding voice three times louder, flat-topped at 0.45.
    static const FrontEndTake& clipped()
    {
        static const FrontEndTake t = make(1e-5, 0.45f, 0.0f);
        return t;
    }

    static FrontEndTake make(double noiseRms, float clipAt, float bellDb)
    {
        FrontEndTake t;
        const double rate = t.rate;
        const auto n = static_cast<std::size_t>(3.0 * rate);
        const double amplitude = clipAt > 0.0f ? 0.3 : 0.1;
        std::vector<float> voice(n);
        double phase = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            const double s = static_cast<double>(i) / rate;
            phase += 2.0 * kPi * 150.0 * std::exp2(std::sin(2.0 * kPi * 0.4 * s)) / rate;
            double v = 0.0;
            for (int h = 1; h < 30; ++h)
                v += std::sin(h * phase + 0.7 * h * h) / h;
            const double syllable = 0.75 + 0.25 * std::sin(2.0 * kPi * 1.7 * s);
            voice[i] = static_cast<float>(amplitude * syllable * v);
        }
        if (bellDb != 0.0f) {
            sk::BiquadSection bell;
            bell.coeffs = sk::designBiquad(sk::kBiquadPeak, rate, 1250.0, 4.0, bellDb);
            bell.process(voice.data(), voice.size());
        }
        t.samples.assign(n, 0.0f);
        for (std::size_t i = 0; i < n; ++i) {
            const double s = static_cast<double>(i) / rate;
            if ((s >= 0.25 && s < 1.35) || (s >= 1.65 && s < 2.75)) {
                const double start = s < 1.5 ? 0.25 : 1.65;
                t.samples[i] = static_cast<float>(std::min(1.0, (s - start) / 0.02)) * voice[i];
            }
        }
        std::mt19937 rng(11);
        std::normal_distribution<double> g(0.0, noiseRms);
        for (float& v : t.samples)
            v += static_cast<float>(g(rng));
        if (clipAt > 0.0f)
            for (float& v : t.samples)
                v = std::clamp(v, -clipAt, clipAt);
        t.analysis = sk::analyseTake(t.samples.data(), t.samples.size(), rate, nullptr);
        return t;
    }
};

} // namespace buildertest
