// Made vocal takes with known content for the frame map, level and tone tests: sung
// notes (harmonic tones with vibrato), breaths (swelling pink noise), clicks, "s"
// sounds and pauses, each at a chosen level over a steady noise floor.
#pragma once

#include "dsp/BiquadDesigner.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

namespace vocaltake {

enum class Kind { pause, note, breath, click, hiss };

struct Piece {
    Kind kind = Kind::pause;
    double seconds = 0.5;
    float levelDb = -20.0f; // RMS over the piece (a click: its peak sample)
    double f0 = 200.0;      // notes only
};

struct Take {
    double rate = 48000.0;
    std::vector<float> samples;
    std::vector<Piece> pieces;
    std::vector<std::int64_t> starts; // first sample of each piece

    std::int64_t end(std::size_t piece) const
    {
        return piece + 1 < starts.size() ? starts[piece + 1] : static_cast<std::int64_t>(samples.size());
    }
    // 10 ms frame index of a sample
    std::int64_t frameOf(std::int64_t sample) const
    {
        // The frame length is 10 ms rounded, at least one sample: at 48 kHz it is 480 samples, so
        // sample 1000 lies in frame 2.
        return sample / std::max<std::int64_t>(1, std::lround(0.01 * rate));
    }
};

// Runs one biquad in transposed direct form II, in place. Its state starts at zero on every call,
// so each call filters the buffer as a fresh filter.
inline void filter(const sk::BiquadCoeffs& c, std::vector<float>& x)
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

// Scales the buffer so that its RMS equals db; -20 dB gives an RMS of 0.1. An empty or all-zero
// buffer gets gain 0 and stays zero.
inline void toRmsDb(std::vector<float>& x, double db)
{
    double sum = 0.0;
    for (float v : x)
        sum += static_cast<double>(v) * v;
    const double rms = std::sqrt(sum / static_cast<double>(std::max<std::size_t>(1, x.size())));
    const double g = rms > 0.0 ? std::pow(10.0, db / 20.0) / rms : 0.0;
    for (float& v : x)
        v = static_cast<float>(v * g);
}

// A harmonic note with its harmonics falling at 6 dB per octave up to 4 kHz, a gentle
// vibrato.
inline std::vector<float> note(double rate, std::size_t n, double f0, double& phase, double& time)
{
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i, time += 1.0 / rate) {
        const double f = f0 * (1.0 + 0.012 * std::sin(2.0 * std::numbers::pi * 5.0 * time));
        phase += 2.0 * std::numbers::pi * f / rate;
        double v = 0.0;
        // The harmonic count comes from f0, not the vibrato frequency: with f0 at 200 Hz,
        // harmonics 1 to 19 sound, since 20 × 200 is not under 4000.
        for (int h = 1; h * f0 < 4000.0; ++h)
            v += std::sin(h * phase) / h;
        x[i] = static_cast<float>(v);
    }
    return x;
}

inline void fade(std::vector<float>& x, std::size_t length)
{
    // Linear ramps over length samples at both ends, limited to half the buffer; the first and
    // last samples get gain 0.
    for (std::size_t i = 0; i < length && i < x.size() / 2; ++i) {
        const float g = static_cast<float>(i) / static_cast<float>(length);
        x[i] *= g;
        x[x.size() - 1 - i] *= g;
    }
}

inline Take make(double rate, const std::vector<Piece>& pieces, unsigned seed = 1, float floorDb = -75.0f)
{
    Take t;
    t.rate = rate;
    t.pieces = pieces;
    // One generator serves every piece in order, so the same seed and pieces always give the same
    // take.
    std::mt19937 rng(seed);
    std::normal_distribution<float> gauss(0.0f, 1.0f);
    double phase = 0.0, time = 0.0;
    for (const Piece& p : pieces) {
        t.starts.push_back(static_cast<std::int64_t>(t.samples.size()));
        // The sample count truncates; each piece starts where the last one ended.
        const auto n = static_cast<std::size_t>(p.seconds * rate);
        std::vector<float> x(n, 0.0f);
        switch (p.kind) {
        case Kind::note:
            x = note(rate, n, p.f0, phase, time);
            toRmsDb(x, p.levelDb);
            fade(x, static_cast<std::size_t>(0.01 * rate));
            break;
        case Kind::breath: {
            double b0 = 0, b1 = 0, b2 = 0;
            for (float& v : x) {
                const double w = gauss(rng);
                // Three one-pole smoothings of the same white sample, summed with a share of it,
                // give the breath its noise.
                b0 = 0.99765 * b0 + w * 0.0990460;
                b1 = 0.96300 * b1 + w * 0.2965164;
                b2 = 0.57000 * b2 + w * 1.0526913;
                v = static_cast<float>(b0 + b1 + b2 + w * 0.1848);
            }
            filter(sk::designBiquad(sk::kBiquadHighPass, rate, 300.0, 0.7071, 0.0), x);
            filter(sk::designBiquad(sk::kBiquadLowPass, rate, 3500.0, 0.7071, 0.0), x);
            // The level is set before the swell, so the swelled breath's RMS is not exactly
            // levelDb. The swell gain runs from 0.4 at the ends to 1.25 in the middle.
            toRmsDb(x, p.levelDb);
            for (std::size_t i = 0; i < n; ++i) // swells and fades, never quite silent
                x[i] *= static_cast<float>(0.4 + 0.85 * std::sin(std::numbers::pi * static_cast<double>(i) / n));
            break;
        }
        case Kind::click: {
            // a 2 ms decaying broadband tick inside the piece's span of floor
            const auto len = static_cast<std::size_t>(0.002 * rate);
            const std::size_t at = n / 2;
            const float peak = std::pow(10.0f, p.levelDb / 20.0f);
            // At 48 kHz the tick lasts 96 samples from the middle of the piece, with a random sign
            // on each sample, decaying to e^-3 of the peak.
            for (std::size_t i = 0; i < len && at + i < n; ++i)
                x[at + i] = peak * std::exp(-3.0f * static_cast<float>(i) / static_cast<float>(len))
                    * (gauss(rng) > 0.0f ? 1.0f : -1.0f);
            break;
        }
        case Kind::hiss:
            for (float& v : x)
                v = gauss(rng);
            // Two high-pass passes give a steeper slope below 5 kHz.
            for (int pass = 0; pass < 2; ++pass)
                filter(sk::designBiquad(sk::kBiquadHighPass, rate, 5000.0, 0.7071, 0.0), x);
            // The low-pass cutoff is held to 0.45 of the rate: 11000 Hz at 48 kHz, 9922.5 Hz at
            // 22.05 kHz.
            filter(sk::designBiquad(sk::kBiquadLowPass, rate, std::min(11000.0, 0.45 * rate), 0.7071, 0.0), x);
            toRmsDb(x, p.levelDb);
            fade(x, static_cast<std::size_t>(0.005 * rate));
            break;
        case Kind::pause:
            break;
        }
        const float floorGain = std::pow(10.0f, floorDb / 20.0f);
        // The floor noise goes on every piece, pauses included, so no stretch of the take is
        // digital silence.
        for (float& v : x)
            v += floorGain * gauss(rng);
        t.samples.insert(t.samples.end(), x.begin(), x.end());
    }
    return t;
}

} // namespace vocaltake
