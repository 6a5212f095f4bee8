#include "engine/KeyEstimate.h"

#include "suite/KeyCorrelation.h"
#include "suite/PitchTracker.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace sk {

KeyEstimate detectKey(const float* samples, std::int64_t count, double rate)
{
    KeyEstimate result;
    if (samples == nullptr || count <= 0 || !(rate > 0.0))
        return result;

    suite::PitchTracker tracker;
    tracker.prepare(rate);
    std::vector<double> notes;
    for (std::int64_t i = 0; i < count; ++i) {
        if (tracker.pushSample(samples[i]) && tracker.f0 > 0.0f)
            notes.push_back(12.0 * std::log2(std::max(static_cast<double>(tracker.f0), 1.0) / 440.0) + 69.0);
    }
    result.seconds = static_cast<float>(static_cast<double>(notes.size()) * tracker.hop / rate);
    if (notes.size() < 20)
        return result;

    constexpr double twoPi = 2.0 * std::numbers::pi;
    double sinSum = 0.0, cosSum = 0.0;
    for (double n : notes) {
        const double frac = n - std::floor(n);
        sinSum += std::sin(twoPi * frac);
        cosSum += std::cos(twoPi * frac);
    }
    const double angle = std::atan2(sinSum, cosSum);
    result.tuningCents = static_cast<float>(angle * 100.0 / twoPi);

    // Stable notes only: a frame close to both neighbours, so glides and jumps do not count.
    double counts[12] = {};
    int stable = 0;
    for (std::size_t i = 1; i + 1 < notes.size(); ++i) {
        if (std::fabs(notes[i] - notes[i - 1]) > 0.35 || std::fabs(notes[i] - notes[i + 1]) > 0.35)
            continue;
        long pitchClass = std::lround(notes[i] - angle / twoPi) % 12;
        if (pitchClass < 0)
            pitchClass += 12;
        counts[pitchClass] += 1.0;
        ++stable;
    }
    if (stable < 10)
        return result;

    double chroma[12];
    for (int k = 0; k < 12; ++k) {
        chroma[k] = counts[k] / stable;
        result.chroma[static_cast<std::size_t>(k)] = static_cast<float>(chroma[k]);
    }

    double best = std::max(suite::keyCorrelation(chroma, suite::kMajorKeyProfile, 0), -2.0);
    double second = -2.0;
    int bestTonic = 0, bestMode = 1;
    for (int candidate = 1; candidate < 24; ++candidate) {
        const int tonic = candidate / 2;
        const int mode = candidate % 2 == 0 ? 1 : 2;
        const double score =
            suite::keyCorrelation(chroma, mode == 1 ? suite::kMajorKeyProfile : suite::kMinorKeyProfile, tonic);
        if (score > best) {
            second = best;
            best = score;
            bestTonic = tonic;
            bestMode = mode;
        } else if (score > second) {
            second = score;
        }
    }
    result.tonic = bestTonic;
    result.mode = bestMode;
    result.confidence = static_cast<float>(std::clamp(best * 0.2 + (best - second) * 2.5, 0.0, 1.0));
    return result;
}

} // namespace sk
