/*
 * Mixes the input to mid, passes each of six bands through two cascaded band-pass sections, and
 * sums the squares over windows of 20 ms (at least 32 samples). closeWindow turns the sums into
 * mean powers and offers the broadband level to steady. Once steady takes a window, closeWindow
 * updates a falling peak follower and the floor estimate, then decides whether the window holds
 * voice. Accepted windows feed running-mean powers, from which it publishes the mean level and the
 * band levels relative to it. prepare redesigns the sections and clears the floor tracker.
 */
#include "suite/InputMeter.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace sk::suite {

namespace {

constexpr float kFollowerFallDb = 0.002f;
constexpr int kStartWindows = 25;
constexpr int kLongestWait = 400;
constexpr float kWaitSpreadDb = 22.0f;
constexpr float kQuietestVoiceDb = -60.0f;
constexpr float kUnsetBelowFollowerDb = 25.0f;
constexpr float kSetBelowFollowerDb = 40.0f;
constexpr float kVoiceAboveFloorDb = 12.0f;
constexpr float kFloorRiseDb = 0.06f;
constexpr float kLoudAboveFloorDb = 15.0f;
constexpr std::int64_t kAveragedWindows = 1500;

// Floors zero power at -300 dB instead of minus infinity.
float powerDb(double power) noexcept { return static_cast<float>(10.0 * std::log10(std::max(1e-30, power))); }

} // namespace

InputMeter::InputMeter() noexcept = default;

void InputMeter::prepare(double sampleRate) noexcept
{
    rate = sampleRate;
    windowLength = std::max(32, static_cast<int>(0.02 * rate));
    for (int b = 0; b < kBands; ++b) {
        // Example: at 22050 Hz the 12000 Hz band moves to about 9261 Hz.
        const double centre = std::min(kBandHz[b], 0.42 * rate);
        sections[2 * b].design(centre, kBandQ[b], rate);
        sections[2 * b + 1].design(centre, kBandQ[b], rate);
    }
    reset();
    steady.clear();
}

void InputMeter::reset() noexcept
{
    for (Svf& s : sections)
        s.reset();
    windowCount = 0;
    std::fill(std::begin(windowSums), std::end(windowSums), 0.0);
}

void InputMeter::process(const float* left, const float* right, int frames) noexcept
{
    for (int i = 0; i < frames; ++i) {
        const float m = (left[i] + right[i]) * 0.5f;
        windowSums[0] += static_cast<double>(m) * m;
        for (int b = 0; b < kBands; ++b) {
            Svf& first = sections[2 * b];
            Svf& second = sections[2 * b + 1];
            // The first section's k-scaled band output feeds the second section, which sharpens
            // the band.
            const float inner = first.k * first.step(m, 0).band;
            const float out = second.k * second.step(inner, 0).band;
            windowSums[b + 1] += static_cast<double>(out) * out;
        }
        if (++windowCount >= windowLength)
            closeWindow();
    }
}

void InputMeter::closeWindow() noexcept
{
    const double count = static_cast<double>(windowCount);
    double window[kBands + 1];
    for (int k = 0; k <= kBands; ++k)
        window[k] = windowSums[k] / count;
    const float level = powerDb(window[0]);
    windowCount = 0;
    std::fill(std::begin(windowSums), std::end(windowSums), 0.0);

    // When steady does not take a window, that window changes nothing, not even the follower;
    // candidate is 1 dB above the lowest steady level.
    if (!steady.add(level))
        return;
    const float candidate = steady.lowest() + 1.0f;
    // Falls 0.002 dB per window, about 0.1 dB/s at 50 windows per second.
    follower = level > follower ? level : follower - kFollowerFallDb;

    float threshold = 0.0f;
    bool decided = false;
    if (!floorEstimated) {
        // Until the floor is known, anything clearly above silence counts as voice
        // unless it lies far below the loudest recent windows.
        if (steady.steadyWindows < kStartWindows ||
            (steady.steadyWindows < kLongestWait && follower - candidate <= kWaitSpreadDb)) {
            if (level <= kQuietestVoiceDb)
                return;
            threshold = follower - kUnsetBelowFollowerDb;
            decided = true;
        } else {
            floorDb = candidate;
            floorEstimated = true;
        }
    } else if (candidate < floorDb) {
        // The floor drops halfway to a lower candidate at once, but rises at most 0.06 dB per
        // window. It rises only after ten blocks of steady windows, and only if nothing has been
        // accepted yet or the candidate lies more than 15 dB under the mean level.
        floorDb += (candidate - floorDb) * 0.5f;
    } else if (steady.steadyWindows >= 10 * steady.blockLength &&
               (acceptedWindows == 0 || candidate < meanLevelDb - kLoudAboveFloorDb)) {
        floorDb = std::min(candidate, floorDb + kFloorRiseDb);
    }
    if (!decided) {
        // Example: with the floor at -70 dB and the follower at -20 dB, a -55 dB window passes
        // both tests (above -58 and above -60).
        if (level <= floorDb + kVoiceAboveFloorDb)
            return;
        threshold = follower - kSetBelowFollowerDb;
    }
    if (!(level > threshold))
        return;

    ++acceptedWindows;
    // Exact mean for the first 1500 accepted windows (30 s of 20 ms windows), then a fixed weight
    // of 1/1500.
    const double w = 1.0 / static_cast<double>(std::min(acceptedWindows, kAveragedWindows));
    for (int k = 0; k <= kBands; ++k)
        smoothedPowers[k] += (window[k] - smoothedPowers[k]) * w;
    acceptedSeconds = static_cast<float>(static_cast<double>(windowLength) * static_cast<double>(acceptedWindows) / rate);
    meanLevelDb = powerDb(smoothedPowers[0]);
    // Band levels are relative to the broadband mean, so the overall gain cancels out.
    for (int b = 0; b < kBands; ++b)
        bandLevelDb[b] = powerDb(smoothedPowers[b + 1]) - meanLevelDb;
}

} // namespace sk::suite
