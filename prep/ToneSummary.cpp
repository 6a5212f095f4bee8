/*
 * Reduces a take's tone analysis to the summary the tone stages use, then measures from the audio
 * how far the voice's low-mid band stands above the reference curve compared with its 630-2500 Hz
 * region. summariseTone must run first, because lowMidsDb reads the summary's validity flags and
 * low-mid band edges. Both functions compare against the same reference curve. The spectral
 * measure averages power spectra of every fourth voiced frame, computed in parallel groups that
 * each reuse their own FFT plan.
 */
#include "prep/ToneSummary.h"

#include "dsp/WorkPool.h"

#include "dsp/PowerSpectrum.h"
#include "dsp/RealFft.h"
#include "engine/records/ThirdOctaveCurve.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>

namespace sk::prep {

namespace {

// Reference curve value at any frequency, read from kReferenceToneDb through thirdOctaveCurveAt.
float reference(double hz) noexcept { return thirdOctaveCurveAt(kReferenceToneDb.data(), static_cast<float>(hz)); }

// Transform length grows with the rate so bins stay near 11 Hz wide: 2048 at 24 kHz and 4096 at 48
// kHz both give 11.7 Hz.
int transformSize(double rate) noexcept
{
    if (rate <= 24000.0)
        return 2048;
    if (rate <= 50000.0)
        return 4096;
    if (rate <= 100000.0)
        return 8192;
    return 16384;
}

} // namespace

ToneSummary& summariseTone(ToneSummary& summary, const TakeAnalysis& analysis)
{
    // Reset first, so every early return leaves valid at 0 and all fields at their defaults.
    summary = ToneSummary{};
    const std::size_t n = std::min(analysis.gridHz.size(), analysis.toneDb.size());
    if (!analysis.valid || n == 0)
        return summary;
    double sum = 0.0;
    std::size_t count = 0;
    for (std::size_t k = 0; k < n; ++k)
        if (analysis.gridHz[k] >= 630.0f && analysis.gridHz[k] <= 2500.0f) {
            sum += analysis.toneDb[k];
            ++count;
        }
    if (count == 0)
        return summary;
    // The 630-2500 Hz mean is subtracted from every point, so that region averages 0 dB.
    const double mean = sum / static_cast<double>(count);
    summary.freqHz.assign(analysis.gridHz.begin(), analysis.gridHz.begin() + static_cast<std::ptrdiff_t>(n));
    summary.toneDb.resize(n);
    for (std::size_t k = 0; k < n; ++k)
        summary.toneDb[k] = static_cast<float>(analysis.toneDb[k] - mean);

    // At 50 Hz or less the analysis pitch is replaced: f0 by 150 Hz, the 10th percentile by f0.
    // lowestHz sits 8% below it, never under 70 Hz.
    summary.f0Hz = analysis.f0Median > 50.0f ? analysis.f0Median : 150.0f;
    summary.lowestHz = std::max(70.0f, 0.92f * (analysis.f0P10 > 50.0f ? analysis.f0P10 : summary.f0Hz));
    summary.topHz = analysis.topHz;
    // Low-mid band from 1.9 to 3.4 times f0, with at least 170 Hz at the bottom and 480..760 Hz at
    // the top. For f0 = 200 the band is 380..680 Hz, ratio 1.79, valid. For f0 = 300 it is
    // 570..760, ratio 1.33, so there is no band.
    summary.lowMidLoHz = std::max(170.0f, 1.9f * summary.f0Hz);
    summary.lowMidHiHz = std::max(480.0f, std::min(760.0f, 3.4f * summary.f0Hz));
    summary.lowMidValid = summary.lowMidHiHz >= 1.45f * summary.lowMidLoHz ? 1 : 0;
    if (summary.lowMidValid != 0) {
        double excess = 0.0;
        std::size_t points = 0;
        for (std::size_t k = 0; k < n; ++k) {
            const float f = summary.freqHz[k];
            if (f >= summary.lowMidLoHz && f <= summary.lowMidHiHz) {
                excess += summary.toneDb[k] - reference(f);
                ++points;
            }
        }
        summary.lowMidExcessDb = points > 0 ? static_cast<float>(excess / static_cast<double>(points)) : 0.0f;
    }
    summary.valid = 1;
    return summary;
}

float lowMidsDb(const std::vector<float>& mono, double sampleRate, const FrameMap& map, const ToneSummary& summary,
                WorkPool* pool)
{
    if (summary.valid == 0 || summary.lowMidValid == 0)
        return 0.0f;
    const int m = transformSize(sampleRate);
    const auto half = static_cast<std::size_t>(m / 2);
    const double binWidth = sampleRate / m;
    const std::vector<float> window = PowerSpectrum::hannWindow(m);
    std::vector<double> sum(half + 1, 0.0);

    const auto length = static_cast<std::int64_t>(mono.size());
    const auto hop = static_cast<std::int64_t>(map.hop);
    const std::size_t frames = std::min(static_cast<std::size_t>(std::max(0, map.frameCount)), map.voiced.size());
    std::vector<std::int64_t> starts;
    for (std::size_t j = 0; j < frames; j += 4) {
        if (map.voiced[j] == 0)
            continue;
        // Window centred on the middle of frame j's hop; windows that would run past either end of
        // mono are skipped, not padded.
        const std::int64_t start = static_cast<std::int64_t>(j) * hop + hop / 2 - m / 2;
        if (start < 0 || start > length - m)
            continue;
        starts.push_back(start);
    }
    // The spectra of a round of frames side by side, a plan for each group of them;
    // they are added up in the frames' order.
    constexpr std::size_t kGroups = 8, kPerGroup = 8, kRound = kGroups * kPerGroup;
    std::vector<std::unique_ptr<RealFft>> plans(kGroups);
    // One power row per frame of a round, reused for each round of up to 64 frames.
    std::vector<double> power(std::min(kRound, starts.size()) * (half + 1));
    for (std::size_t first = 0; first < starts.size(); first += kRound) {
        const std::size_t count = std::min(kRound, starts.size() - first);
        // Group g writes only its own eight rows and uses its own plan, made on first use. The sum
        // is taken serially afterwards, so it follows the frames' order whatever the threads do.
        runPieces(pool, (count + kPerGroup - 1) / kPerGroup, [&](std::size_t g) {
            if (!plans[g])
                plans[g] = std::make_unique<RealFft>(m);
            for (std::size_t i = g * kPerGroup; i < std::min(count, (g + 1) * kPerGroup); ++i)
                PowerSpectrum::compute(*plans[g], mono.data() + starts[first + i], window.data(),
                                       power.data() + i * (half + 1));
        });
        for (std::size_t i = 0; i < count; ++i)
            for (std::size_t k = 0; k <= half; ++k)
                sum[k] += power[i * (half + 1) + k];
    }
    const auto used = static_cast<int>(starts.size());
    if (used < 8)
        return 0.0f;

    // Mean power per bin over the third octave around f, spread over the band's width.
    auto level = [&](double f) {
        // Third-octave edges at f times 2^(-1/6) and 2^(1/6); bin 0 is excluded and hi is never
        // below lo. For f = 500 at 48 kHz (11.72 Hz bins) this covers bins 38..48.
        const long lo = std::max(1L, std::lround(0.8908987 * f / binWidth));
        const long hi = std::min(static_cast<long>(half), std::max(lo, std::lround(1.1224620 * f / binWidth)));
        if (lo > static_cast<long>(half))
            return -300.0;
        double s = 0.0;
        for (long k = lo; k <= hi; ++k)
            s += sum[static_cast<std::size_t>(k)];
        // Mean power per bin scaled by the band's width (0.2316 f) over the bin width; 1e-30 keeps
        // log10 finite for silent bins.
        return 10.0 * std::log10(f * 0.23156333 * s / (static_cast<double>(hi - lo + 1) * binWidth) + 1e-30);
    };
    const double semitone = std::pow(2.0, 1.0 / 12.0);
    double a = 0.0;
    int steps = 0;
    // a is the mean of level minus reference on semitone steps across the low-mid band. b and r
    // are the mean level and the mean reference over 630-2500 Hz, so the result is the low-mid
    // excess minus the mid-region excess.
    for (double f = summary.lowMidLoHz; f <= 1.0001 * summary.lowMidHiHz; f *= semitone, ++steps)
        a += level(f) - reference(f);
    a = steps > 0 ? a / steps : 0.0;
    double b = 0.0, r = 0.0;
    steps = 0;
    for (double f = 630.0; f <= 2500.25; f *= semitone, ++steps) {
        b += level(f);
        r += reference(f);
    }
    if (steps > 0) {
        b /= steps;
        r /= steps;
    }
    return static_cast<float>(a - b + r);
}

} // namespace sk::prep
