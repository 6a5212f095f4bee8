// Synthetic vocal takes whose frame classes are known: a harmonic tone with vibrato
// (voiced), band-limited noise bursts (sibilant), quiet pink noise that swells and fades
// (breath) and a very low noise floor (silence).
#pragma once

#include "dsp/BiquadDesigner.h"
#include "dsp/FrameClass.h"

#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

namespace synthetic {

// One stretch of a take: the class it is built as and its length, which makeTake truncates to
// whole samples.
struct Segment {
    sk::FrameClass kind;
    double seconds;
};

// makeTake fills samples, segments and starts together, so starts[i] belongs to segments[i];
// truthOf reads both.
struct Take {
    double rate = 48000.0;
    double f0 = 210.0;
    std::vector<float> samples;
    std::vector<Segment> segments;
    std::vector<std::int64_t> starts; // first sample of each segment
};

// Filters x in place in transposed direct form II, taking a0 as 1. The two states start at zero on
// each call and run in double.
inline void runBiquad(const sk::BiquadCoeffs& c, std::vector<float>& x)
{
    double s1 = 0.0, s2 = 0.0;
    for (float& v : x) {
        const double in = v;
        const double out = c.b0 * in + s1;
        s1 = c.b1 * in + s2 - c.a1 * out;
        s2 = c.b2 * in - c.a2 * out;
        v = static_cast<float>(out);
    }
}

// Scales x so its RMS is db dB of full scale; for example, RMS 0.5 taken to -20 dB uses gain 0.1 /
// 0.5 = 0.2. An empty vector divides by 1 rather than 0, and an all-zero one gets gain 0 and stays
// silent.
inline void scaleToRms(std::vector<float>& x, double db)
{
    double sum = 0.0;
    for (float v : x)
        sum += static_cast<double>(v) * v;
    const double rms = std::sqrt(sum / static_cast<double>(std::max<std::size_t>(1, x.size())));
    const double gain = rms > 0.0 ? std::pow(10.0, db / 20.0) / rms : 0.0;
    for (float& v : x)
        v = static_cast<float>(v * gain);
}

// Voiced (harmonics below harmonicTopHz) at -20 dB RMS, sibilants at -30, breaths at about -42, floor at -85.
inline Take makeTake(double rate, const std::vector<Segment>& segments, double f0 = 210.0, unsigned seed = 1,
                     double harmonicTopHz = 4000.0)
{
    Take t;
    t.rate = rate;
    t.f0 = f0;
    t.segments = segments;
    // A fixed seed makes every take repeat exactly, which the bit-exact tests rely on.
    std::mt19937 rng(seed);
    std::normal_distribution<float> gauss(0.0f, 1.0f);
    // phase and time carry over between segments, so successive voiced segments continue one
    // waveform and one vibrato. time advances only inside voiced segments.
    double phase = 0.0, time = 0.0;
    for (const Segment& s : segments) {
        t.starts.push_back(static_cast<std::int64_t>(t.samples.size()));
        const auto n = static_cast<std::size_t>(s.seconds * rate);
        std::vector<float> part(n);
        switch (s.kind) {
        case sk::FrameClass::voiced: {
            for (std::size_t i = 0; i < n; ++i, time += 1.0 / rate) {
                // Vibrato of ±1.5 % at 5.5 Hz.
                const double f = f0 * (1.0 + 0.015 * std::sin(2.0 * std::numbers::pi * 5.5 * time));
                phase += 2.0 * std::numbers::pi * f / rate;
                double v = 0.0;
                // Harmonics with amplitude 1/h up to harmonicTopHz. At 210 Hz with the 4 kHz
                // default, h runs to 19, and the count can shift as the vibrato moves f.
                for (int h = 1; h * f < harmonicTopHz; ++h)
                    v += std::sin(h * phase) / h;
                part[i] = static_cast<float>(v);
            }
            scaleToRms(part, -20.0);
            // Linear 20 ms ramps at both ends (960 samples at 48 kHz). They are applied after
            // scaling, so the segment's RMS ends slightly under -20 dB.
            const auto fade = static_cast<std::size_t>(0.02 * rate);
            for (std::size_t i = 0; i < fade && i < n; ++i) {
                part[i] *= static_cast<float>(i) / static_cast<float>(fade);
                part[n - 1 - i] *= static_cast<float>(i) / static_cast<float>(fade);
            }
            break;
        }
        case sk::FrameClass::sibilant:
            for (float& v : part)
                v = gauss(rng);
            // Two passes of a 4 kHz high-pass and a 10 kHz low-pass give steep skirts around a
            // 4–10 kHz band.
            for (int pass = 0; pass < 2; ++pass) {
                runBiquad(sk::designBiquad(sk::kBiquadHighPass, rate, 4000.0, 0.7071, 0.0), part);
                runBiquad(sk::designBiquad(sk::kBiquadLowPass, rate, 10000.0, 0.7071, 0.0), part);
            }
            scaleToRms(part, -30.0);
            break;
        case sk::FrameClass::breath: {
            // pink noise (Kellet's economy filter), swelling and fading
            double b0 = 0, b1 = 0, b2 = 0;
            for (float& v : part) {
                const double w = gauss(rng);
                b0 = 0.99765 * b0 + w * 0.0990460;
                b1 = 0.96300 * b1 + w * 0.2965164;
                b2 = 0.57000 * b2 + w * 1.0526913;
                v = static_cast<float>(b0 + b1 + b2 + w * 0.1848);
            }
            scaleToRms(part, -42.0);
            // The envelope 0.15 + 1.2·sin(πi/n) is 0.15 at both ends and 1.35 in the middle.
            for (std::size_t i = 0; i < n; ++i)
                part[i] *= static_cast<float>(
                    0.15 + 1.2 * std::sin(std::numbers::pi * static_cast<double>(i) / static_cast<double>(n)));
            break;
        }
        // Silence, and any class not listed above, is plain white noise at -85 dB.
        default:
            for (float& v : part)
                v = gauss(rng);
            scaleToRms(part, -85.0);
            break;
        }
        // A Gaussian with standard deviation 5.6e-5 sits at 20·log10(5.6e-5) ≈ -85.04 dB, the same
        // level as a silence segment. It is added after scaling.
        if (s.kind != sk::FrameClass::silence) // the floor runs under everything
            for (float& v : part)
                v += static_cast<float>(5.6e-5 * gauss(rng));
        t.samples.insert(t.samples.end(), part.begin(), part.end());
    }
    return t;
}

// A take that cycles through every class `cycles` times (about 4.2 s a cycle).
inline Take mixedTake(double rate, unsigned seed = 1, int cycles = 4)
{
    using sk::FrameClass;
    // One cycle lasts 0.5 + 1.4 + 0.3 + 0.35 + 0.3 + 0.3 + 1.0 = 4.15 s. A closing 0.5 s of
    // silence follows the last cycle.
    std::vector<Segment> s;
    for (int r = 0; r < cycles; ++r) {
        s.push_back({FrameClass::silence, 0.5});
        s.push_back({FrameClass::voiced, 1.4});
        s.push_back({FrameClass::silence, 0.3});
        s.push_back({FrameClass::breath, 0.35});
        s.push_back({FrameClass::silence, 0.3});
        s.push_back({FrameClass::sibilant, 0.3});
        s.push_back({FrameClass::voiced, 1.0});
    }
    s.push_back({FrameClass::silence, 0.5});
    return makeTake(rate, s, 210.0, seed);
}

// The class each frame was built as, or 255 for frames that straddle two segments.
inline std::vector<std::uint8_t> truthOf(const Take& t, std::int64_t frameLength, std::int64_t hop,
                                         std::size_t frames)
{
    std::vector<std::uint8_t> truth(frames, 255);
    for (std::size_t k = 0; k < frames; ++k) {
        // Frame k covers samples [k·hop, k·hop + frameLength). It gets a class only when it lies
        // wholly inside one segment; segments don't overlap, so at most one can match.
        const std::int64_t a = static_cast<std::int64_t>(k) * hop, e = a + frameLength;
        for (std::size_t s = 0; s < t.segments.size(); ++s) {
            // A segment ends where the next one begins, and the last one ends at the end of the
            // samples.
            const std::int64_t end = s + 1 < t.starts.size() ? t.starts[s + 1]
                                                             : static_cast<std::int64_t>(t.samples.size());
            if (a >= t.starts[s] && e <= end)
                truth[k] = sk::classByte(t.segments[s].kind);
        }
    }
    return truth;
}

} // namespace synthetic
