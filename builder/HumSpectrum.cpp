/*
 * Builds the spectrum of a take's quiet stretches and rates single hum lines in it. humSpectrum
 * first measures a dB level per analysis frame and takes the 10th-percentile level plus 6 dB as a
 * quiet limit. It then looks for windows lying wholly in silence and, failing that, in quiet
 * frames that are neither voiced nor sibilant. Each search is tried at the full and the half
 * window size, summing Hann power spectra of up to 40 windows at 75 % overlap and stopping at the
 * first try that finds 3 or more. HumSpectrum::harmonicProminence reads such a sum through a
 * pointer, finds the peak near a frequency, refines its place and rates it against the median of
 * nearby bins.
 */
#include "builder/HumSpectrum.h"

#include "builder/RankSelect.h"
#include "dsp/ComplexFft.h"
#include "dsp/FrameClass.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace sk {

namespace {

constexpr int kMaxWindows = 40;

// At 48 kHz the window must hold at least 16320 samples, so 4096 doubles twice to 16384. At 96 kHz
// it becomes 32768.
int fullWindowSize(double rate)
{
    int w = 4096;
    while (static_cast<double>(w) < 0.34 * rate && w < (1 << 30))
        w *= 2;
    return w;
}

} // namespace

int humSpectrum(const float* samples, std::uint64_t count, double rate, const std::vector<std::uint8_t>& frameClasses,
                int hop, int* windowSize, std::vector<double>& spectrum)
{
    const int w0 = fullWindowSize(rate);
    if (windowSize != nullptr)
        *windowSize = w0;
    if (samples == nullptr || hop < 1)
        return 0;

    const auto frames = static_cast<std::int64_t>(frameClasses.size());
    const auto h = static_cast<std::uint64_t>(hop);
    // Frames that start past the end of the samples keep -200 dB.
    std::vector<float> levels(frameClasses.size(), -200.0f);
    for (std::size_t i = 0; i < levels.size(); ++i) {
        const std::uint64_t from = i * h;
        if (from >= count)
            break;
        const std::uint64_t to = std::min(from + h, count);
        double sum = 0.0;
        for (std::uint64_t s = from; s < to; ++s)
            sum += static_cast<double>(samples[s]) * samples[s];
        // Each level is the frame's mean square in dB; the 1e-30 keeps the logarithm finite on
        // digital silence.
        levels[i] = static_cast<float>(10.0 * std::log10(sum / static_cast<double>(to - from) + 1e-30));
    }
    float quietLimit = -194.0f;
    if (!levels.empty()) {
        std::vector<float> sorted = levels;
        // A copy is ranked so that levels stays in frame order for the per-frame test below.
        quietLimit = valueOfRank(sorted, sorted.size() / 10) + 6.0f;
    }

    const auto silence = classByte(FrameClass::silence);
    const auto voiced = classByte(FrameClass::voiced);
    const auto sibilant = classByte(FrameClass::sibilant);
    int last = 0;
    ComplexFft fft;
    std::vector<double> windowed;
    std::vector<double> hann;
    std::vector<double> powers;
    for (int pass = 0; pass < 2; ++pass) {
        // The tries run in this order: silence at full size, silence at half size, quiet frames at
        // full size, then quiet frames at half size.
        for (const int w : {w0, w0 / 2}) {
            const auto size = static_cast<std::uint64_t>(w);
            // A window longer than the take is skipped, and spectrum is left as it was.
            if (size > count)
                continue;
            fft.plan(w);
            hann.resize(size);
            for (int j = 0; j < w; ++j)
                hann[static_cast<std::size_t>(j)] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * j / w);
            windowed.resize(size);
            powers.resize(size / 2 + 1);
            // The sum is zeroed for each size, so it only ever holds windows of one size.
            spectrum.assign(size / 2 + 1, 0.0);
            int taken = 0;
            for (std::uint64_t start = 0; start + size <= count && taken < kMaxWindows; start += size / 4) {
                const auto s = static_cast<std::int64_t>(start);
                // The frames checked run from the one starting half a hop before the window to the
                // one holding its last sample. For example, hop 512, start 4096 and w 16384 give
                // frames 7 to 39.
                const std::int64_t first = std::max<std::int64_t>(0, (s - hop / 2) / hop);
                const std::int64_t lastFrame = (s + w - 1) / hop;
                // A window that reaches past the classified frames is skipped rather than ending
                // the search.
                if (lastFrame >= frames)
                    continue;
                bool usable = true;
                for (std::int64_t f = first; f <= lastFrame && usable; ++f) {
                    const std::uint8_t c = frameClasses[static_cast<std::size_t>(f)];
                    if (pass == 0)
                        usable = c == silence;
                    else
                        usable = c != voiced && c != sibilant && levels[static_cast<std::size_t>(f)] <= quietLimit;
                }
                if (!usable)
                    continue;
                for (std::size_t j = 0; j < size; ++j)
                    windowed[j] = static_cast<double>(samples[start + j]) * hann[j];
                fft.powerSpectrum(windowed.data(), powers.data());
                for (std::size_t b = 0; b < powers.size(); ++b)
                    spectrum[b] += powers[b];
                ++taken;
            }
            last = taken;
            if (taken >= 3) {
                if (windowSize != nullptr)
                    *windowSize = w;
                return taken;
            }
        }
    }
    // When no try reached 3 windows, this returns the count from the last size tried, and
    // windowSize keeps the full size.
    return last;
}

