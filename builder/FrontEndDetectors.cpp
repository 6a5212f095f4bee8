/*
 * Finds notch frequencies and clipping in a take. findHumNotches takes a power spectrum from
 * humSpectrum over the frames it selects by class. It first fits a 50 or 60 Hz family from
 * prominent harmonics, then fills the remaining slots with narrow peaks well above their
 * surroundings, skipping any close to a notch already written. detectClipping scans for runs of
 * near-equal samples close to the peak and turns their median level into a de-clip threshold.
 */
#include "builder/FrontEndDetectors.h"

#include "builder/HumSpectrum.h"
#include "builder/RankSelect.h"

#include <algorithm>
#include <cmath>

namespace sk {

namespace {

constexpr int kMaxFamilyNotches = 16;

// The notch width in Hz is 2 % of the nominal frequency held within 3 .. 12 Hz, then divided by
// 10^(depth/40); Q is the frequency over that width. At 50 Hz and 30 dB the width is 3 × 0.178 ≈
// 0.53 Hz and Q is about 94.
float notchQ(float frequency, double nominal, float depthDb)
{
    const double width = std::clamp(0.02 * nominal, 3.0, 12.0);
    return static_cast<float>(frequency / (std::pow(10.0, -depthDb / 40.0) * width));
}

// The refined peak when the line is prominent enough and lies within 0.5 % of f.
float notchFrequency(double f, double refined, float prominence)
{
    if (prominence >= 15.0f && std::fabs(refined - f) <= 0.005 * f)
        return static_cast<float>(refined);
    return static_cast<float>(f);
}

} // namespace

int findHumNotches(const float* samples, std::size_t count, double rate, const std::vector<std::uint8_t>& frameClasses,
                   int hop, HumNotch* notches, int maxNotches, float* baseHz)
{
    if (baseHz != nullptr)
        *baseHz = 0.0f;
    // Nothing is written without room for a notch, or when the spectrum has fewer than 3 windows.
    // binHz and bins describe one window of windowSize samples.
    if (maxNotches < 1 || notches == nullptr)
        return 0;
    int windowSize = 0;
    std::vector<double> power;
    if (humSpectrum(samples, count, rate, frameClasses, hop, &windowSize, power) < 3)
        return 0;
    HumSpectrum spectrum;
    spectrum.binHz = rate / windowSize;
    spectrum.bins = windowSize / 2 + 1;
    spectrum.power = &power;
    const double w = spectrum.binHz;

    // Counts how many of harmonics 1..6 of 50 Hz and of 60 Hz stand more than 12 dB out. A family
    // needs 2 or more, and 60 wins only with strictly more.
    int m50 = 0;
    int m60 = 0;
    for (int h = 1; h <= 6; ++h) {
        m50 += spectrum.harmonicProminence(50.0 * h, nullptr, nullptr) > 12.0f ? 1 : 0;
        m60 += spectrum.harmonicProminence(60.0 * h, nullptr, nullptr) > 12.0f ? 1 : 0;
    }

    int written = 0;
    const double upper = std::min(0.45 * rate, 1200.0);
    if (std::max(m50, m60) >= 2) {
        const double base = m60 > m50 ? 60.0 : 50.0;
        double refinedSum = 0.0;
        int harmonicSum = 0;
        for (int h = 1; h <= 8 && h * base < upper; ++h) {
            double refined = 0.0;
            if (spectrum.harmonicProminence(h * base, &refined, nullptr) > 12.0f) {
                refinedSum += refined;
                harmonicSum += h;
            }
        }
        // The fitted fundamental is the sum of the refined peak frequencies over the sum of their
        // harmonic numbers, held within 1 % of the base. Refined peaks at 100.4 and 150.6 Hz
        // (harmonics 2 and 3) give 251 / 5 = 50.2 Hz.
        const double fitted =
            harmonicSum > 0 ? std::clamp(refinedSum / harmonicSum, 0.99 * base, 1.01 * base) : base;
        // Takes up to 16 multiples of the fitted fundamental up to min(0.45 × rate, 1200 Hz). Each
        // one is kept only when more than 9 dB prominent, with a depth 3 dB over its prominence,
        // capped at 30 dB.
        for (int i = 1; i <= kMaxFamilyNotches && i * fitted <= upper && written < maxNotches; ++i) {
            const double f = i * fitted;
            double refined = 0.0;
            const float k = spectrum.harmonicProminence(f, &refined, nullptr);
            if (!(k > 9.0f))
                continue;
            HumNotch& n = notches[written++];
            n.freq = notchFrequency(f, refined, k);
            n.depthDb = std::min(k + 3.0f, 30.0f);
            n.q = notchQ(n.freq, f, n.depthDb);
        }
        // baseHz reports the family only when it produced at least one notch.
        if (written > 0 && baseHz != nullptr)
            *baseHz = static_cast<float>(base);
    }
    if (written >= maxNotches)
        return written;

    // Other steady tones: narrow local maxima well above their surroundings.
    const int bins = spectrum.bins;
    // Converts the spectrum to dB; the 1e-300 keeps an empty bin finite.
    std::vector<float> db(static_cast<std::size_t>(bins));
    for (int b = 0; b < bins; ++b)
        db[static_cast<std::size_t>(b)] =
            static_cast<float>(10.0 * std::log10(power[static_cast<std::size_t>(b)] + 1e-300));
    // The neighbourhood half-width is about 300 Hz in bins, at least 6 and at most 48.
    int half = static_cast<int>(std::lround(300.0 / w));
    if (half < 7)
        half = 6;
    half = std::min(half, 48);
    // Peaks are searched from 150 Hz (bin 2 at least) to min(0.45 × rate, 12 kHz). The search
    // stays 3 bins clear of the top, so the ±2 bin checks stay in range.
    const int from = std::max(static_cast<int>(std::ceil(150.0 / w)), 2);
    const int to = std::min(bins - 3, static_cast<int>(std::floor(std::min(0.45 * rate, 12000.0) / w)));
    struct Candidate {
        int bin;
        float height;
    };
    std::vector<Candidate> candidates;
    std::vector<float> around;
    for (int i = from; i <= to; ++i) {
        const float v = db[static_cast<std::size_t>(i)];
        // A candidate must be a local maximum: strictly above the left bin and not below the
        // right. The bins two away on each side must be more than 6 dB lower. Its height over the
        // median of the surrounding bins, leaving out bin 0 and the last bin, must reach 12 dB.
        if (!(v > db[static_cast<std::size_t>(i - 1)]) || v < db[static_cast<std::size_t>(i + 1)])
            continue;
        if (!(db[static_cast<std::size_t>(i - 2)] < v - 6.0f) || !(db[static_cast<std::size_t>(i + 2)] < v - 6.0f))
            continue;
        around.assign(db.begin() + std::max(i - half, 1), db.begin() + std::min(i + half, bins - 2) + 1);
        const float height = v - valueOfRank(around, (around.size() - 1) / 2);
        if (height >= 12.0f)
            candidates.push_back({i, height});
    }
    // Candidates are sorted tallest first; the stable sort keeps lower bins first among equal
    // heights.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.height > b.height; });
    for (const Candidate& c : candidates) {
        if (written >= maxNotches)
            break;
        const double f = c.bin * w;
        // A peak within 2 bins plus 2 % of any notch already written, family notches included, is
        // skipped.
        bool taken = false;
        for (int j = 0; j < written && !taken; ++j)
            taken = std::fabs(notches[j].freq - f) <= 2.0 * w + 0.02 * f;
        if (taken)
            continue;
        double refined = 0.0;
        bool narrow = false;
        const float k = spectrum.harmonicProminence(f, &refined, &narrow);
        // A peak must also be at least 10 dB prominent and flagged narrow. Its depth follows the
        // smaller of its height and its prominence.
        if (k < 10.0f || !narrow)
            continue;
        const float level = std::min(c.height, k);
        HumNotch& n = notches[written++];
        n.freq = notchFrequency(f, refined, level);
        n.depthDb = std::min(level + 3.0f, 30.0f);
        n.q = notchQ(n.freq, f, n.depthDb);
    }
    return written;
}

void detectClipping(const TakeAnalysis& take, const std::vector<float>& samples, double rate,
                    ChainSettings& settings)
{
    // Both outputs are zeroed first, so every early return leaves de-clipping off. Takes shorter
    // than one second, or peaking below 0.05, are not examined.
    settings[ChainSettings::kDeClipThreshold] = 0.0f;
    settings[ChainSettings::kClippedShare] = 0.0f;
    if (static_cast<double>(samples.size()) < rate)
        return;
    float peak = 0.0f;
    for (const float x : samples)
        peak = std::max(peak, std::fabs(x));
    if (!(peak >= 0.05f))
        return;

    // A flat top is a run of 2 or more same-signed samples at or above 98.5 % of the peak whose
    // magnitudes spread by at most 0.6 % of it. Its level is the middle of that spread. Runs that
    // fail these tests are still skipped over whole.
    const float high = 0.985f * peak;
    const float tolerance = 0.006f * peak;
    std::vector<float> tops;
    std::uint64_t topSamples = 0;
    std::size_t i = 0;
    while (i < samples.size()) {
        if (!(std::fabs(samples[i]) >= high)) {
            ++i;
            continue;
        }
        const bool positive = samples[i] > 0.0f;
        float lowest = std::fabs(samples[i]);
        float highest = lowest;
        std::size_t j = i + 1;
        while (j < samples.size() && std::fabs(samples[j]) >= high && (samples[j] > 0.0f) == positive) {
            lowest = std::min(lowest, std::fabs(samples[j]));
            highest = std::max(highest, std::fabs(samples[j]));
            ++j;
        }
        if (j - i >= 2 && highest - lowest <= tolerance) {
            tops.push_back(0.5f * (highest + lowest));
            topSamples += j - i;
        }
        i = j;
    }
    // The share is a percentage of the voiced samples. 100 tops of 3 samples over 10 voiced
    // seconds at 48 kHz give 300 / 480000 × 100 = 0.0625 %.
    const double share =
        100.0 * static_cast<double>(topSamples) / std::max(rate * static_cast<double>(take.voiceSeconds), 1.0);
    if (tops.size() < 40 || share < 0.03)
        return;
    // The threshold sits just below the median top level (0.995 ×), using the upper median when
    // the count is even.
    settings[ChainSettings::kDeClipThreshold] = 0.995f * valueOfRank(tops, tops.size() / 2);
    settings[ChainSettings::kClippedShare] = static_cast<float>(share);
}

} // namespace sk
