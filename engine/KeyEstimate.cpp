/*
 * Estimates the musical key, tuning offset and pitch-class profile of a mono take. detectKey runs
 * every sample through a pitch tracker and turns each voiced frame's f0 into a fractional MIDI
 * note. It takes the tuning as the circular mean of the notes' fractional parts. It then counts
 * the stable frames into 12 pitch classes with that offset removed, and correlates the normalised
 * counts with major and minor profiles at every tonic. chooseKey reads those 24 scores and keeps
 * the best and the runner-up.
 */
#include "engine/KeyEstimate.h"

#include "suite/KeyCorrelation.h"
#include "suite/PitchTracker.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace sk {

KeyChoice chooseKey(const double scores[24]) noexcept
{
    // Both trackers start at -2, so candidate 0 stays best unless a later score beats it, and
    // scores below -2 never become the runner-up.
    double best = std::max(scores[0], -2.0);
    double second = -2.0;
    int bestCandidate = 0;
    for (int candidate = 1; candidate < 24; ++candidate) {
        const double score = scores[candidate];
        // Ties keep the earlier candidate; an equal score still counts as the runner-up.
        if (score > best) {
            second = best;
            best = score;
            bestCandidate = candidate;
        } else if (score > second) {
            second = score;
        }
    }
    KeyChoice choice;
    // Even candidates are major and odd ones minor; candidate 5 gives tonic 2, minor.
    choice.tonic = bestCandidate / 2;
    choice.mode = bestCandidate % 2 == 0 ? 1 : 2;
    // Example: best 0.8 and second 0.7 give 0.16 + 0.25 = 0.41, clamped to 0..1.
    choice.confidence = static_cast<float>(std::clamp(best * 0.2 + (best - second) * 2.5, 0.0, 1.0));
    return choice;
}

KeyEstimate detectKey(const float* samples, std::int64_t count, double rate)
{
    KeyEstimate result;
    if (samples == nullptr || count <= 0 || !(rate > 0.0))
        return result;

    suite::PitchTracker tracker;
    tracker.prepare(rate);
    std::vector<double> notes;
    for (std::int64_t i = 0; i < count; ++i) {
        // 440 Hz maps to note 69 and 880 Hz to 81; the max with 1 Hz keeps log2 finite.
        if (tracker.pushSample(samples[i]) && tracker.f0 > 0.0f)
            notes.push_back(12.0 * std::log2(std::max(static_cast<double>(tracker.f0), 1.0) / 440.0) + 69.0);
    }
    // Example: 100 voiced frames with hop 512 at 48000 Hz give about 1.07 s.
    result.seconds = static_cast<float>(static_cast<double>(notes.size()) * tracker.hop / rate);
    if (notes.size() < 20)
        return result;

    constexpr double twoPi = 2.0 * std::numbers::pi;
    double sinSum = 0.0, cosSum = 0.0;
    // Fractions are averaged as angles, so 0.98 and 0.02 average near 0 instead of 0.5.
    for (double n : notes) {
        const double frac = n - std::floor(n);
        sinSum += std::sin(twoPi * frac);
        cosSum += std::cos(twoPi * frac);
    }
    const double angle = std::atan2(sinSum, cosSum);
    // atan2 stays within -pi..pi, so the offset stays within -50..50 cents; fractions all at 0.1
    // give 10 cents.
    result.tuningCents = static_cast<float>(angle * 100.0 / twoPi);

    // Stable notes only: a frame close to both neighbours, so glides and jumps do not count.
    double counts[12] = {};
    int stable = 0;
    // The first and last frames lack a neighbour and never count; 0.35 means 35 cents.
    for (std::size_t i = 1; i + 1 < notes.size(); ++i) {
        if (std::fabs(notes[i] - notes[i - 1]) > 0.35 || std::fabs(notes[i] - notes[i + 1]) > 0.35)
            continue;
        // Example: note 60.1 with a 10-cent offset rounds to 60, pitch class 0. Low notes can be
        // negative, and % keeps the sign, hence the +12.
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
        // Dividing by the stable count makes the chroma sum to 1.
        chroma[k] = counts[k] / stable;
        result.chroma[static_cast<std::size_t>(k)] = static_cast<float>(chroma[k]);
    }

    double scores[24];
    for (int candidate = 0; candidate < 24; ++candidate) {
        const int tonic = candidate / 2;
        scores[candidate] = suite::keyCorrelation(
            chroma, candidate % 2 == 0 ? suite::kMajorKeyProfile : suite::kMinorKeyProfile, tonic);
    }
    const KeyChoice choice = chooseKey(scores);
    result.tonic = choice.tonic;
    result.mode = choice.mode;
    result.confidence = choice.confidence;
    return result;
}

} // namespace sk
