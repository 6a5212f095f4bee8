// Takes as users record them at home, made here so that a bench or a test needs no
// recording from outside. A raw spoken take: phrases of synthetic syllables whose
// levels sit up to 14 dB apart, mains hum at 60, 120 and 180 Hz, pink room noise, a
// short high-passed click every 3.7 s and a DC offset. A sung take: long notes with
// vibrato, plosive thumps at the phrases' starts, breaths between them and a few
// notes pushed into the converter's limit, their crests clipped flat. Both are 48 kHz
// mono on the 24-bit grid, as a file of the recording would hold them; the same
// seconds and seed give the same samples.
#pragma once

#include "dsp/BiquadDesigner.h"
#include "engine/io/AudioBuffer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

namespace usertake {

enum class Kind { Spoken, Sung };

namespace detail {

struct Filter {
    sk::BiquadCoeffs c{};
    double s1 = 0.0, s2 = 0.0;
    void design(unsigned type, double rate, double f, double q) { c = sk::designBiquad(type, rate, f, q, 0.0); }
    double run(double in)
    {
        const double out = c.b0 * in + s1;
        s1 = c.b1 * in + s2 - c.a1 * out;
        s2 = c.b2 * in - c.a2 * out;
        return out;
    }
};

// Pink noise of about unit RMS (Kellet's economy filter).
struct Pink {
    double b0 = 0.0, b1 = 0.0, b2 = 0.0;
    double next(double w)
    {
        b0 = 0.99765 * b0 + w * 0.0990460;
        b1 = 0.96300 * b1 + w * 0.2965164;
        b2 = 0.57000 * b2 + w * 1.0526913;
        return (b0 + b1 + b2 + w * 0.1848) * 0.3;
    }
};

// A voiced sound: a softened sawtooth at f0 through three formant resonators.
struct Voice {
    double phase = 0.0, soft = 0.0;
    Filter formant[3];
    void vowel(double rate, const double (&f)[3])
    {
        for (int k = 0; k < 3; ++k)
            formant[k].design(sk::kBiquadBandPass, rate, f[k], 4.0 + 2.0 * k);
    }
    double next(double f0, double rate)
    {
        phase += f0 / rate;
        phase -= std::floor(phase);
        soft += 0.35 * ((2.0 * phase - 1.0) - soft);
        return 1.6 * formant[0].run(soft) + 1.0 * formant[1].run(soft) + 0.45 * formant[2].run(soft);
    }
};

constexpr double kVowels[][3] = {
    {730.0, 1090.0, 2440.0}, {530.0, 1840.0, 2480.0}, {270.0, 2290.0, 3010.0},
    {570.0, 840.0, 2410.0},  {300.0, 870.0, 2240.0},  {660.0, 1720.0, 2410.0},
};

inline float onGrid(double v)
{
    const double full = 8388608.0;
    return static_cast<float>(std::clamp(std::nearbyint(v * full), -full, full - 1.0) / full);
}

// The spoken take's voice: phrases of 4 to 10 syllables, a pause before each, some
// syllables opening on an s or a plosive, each phrase at its own level.
inline void spokenVoice(std::vector<double>& x, double rate, std::mt19937& gen)
{
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::normal_distribution<double> normal(0.0, 1.0);
    Voice voice;
    Filter hiss[2];
    hiss[0].design(sk::kBiquadHighPass, rate, 4500.0, 0.7071);
    hiss[1].design(sk::kBiquadHighPass, rate, 4500.0, 0.7071);
    const auto at = [&](double seconds) { return static_cast<std::size_t>(seconds * rate); };
    std::size_t i = at(0.6);
    // Levels that wander over 14 dB from phrase to phrase, the extremes both used.
    const double levels[] = {0.0, -9.0, -4.0, -14.0, -2.0, -11.0, -6.0, -1.0, -13.0, -7.0};
    std::size_t phrase = 0;
    while (i + at(3.0) < x.size()) {
        const double gain = std::pow(10.0, levels[phrase++ % std::size(levels)] / 20.0);
        const int syllables = 4 + static_cast<int>(u(gen) * 7.0);
        const double start = 140.0 + 30.0 * u(gen);
        for (int s = 0; s < syllables && i + at(0.5) < x.size(); ++s) {
            const double opening = u(gen);
            if (opening < 0.3) { // an s
                const std::size_t len = at(0.06 + 0.05 * u(gen));
                for (std::size_t k = 0; k < len; ++k, ++i) {
                    const double env = std::sin(std::numbers::pi * static_cast<double>(k) / static_cast<double>(len));
                    x[i] += gain * 0.22 * env * hiss[1].run(hiss[0].run(normal(gen)));
                }
            } else if (opening < 0.45) { // a plosive: a burst and a low thump
                const std::size_t len = at(0.03);
                for (std::size_t k = 0; k < len; ++k) {
                    const double t = static_cast<double>(k) / rate;
                    x[i + k] += gain * (0.5 * std::sin(2.0 * std::numbers::pi * 55.0 * t) * std::exp(-t / 0.01) +
                                        (k < at(0.005) ? 0.15 * normal(gen) : 0.0));
                }
                i += at(0.012);
            }
            voice.vowel(rate, kVowels[static_cast<std::size_t>(u(gen) * 6.0) % 6]);
            const std::size_t len = at(0.1 + 0.16 * u(gen));
            const double f0 = start * (1.0 - 0.25 * s / syllables) * (0.95 + 0.1 * u(gen));
            for (std::size_t k = 0; k < len; ++k, ++i) {
                const double t = static_cast<double>(k) / static_cast<double>(len);
                const double env = std::min({1.0, t / 0.15, (1.0 - t) / 0.25});
                x[i] += gain * 0.9 * env * voice.next(f0 * (1.0 + 0.06 * (0.5 - t)), rate);
            }
            i += at(0.06 * u(gen));
        }
        i += at(0.35 + 0.9 * u(gen));
    }
}

// The sung take's voice: phrases of 3 to 5 long notes with vibrato, a plosive thump at
// each phrase's start and a breath before it; the second phrase of every seven is sung so loud
// that its crests pass full scale.
inline void sungVoice(std::vector<double>& x, double rate, std::mt19937& gen)
{
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::normal_distribution<double> normal(0.0, 1.0);
    Voice voice;
    Pink air;
    Filter breathBand;
    breathBand.design(sk::kBiquadBandPass, rate, 1800.0, 0.6);
    const auto at = [&](double seconds) { return static_cast<std::size_t>(seconds * rate); };
    const double scale[] = {196.0, 220.0, 247.0, 262.0, 294.0, 330.0, 349.0, 392.0};
    std::size_t i = at(0.5), phrase = 0;
    double time = 0.0;
    while (i + at(8.0) < x.size()) {
        // A breath in, then the phrase.
        const std::size_t breath = at(0.4);
        for (std::size_t k = 0; k < breath; ++k) {
            const double env = std::sin(std::numbers::pi * static_cast<double>(k) / static_cast<double>(breath));
            x[i + k] += 0.03 * env * breathBand.run(air.next(normal(gen)));
        }
        i += breath + at(0.15);
        const bool hot = phrase % 7 == 1;
        const double gain = hot ? 2.4 : std::pow(10.0, (-5.0 - 7.0 * u(gen)) / 20.0);
        ++phrase;
        for (std::size_t k = 0; k < at(0.04); ++k) {
            const double t = static_cast<double>(k) / rate;
            x[i + k] += 0.7 * std::sin(2.0 * std::numbers::pi * 48.0 * t) * std::exp(-t / 0.014);
        }
        const int notes = 3 + static_cast<int>(u(gen) * 3.0);
        for (int n = 0; n < notes; ++n) {
            voice.vowel(rate, kVowels[static_cast<std::size_t>(u(gen) * 3.0) % 3]);
            const double f0 = scale[static_cast<std::size_t>(u(gen) * 8.0) % 8];
            const std::size_t len = at(1.2 + 2.0 * u(gen));
            for (std::size_t k = 0; k < len; ++k, ++i, time += 1.0 / rate) {
                const double t = static_cast<double>(k) / static_cast<double>(len);
                const double env = std::min({1.0, t / 0.05, (1.0 - t) / 0.08});
                const double vibrato = 1.0 + 0.015 * std::sin(2.0 * std::numbers::pi * 5.5 * time) * std::min(1.0, t * 3.0);
                x[i] += gain * 0.45 * env * voice.next(f0 * vibrato, rate);
            }
        }
        i += at(0.6 + 0.8 * u(gen));
    }
}

} // namespace detail

inline sk::AudioBuffer make(Kind kind, double seconds, std::uint32_t seed = 59)
{
    const double rate = 48000.0;
    const auto n = static_cast<std::size_t>(seconds * rate);
    std::vector<double> x(n, 0.0);
    std::mt19937 gen(seed);
    std::normal_distribution<double> normal(0.0, 1.0);
    if (kind == Kind::Spoken)
        detail::spokenVoice(x, rate, gen);
    else
        detail::sungVoice(x, rate, gen);

    // The room: pink noise and mains hum, as loud in the pauses as under the voice.
    detail::Pink room;
    const double humDb[3] = {-50.0, -56.0, -61.0};
    double humAmp[3];
    for (int h = 0; h < 3; ++h)
        humAmp[h] = std::pow(10.0, humDb[h] / 20.0);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / rate;
        double hum = 0.0;
        for (int h = 0; h < 3; ++h)
            hum += humAmp[h] * std::sin(2.0 * std::numbers::pi * 60.0 * (h + 1) * t + h);
        x[i] += 0.0012 * room.next(normal(gen)) + (kind == Kind::Spoken ? hum : 0.4 * hum);
    }
    if (kind == Kind::Spoken) {
        // A short click every 3.7 s: a spike through a high-pass, as a chair or a
        // cable gives it.
        const auto every = static_cast<std::size_t>(3.7 * rate);
        for (std::size_t at = static_cast<std::size_t>(1.3 * rate); at + 256 < n; at += every) {
            detail::Filter hp;
            hp.design(sk::kBiquadHighPass, rate, 2000.0, 0.9);
            for (std::size_t k = 0; k < 256; ++k)
                x[at + k] += hp.run(k == 0 ? 0.55 : (k == 1 ? -0.25 : 0.0));
        }
    }
    sk::AudioBuffer b;
    b.sampleRate = rate;
    b.channels = 1;
    b.planes[0].resize(n);
    const double dc = kind == Kind::Spoken ? 0.012 : 0.004;
    for (std::size_t i = 0; i < n; ++i)
        b.planes[0][i] = detail::onGrid(x[i] + dc);
    return b;
}

} // namespace usertake