float HumSpectrum::harmonicProminence(double frequencyHz, double* refinedHz, bool* narrow) const
{
    if (refinedHz != nullptr)
        *refinedHz = frequencyHz;
    if (narrow != nullptr)
        *narrow = false;
    if (power == nullptr || bins < 1 || static_cast<int>(power->size()) < bins || !(binHz > 0.0) ||
        !std::isfinite(frequencyHz))
        return 0.0f;
    const std::vector<double>& p = *power;

    // The search spans plus or minus 1.2 % around the nearest bin, at least one bin, and excludes
    // bin 0 and the top bin. With binHz 2.93, 60 Hz gives k 20 and d = ceil(0.25) = 1, so bins 19
    // to 21 are searched. If every bin is 0, k stays at the nearest bin.
    int k = static_cast<int>(std::lround(frequencyHz / binHz));
    const int d = std::max(1, static_cast<int>(std::ceil(0.012 * frequencyHz / binHz)));
    double e = 0.0;
    for (int b = std::max(1, k - d); b <= std::min(k + d, bins - 2); ++b) {
        if (p[static_cast<std::size_t>(b)] > e) {
            e = p[static_cast<std::size_t>(b)];
            k = b;
        }
    }

    std::vector<double> neighbours;
    // With binHz 2.93, near is 3 and far is 8, so up to 12 bins on both sides form the reference.
    const int near = static_cast<int>(std::ceil(6.0 / binHz));
    const int far = static_cast<int>(std::ceil(22.0 / binHz));
    for (int j = near; j <= far; ++j)
        for (const int b : {k - j, k + j})
            if (b > 0 && b < bins - 1)
                neighbours.push_back(p[static_cast<std::size_t>(b)]);

    if (refinedHz != nullptr) {
        double offset = 0.0;
        if (k > 1 && k < bins - 2 && e > 0.0) {
            const double a = std::log(p[static_cast<std::size_t>(k - 1)] + 1e-300);
            const double m = std::log(e);
            const double c = std::log(p[static_cast<std::size_t>(k + 1)] + 1e-300);
            const double den = a - 2.0 * m + c;
            // den is negative only when the log powers bend downward at k. The parabola's vertex
            // is then clamped to half a bin either side.
            if (den < -1e-12)
                offset = std::clamp(0.5 * (a - c) / den, -0.5, 0.5);
        }
        *refinedHz = (k + offset) * binHz;
    }
    if (narrow != nullptr)
        *narrow = k > 2 && k < bins - 3 && p[static_cast<std::size_t>(k - 2)] < 0.25 * e &&
                  p[static_cast<std::size_t>(k + 2)] < 0.25 * e;
    if (neighbours.empty())
        return 0.0f;
    // The upper median of the neighbours is used, and the result is 10 log10 of peak over median.
    const double median = valueOfRank(neighbours, neighbours.size() / 2);
    return static_cast<float>(10.0 * (std::log10(e + 1e-300) - std::log10(median + 1e-300)));
}

} // namespace sk
