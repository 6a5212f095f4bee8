// Raw vocal takes as they come from a home recording: spoken sentences or sung
// vowels with mains hum, room noise, mouth clicks, plosive thumps, a breath, a jump
// in level between phrases and a DC offset, in mono, dual mono or real stereo.
// The take also tells where its clean pauses are, for measuring hum and noise.
#pragma once

#include "engine/io/AudioBuffer.h"
#include "tests/prep/TakeFixtures.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

namespace rawtake {

enum class Layout { Mono, DualMono, Stereo };

struct Recipe {
    double rate = 48000.0;
    Layout layout = Layout::Mono;
    bool sung = false;
    float peakDb = -6.0f;     // peak of the voice before the noises are added
    double humHz = 50.0;
};

struct Take {
    sk::AudioBuffer audio;
    std::vector<std::pair<std::size_t, std::size_t>> quietPauses; // sample ranges with only hum and room noise
};

// Three sung phrases of a vowel at 220, 196 and 247 Hz with vibrato, 1.6 s each,
// framed by 0.8 s pauses; peak about 0.5.
inline std::vector<float> sungVowels(double rate)
{
    const auto pause = static_cast<std::size_t>(0.8 * rate);
    const auto note = static_cast<std::size_t>(1.6 * rate);
    const double notes[] = {220.0, 196.0, 247.0};
    const double formants[][2] = {{800.0, 90.0}, {1200.0, 110.0}, {2600.0, 160.0}};
    std::vector<float> out(pause, 0.0f);
    for (const double f0 : notes) {
        double phase = 0.0;
        const std::size_t at = out.size();
        out.resize(at + note, 0.0f);
        for (std::size_t i = 0; i < note; ++i) {
            const double t = static_cast<double>(i) / rate;
            const double f = f0 * (1.0 + 0.012 * std::sin(2.0 * M_PI * 5.2 * t));
            phase += 2.0 * M_PI * f / rate;
            const double env = std::min({1.0, t / 0.06, (1.6 - t) / 0.12});
            double v = 0.0;
            for (int h = 1; h * f0 < std::min(8000.0, 0.45 * rate); ++h) {
                const double fh = h * f0;
                double a = 0.0;
                for (const auto& fm : formants)
                    a += 1.0 / (1.0 + std::pow((fh - fm[0]) / fm[1], 2.0));
                v += (0.15 + a) / h * std::sin(h * phase);
            }
            out[at + i] = static_cast<float>(0.12 * env * v);
        }
        out.insert(out.end(), pause, 0.0f);
    }
    float peak = 0.0f;
    for (const float v : out)
        peak = std::max(peak, std::fabs(v));
    for (auto& v : out)
        v *= 0.5f / peak;
    return out;
}

// The voice as its runs of non-silent samples (start, end).
inline std::vector<std::pair<std::size_t, std::size_t>> voiceRuns(const std::vector<float>& v, double rate)
{
    std::vector<std::pair<std::size_t, std::size_t>> runs;
    const auto gap = static_cast<std::size_t>(0.3 * rate);
    std::size_t i = 0;
    while (i < v.size()) {
        while (i < v.size() && v[i] == 0.0f)
            ++i;
        if (i >= v.size())
            break;
        std::size_t last = i, j = i;
        while (j < v.size() && j - last < gap) {
            if (v[j] != 0.0f)
                last = j;
            ++j;
        }
        runs.emplace_back(i, last + 1);
        i = last + 1;
    }
    return runs;
}

// Empty audio when espeak-ng or sox is missing (spoken takes only).
inline Take make(const Recipe& recipe, std::uint32_t seed = 7)
{
    Take take;
    const double rate = recipe.rate;
    std::vector<float> voice = recipe.sung ? sungVowels(rate) : takefix::speechWithPauses(rate);
    if (voice.empty())
        return take;
    const auto runs = voiceRuns(voice, rate);
    // The later phrases come in louder: the singer moved closer.
    for (std::size_t r = 1; r < runs.size(); ++r)
        for (std::size_t i = runs[r].first; i < runs[r].second; ++i)
            voice[i] *= r % 2 == 1 ? 2.2f : 1.4f;
    float peak = 0.0f;
    for (const float v : voice)
        peak = std::max(peak, std::fabs(v));
    const float g = std::pow(10.0f, recipe.peakDb / 20.0f) / peak;
    for (auto& v : voice)
        v *= g;
    const std::size_t n = voice.size();
    const float ref = std::pow(10.0f, recipe.peakDb / 20.0f); // the noises follow the recording level

    std::mt19937 gen(seed);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    const auto roomNoise = [&](std::vector<float>& x, float levelDb) {
        const float a = std::pow(10.0f, levelDb / 20.0f) * ref;
        float lp = 0.0f;
        for (auto& v : x) {
            lp += 0.35f * (normal(gen) - lp); // a darker noise than white, as a room is
            v += a * 1.7f * lp;
        }
    };
    std::vector<float> left = voice;
    std::vector<float> right;
    if (recipe.layout == Layout::Stereo) {
        // A second microphone: later, quieter, its own noise.
        const auto delay = static_cast<std::size_t>(0.0011 * rate);
        right.assign(n, 0.0f);
        for (std::size_t i = delay; i < n; ++i)
            right[i] = 0.7f * voice[i - delay];
    }
    for (std::vector<float>* plane : {&left, &right}) {
        if (plane->empty())
            continue;
        roomNoise(*plane, -58.0f);
        for (std::size_t i = 0; i < n; ++i) {
            const double t = static_cast<double>(i) / rate;
            double hum = 0.0;
            for (int h = 1; h <= 5; h += 2)
                hum += std::sin(2.0 * M_PI * recipe.humHz * h * t + h) / (h * h);
            (*plane)[i] += static_cast<float>(0.008 * ref * hum) + 0.015f; // hum and a DC offset
        }
    }
    const auto addTo = [&](std::size_t at, const std::vector<float>& what, float gr) {
        for (std::size_t i = 0; i < what.size() && at + i < n; ++i) {
            left[at + i] += what[i];
            if (!right.empty())
                right[at + i] += gr * what[i];
        }
    };
    // A plosive thump at the start of each phrase.
    for (const auto& r : runs) {
        std::vector<float> thump(static_cast<std::size_t>(0.035 * rate));
        for (std::size_t i = 0; i < thump.size(); ++i) {
            const double t = static_cast<double>(i) / rate;
            thump[i] = static_cast<float>(0.55 * ref * std::sin(2.0 * M_PI * 45.0 * t) * std::exp(-t / 0.012));
        }
        addTo(r.first, thump, 0.6f);
    }
    // Mouth clicks in the first pause, a breath in the second.
    const std::size_t firstEnd = runs.front().first;
    for (int k = 0; k < 2; ++k) {
        std::vector<float> click(static_cast<std::size_t>(0.003 * rate));
        for (std::size_t i = 0; i < click.size(); ++i)
            click[i] = 0.35f * ref * normal(gen) * std::exp(-static_cast<float>(i) / static_cast<float>(0.0006 * rate));
        addTo(firstEnd - static_cast<std::size_t>((0.15 + 0.12 * k) * rate), click, 0.8f);
    }
    std::size_t breathAt = 0;
    if (runs.size() >= 2) {
        std::vector<float> breath(static_cast<std::size_t>(0.35 * rate));
        float a = 0.0f, b = 0.0f;
        for (std::size_t i = 0; i < breath.size(); ++i) {
            a += 0.5f * (normal(gen) - a);
            b += 0.5f * (a - b);
            const double t = static_cast<double>(i) / static_cast<double>(breath.size());
            breath[i] = static_cast<float>(0.05 * ref * std::sin(M_PI * t)) * (a - b);
        }
        breathAt = runs[1].first - static_cast<std::size_t>(0.45 * rate);
        addTo(breathAt, breath, 0.9f);
    }
    // Clean pauses: the start of the take up to the first click, and the last pause
    // well after the release of the voice (a pause cut glides in over 150 ms).
    const auto margin = static_cast<std::size_t>(0.1 * rate);
    const std::size_t firstClick = firstEnd - static_cast<std::size_t>(0.27 * rate);
    if (firstClick > 2 * margin)
        take.quietPauses.emplace_back(margin, firstClick - margin);
    if (runs.back().second + 7 * margin < n)
        take.quietPauses.emplace_back(runs.back().second + 5 * margin, n - margin);

    take.audio.sampleRate = rate;
    if (recipe.layout == Layout::Mono) {
        take.audio.channels = 1;
        take.audio.planes[0] = std::move(left);
    } else {
        take.audio.channels = 2;
        take.audio.planes[1] = recipe.layout == Layout::Stereo ? std::move(right) : left;
        take.audio.planes[0] = std::move(left);
    }
    return take;
}

} // namespace rawtake
