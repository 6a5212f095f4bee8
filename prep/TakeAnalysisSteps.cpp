/*
 * Standalone steps of preparing a loaded take. They refuse formats that cannot be prepared, zero
 * non-finite or oversized samples in parallel ranges, and decide mono or stereo from channel
 * energies and correlation. They then move the chosen channels into a fresh buffer, count clipped
 * runs, and give the analysis gain and block length. The steps share no state, but
 * takeDecidedChannels expects a decision made by decideStereo on the same input, and it leaves
 * that input empty.
 */
#include "prep/TakeAnalysisSteps.h"

#include "dsp/WorkPool.h"
#include "prep/BufferMeasures.h"

#include <algorithm>
#include <cmath>

namespace sk::prep {

bool checkTakeFormat(const AudioBuffer& input, std::string& error)
{
    const double rate = input.sampleRate;
    const bool rateOk = rate >= 8000.0 && rate <= 384000.0; // false for NaN
    const bool channelsOk = input.channels == 1 || input.channels == 2;
    if (!rateOk || !channelsOk || (input.channels == 2 && input.planes[0].size() != input.planes[1].size())) {
        error = "This audio format cannot be prepared.";
        return false;
    }
    // Half a second of samples at this rate, e.g. 24000 at 48 kHz; only plane 0 is checked, which
    // the test above has already tied to plane 1 for stereo.
    if (input.planes[0].size() < static_cast<std::size_t>(0.5 * rate)) {
        error = "The recording is too short (under half a second).";
        return false;
    }
    return true;
}

void removeUnusableSamples(AudioBuffer& input, WorkPool* pool)
{
    // Each sample alone: the planes go in ranges, side by side with threads.
    constexpr std::size_t kRange = std::size_t{1} << 18;
    for (int ch = 0; ch < std::clamp(input.channels, 0, 2); ++ch) {
        std::vector<float>& plane = input.planes[static_cast<std::size_t>(ch)];
        // Piece count is the ceiling of size over range: 2^18 + 1 samples give two pieces, an
        // empty plane none. Each piece writes only its own range.
        runPieces(pool, (plane.size() + kRange - 1) / kRange, [&](std::size_t r) {
            const std::size_t end = std::min(plane.size(), (r + 1) * kRange);
            // The negated less-than also zeroes NaN, whose comparisons are all false, along with
            // infinities and magnitudes of 64 and up.
            for (std::size_t i = r * kRange; i < end; ++i)
                if (!(std::fabs(plane[i]) < 64.0f))
                    plane[i] = 0.0f;
        });
    }
}

std::int32_t decideStereo(const AudioBuffer& input) noexcept
{
    if (input.channels != 2)
        return kRealStereo;
    const auto& left = input.planes[0];
    const auto& right = input.planes[1];
    const std::size_t n = std::min(left.size(), right.size());
    double ll = 0.0, rr = 0.0, lr = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double l = left[i], r = right[i];
        ll += l * l;
        rr += r * r;
        lr += l * r;
    }
    // A side with under 0.001 of the other's energy (30 dB below) counts as absent. Two silent
    // sides give ll = rr = 0, so neither test fires, c becomes 0 and the result is kRealStereo.
    if (rr < 0.001 * ll)
        return kLeftOnly;
    if (ll < 0.001 * rr)
        return kRightOnly;
    // Normalised correlation in -1..1; the 1e-30 floor on the product avoids dividing by zero.
    const double c = lr / std::sqrt(std::max(1e-30, ll * rr));
    if (c > 0.98)
        return kSameOnBothSides;
    if (c < -0.5)
        return ll < rr ? kRightOnly : kLeftOnly; // opposed channels: keep the louder side
    return kRealStereo;
}

void takeDecidedChannels(AudioBuffer& input, std::int32_t decision, AudioBuffer& audio)
{
    audio.clear();
    audio.sampleRate = input.sampleRate;
    if (input.channels == 2 && decision == kRealStereo) {
        audio.channels = 2;
        audio.planes[0] = std::move(input.planes[0]);
        audio.planes[1] = std::move(input.planes[1]);
    } else if (input.channels == 2 && decision == kSameOnBothSides) {
        audio.channels = 1;
        monoMix(input, audio.planes[0]);
    } else {
        // A stereo input decided as one side keeps plane 1 only for kRightOnly, otherwise plane 0;
        // a mono input keeps its only plane.
        audio.channels = input.channels >= 1 ? 1 : 0;
        audio.planes[0] = std::move(input.planes[decision == kRightOnly && input.channels == 2 ? 1 : 0]);
    }
    input.clear();
}

std::int32_t countClippedSamples(const AudioBuffer& audio, float samplePeakDb) noexcept
{
    // Peak dB back to linear, where 0 dBFS gives 1.0. Below 0.985 (about -0.13 dB) nothing is
    // counted, and a NaN peak fails the negated test too.
    const auto p = static_cast<float>(std::pow(10.0, static_cast<double>(samplePeakDb) / 20.0));
    if (!(p >= 0.985f))
        return 0;
    // Samples within 0.05% of the peak are at the top. Only runs of three or more add to the
    // total, and a run still open at the plane's end is added after the loop.
    const float top = 0.9995f * p;
    std::int64_t total = 0;
    for (int ch = 0; ch < std::clamp(audio.channels, 0, 2); ++ch) {
        std::int64_t run = 0;
        for (const float x : audio.planes[static_cast<std::size_t>(ch)]) {
            if (std::fabs(x) >= top) {
                ++run;
                continue;
            }
            if (run >= 3)
                total += run;
            run = 0;
        }
        if (run >= 3)
            total += run;
    }
    return static_cast<std::int32_t>(std::min<std::int64_t>(total, INT32_MAX));
}

float analysisGainFromLevels(const std::vector<float>& levels)
{
    std::vector<float> audible;
    for (const float l : levels)
        if (l > -100.0f)
            audible.push_back(l);
    // Blocks at -100 dB or lower are left out as silence. With none left the loud level is taken
    // as -20, giving a gain of 0; loud blocks at -32 dB give +12 dB.
    const float loud = audible.empty() ? -20.0f : loudBlockLevelDb(audible);
    return std::clamp(-20.0f - loud, -40.0f, 80.0f);
}

std::int32_t analysisBlockLength(double sampleRate) noexcept
{
    // Ten milliseconds of samples, 441 at 44.1 kHz; the floor of 1 keeps very low rates usable.
    return std::max<std::int32_t>(1, static_cast<std::int32_t>(std::round(0.01 * sampleRate)));
}

} // namespace sk::prep
