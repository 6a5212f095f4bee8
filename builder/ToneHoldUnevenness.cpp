/*
 * Measures how much the body-to-mids energy balance of voiced frames varies across a take. The
 * function slides a window of w frames forward by half a window and sums the body and mids
 * energies of the frames classed voiced. Each window with enough voiced frames gives one dB ratio,
 * and the median and spread of those ratios are the result.
 */
#include "builder/ToneHoldUnevenness.h"

#include "dsp/FrameClass.h"

#include <algorithm>
#include <cmath>

namespace sk {

void windowedBodyVsMids(const ToneHoldFrames& x, double seconds, float& median, float& unevenness, std::uint64_t& count)
{
    // These defaults stand unless at least four ratios exist. A hop below 1 returns at once with
    // count 0.
    median = 0.0f;
    unevenness = -99.0f;
    count = 0;
    if (x.hop < 1)
        return;
    const auto hop = static_cast<std::uint64_t>(x.hop);
    const auto samplesIn = [](double s) {
        return s > 0.0 ? static_cast<std::uint64_t>(std::floor(s)) : std::uint64_t{0};
    };
    // Example: 3 s at 48000 Hz with hop 480 gives 144000 / 480 = 300 frames per window and a step
    // of 150. The floor of 2 frames keeps the step at 1 or more, so the loop always advances.
    const std::uint64_t w = std::max<std::uint64_t>(2, samplesIn(seconds * x.sampleRate) / hop);
    const std::uint64_t step = w / 2;
    // Example: 0.4 s at 48000 Hz with hop 480 gives 19200 / 480 = 40 voiced frames needed per
    // window.
    const std::uint64_t needed = std::max<std::uint64_t>(1, samplesIn(0.4 * x.sampleRate) / hop);
    // Never past the energies or the classes, whatever the caller counted.
    const std::uint64_t frames = std::min<std::uint64_t>(
        {x.frames, x.take.frameClasses.size(), x.bodyEnergy.size(), x.midsEnergy.size()});

    std::vector<float> ratios;
    for (std::uint64_t start = 0; start + w <= frames; start += step) {
        std::uint64_t voiced = 0;
        double body = 0.0;
        double mids = 0.0;
        for (std::uint64_t f = start; f < start + w; ++f) {
            if (x.take.frameClasses[f] != classByte(FrameClass::voiced))
                continue;
            ++voiced;
            body += x.bodyEnergy[f];
            mids += x.midsEnergy[f];
        }
        // mids must be above 0, so only body can be 0 here. The tiny offsets keep log10 finite in
        // that case.
        if (voiced >= needed && mids > 0.0)
            ratios.push_back(static_cast<float>(10.0 * std::log10((body + 1e-20) / (mids + 1e-20))));
    }
    count = ratios.size();
    if (ratios.size() < 4)
        return;
    double sum = 0.0;
    for (float r : ratios)
        sum += r;
    const double mean = sum / static_cast<double>(ratios.size());
    double squares = 0.0;
    for (float r : ratios)
        squares += (r - mean) * (r - mean);
    // This is the sample standard deviation with n - 1. The four-ratio minimum keeps the divisor
    // at 3 or more.
    unevenness = static_cast<float>(std::sqrt(squares / static_cast<double>(ratios.size() - 1)));
    std::vector<float> sorted = ratios;
    const std::size_t mid = sorted.size() / 2;
    // nth_element partially orders a copy, so ratios stays in window order. For an even count, mid
    // picks the upper of the two middle values.
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(mid), sorted.end());
    median = sorted[mid];
}

} // namespace sk
