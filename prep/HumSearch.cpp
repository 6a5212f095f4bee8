/*
 * Finds mains hum in a take's noise-only pauses and removes it with peak-filter cuts. findHum sums
 * power spectra of frames that lie wholly in noise blocks. It uses toneProminenceDb to count
 * prominent tones at multiples of 50 and 60 Hz, picks the family and refines its fundamental. Each
 * prominent multiple then becomes a HumNotch. removeHumNotches designs one cut per notch, scaled
 * by the amount, and runs a plane's cuts one after another, each filter first primed with the tone
 * it removes.
 */
#include "prep/HumSearch.h"

#include "dsp/BiquadDesigner.h"
#include "dsp/BiquadSection.h"
#include "dsp/PowerSpectrum.h"
#include "dsp/RealFft.h"
#include "dsp/SectionCascade.h"
#include "dsp/WorkPool.h"
#include "prep/BufferMeasures.h"

#include <algorithm>
#include <cmath>

namespace sk::prep {

namespace {

// Sum of the Hann-windowed power spectra of up to 40 frames that lie wholly in
// noise-only blocks; the number of frames used.
int averagedNoiseSpectrum(const std::vector<float>& signal, const std::vector<std::uint8_t>& mask,
                          std::size_t block, int fftSize, std::vector<double>& sum)
{
    const auto size = static_cast<std::size_t>(fftSize);
    // Bins 0..N/2 of the real FFT are summed and never divided, since callers only compare bins
    // with each other in dB.
    sum.assign(size / 2 + 1, 0.0);
    if (signal.size() < size)
        return 0;
    RealFft plan(fftSize);
    const std::vector<float> window = PowerSpectrum::hannWindow(fftSize);
    std::vector<double> power(sum.size());
    int used = 0;
    // Frames step a quarter of their length, so neighbours overlap by 75 %, and at most 40 are
    // summed.
    for (std::size_t start = 0; start + size <= signal.size() && used < 40; start += size / 4) {
        // These are the blocks under the frame's first and last sample. A frame that reaches past
        // the mask, or touches any zero in it, is skipped.
        const std::size_t first = start / block, last = (start + size - 1) / block;
        bool quiet = last < mask.size();
        for (std::size_t b = first; quiet && b <= last; ++b)
            quiet = mask[b] != 0;
        if (!quiet)
            continue;
        PowerSpectrum::compute(plan, signal.data() + start, window.data(), power.data());
        for (std::size_t k = 0; k < sum.size(); ++k)
            sum[k] += power[k];
        ++used;
    }
    return used;
}

} // namespace

float toneProminenceDb(const ToneSpectrum& spectrum, double freqHz, double& measuredHz)
{
    const double s = spectrum.binHz;
    const std::int64_t b = std::min<std::int64_t>(spectrum.bins, static_cast<std::int64_t>(spectrum.power.size()));
    const auto at = [&](std::int64_t j) { return spectrum.power[static_cast<std::size_t>(j)]; };
    // Example at 48 kHz with 2.93 Hz bins: 50 Hz gives k = 17 and d = 1, so bins 16..18 are
    // searched. The search stays off bin 0 and the top two bins so the peak always has two
    // neighbours.
    const auto k = static_cast<std::int64_t>(std::llround(freqHz / s));
    const auto d = std::max<std::int64_t>(1, static_cast<std::int64_t>(std::ceil(0.012 * freqHz / s)));
    std::int64_t peak = k;
    // Starting at zero leaves peak at k when every searched bin is zero.
    double peakPower = 0.0;
    for (std::int64_t j = std::max<std::int64_t>(1, k - d); j <= std::min(k + d, b - 2); ++j)
        if (at(j) > peakPower) {
            peakPower = at(j);
            peak = j;
        }

    // The background is every bin within 22 Hz of the peak but at least 6 Hz from it, leaving out
    // bin 0 and the last bin. At 2.93 Hz per bin that is bins 3 to 8 away on each side, 12 at
    // most.
    const auto reach = static_cast<std::int64_t>(std::ceil(22.0 / s));
    const auto gap = static_cast<std::int64_t>(std::ceil(6.0 / s));
    std::vector<double> background;
    for (std::int64_t j = peak - reach; j <= peak + reach; ++j)
        if (j > 0 && j < b - 1 && std::llabs(j - peak) >= gap)
            background.push_back(at(j));

    double offset = 0.0;
    // A parabola is fitted through the log powers of the peak and its neighbours, used only when
    // they bend downward (den negative). The shift is held within half a bin, and 1e-300 keeps the
    // log off zero.
    if (peak > 1 && peak < b - 2 && peakPower > 0.0) {
        const double la = std::log(at(peak - 1) + 1e-300);
        const double lb = std::log(peakPower);
        const double lc = std::log(at(peak + 1) + 1e-300);
        const double den = la - 2.0 * lb + lc;
        if (den < -1e-12)
            offset = std::clamp(0.5 * (la - lc) / den, -0.5, 0.5);
    }
    measuredHz = (static_cast<double>(peak) + offset) * s;
    // measuredHz is set even when no background bin exists and 0 dB is returned.
    if (background.empty())
        return 0.0f;
    const std::size_t n = background.size();
    // This is the median of the background, the upper middle value when the count is even, so a
    // single strong neighbouring bin does not raise the reference.
    const std::size_t mid = std::min(n - 1, static_cast<std::size_t>(0.5 * static_cast<double>(n - 1) + 0.5));
    std::nth_element(background.begin(), background.begin() + static_cast<std::ptrdiff_t>(mid), background.end());
    // Both powers are floored at 1e-30, so silent bins still give a finite difference.
    return static_cast<float>(10.0 * std::log10(std::max(1e-30, peakPower))
                              - 10.0 * std::log10(std::max(1e-30, background[mid])));
}

float findHum(const std::vector<float>& signal, double sampleRate, const std::vector<std::uint8_t>& noiseBlocks,
              std::int32_t blockLength, std::vector<HumNotch>& notches)
{
    notches.clear();
    // A rate that is zero, negative or NaN finds nothing.
    if (!(sampleRate > 0.0))
        return 0.0f;
    const auto block = static_cast<std::size_t>(std::max<std::int32_t>(1, blockLength));
    // This is the smallest power of two from 4096 that spans 0.34 s, which keeps bins finer than
    // 2.95 Hz; 48 kHz gives 16384 and 2.93 Hz.
    int fftSize = 4096;
    while (fftSize < 0.34 * sampleRate)
        fftSize *= 2;
    ToneSpectrum spectrum;
    int used = averagedNoiseSpectrum(signal, noiseBlocks, block, fftSize, spectrum.power);
    // Fewer than three quiet frames is too few. One retry at half the length follows, since
    // shorter frames fit into shorter pauses.
    if (signal.size() < static_cast<std::size_t>(fftSize) || used < 3) {
        fftSize /= 2;
        used = averagedNoiseSpectrum(signal, noiseBlocks, block, fftSize, spectrum.power);
        if (signal.size() < static_cast<std::size_t>(fftSize) || used < 3)
            return 0.0f;
    }
    spectrum.binHz = sampleRate / fftSize;
    spectrum.bins = fftSize / 2 + 1;

    double measured = 0.0;
    // Counts harmonics 1 to 6 that stand more than 12 dB over their surroundings; 300 Hz belongs
    // to both families.
    const auto familyCount = [&](double base) {
        int count = 0;
        for (int n = 1; n <= 6; ++n)
            if (toneProminenceDb(spectrum, base * n, measured) > 12.0f)
                ++count;
        return count;
    };
    const int c50 = familyCount(50.0), c60 = familyCount(60.0);
    // At least two must stand out, and a tie goes to 50 Hz.
    if (c50 < 2 && c60 < 2)
        return 0.0f;
    const double base = c60 > c50 ? 60.0 : 50.0;

    // Harmonics are used only up to 1200 Hz and below 45 % of the sample rate.
    const double top = std::min(0.45 * sampleRate, 1200.0);
    double weightedSum = 0.0, weights = 0.0;
    // Each found harmonic measures about n times the fundamental, so the summed frequencies over
    // the summed n average the per-harmonic estimates weighted by n. The result may move at most 1
    // % from 50 or 60.
    for (int n = 1; n <= 8 && n * base < top; ++n)
        if (toneProminenceDb(spectrum, n * base, measured) > 12.0f) {
            weightedSum += measured;
            weights += n;
        }
    const double fundamental = weights > 0.0 ? std::clamp(weightedSum / weights, 0.99 * base, 1.01 * base) : base;

    for (int m = 1; m <= 16 && m * fundamental <= top; ++m) {
        const double d = m * fundamental;
        const float x = toneProminenceDb(spectrum, d, measured);
        // Once the family is chosen, any multiple over 9 dB gets a notch; a NaN prominence fails
        // this test and is skipped.
        if (!(x > 9.0f))
            continue;
        // The cut is 3 dB deeper than the prominence and capped at 30, so it lies in 12..30 dB.
        const double depth = std::min(30.0, static_cast<double>(x) + 3.0);
        // The measured peak replaces the exact multiple only for clear tones (15 dB or more)
        // within 0.5 % of it.
        const double f = (x >= 15.0f && std::fabs(measured - d) <= 0.005 * d) ? measured : d;
        // The width is 2 % of the frequency held to 3..12 Hz, times 10^(-depth/40). Example: 100
        // Hz at 20 dB gives depth 23, width 3 Hz and factor 0.266, so q is about 125.
        const double q = f / (std::pow(10.0, -depth / 40.0) * std::clamp(0.02 * d, 3.0, 12.0));
        notches.push_back({static_cast<float>(f), static_cast<float>(depth), static_cast<float>(q)});
    }
    // The notches come out in ascending order because m only rises.
    return notches.empty() ? 0.0f : static_cast<float>(base);
}

void removeHumNotches(const std::vector<HumNotch>& notches, AudioBuffer& buffer, float amount, WorkPool* pool,
                      const Progress* progress)
{
    // The amount is held to 0..1; a NaN or negative amount cuts nothing.
    const float a = amount > 0.0f ? std::min(amount, 1.0f) : 0.0f;
    const double rate = buffer.sampleRate;
    if (!(rate > 0.0))
        return;
    const std::size_t frames = frameCount(buffer);
    // The notches to cut, and the tone frequency of each in radians a sample.
    std::vector<BiquadCoeffs> sections;
    std::vector<double> tones;
    for (const HumNotch& notch : notches) {
        const double g = static_cast<double>(notch.depthDb) * a;
        // Cuts shallower than half a dB are left out.
        if (g < 0.5)
            continue;
        // This is findHum's width rule at the reduced depth g: q shrinks by 10^((g - depth)/40). A
        // 24 dB notch at half amount (g = 12) gets about half its q.
        const double q = notch.q * std::pow(10.0, (g - notch.depthDb) / 40.0);
        sections.push_back(designBiquad(kBiquadPeak, rate, notch.freq, q, -g));
        // The tone is kept in radians per sample for priming.
        tones.push_back(2.0 * M_PI * notch.freq / rate);
    }
    if (sections.empty())
        return;
    // Without progress the walk never ends early.
    const auto ended = [progress] { return progress != nullptr && progress->endAsked(); };
    // Each plane goes through the notches on its own, the planes side by side; a
    // plane's notches in one walk after another, each warming the next up as it goes.
    forEachPlane(buffer, pool, [&](int ch) {
        auto& plane = buffer.planes[static_cast<std::size_t>(ch)];
        const std::size_t len = std::min(frames, plane.size());
        // At most the first half second of the plane is used to measure each tone.
        const std::size_t count = std::min(len, static_cast<std::size_t>(0.5 * rate));
        // Notch k starts in the steady state of its tone as it stands in the plane
        // the notches before it left.
        const auto primed = [&](std::size_t k, double* state) {
            const double v = tones[k];
            // The tone's cosines and sines cost more than the sums they go into:
            // they are formed in stretches side by side, and the sums added in order.
            constexpr std::size_t kStretch = 4096;
            std::vector<double> cosines(count), sines(count);
            runPieces(pool, (count + kStretch - 1) / kStretch, [&](std::size_t r) {
                for (std::size_t i = r * kStretch; i < std::min(count, (r + 1) * kStretch); ++i) {
                    cosines[i] = std::cos(static_cast<double>(i) * v);
                    sines[i] = std::sin(static_cast<double>(i) * v);
                }
            });
            // Correlating with cosine and sine, scaled by 2/count, gives the amplitudes of the
            // tone's two components at sample 0. Summing in one sequential loop gives the same
            // total however the stretches were split.
            double cs = 0.0, sn = 0.0;
            for (std::size_t i = 0; i < count; ++i) {
                cs += plane[i] * cosines[i];
                sn += plane[i] * sines[i];
            }
            const double scale = 2.0 / static_cast<double>(std::max<std::size_t>(1, count));
            cs *= scale;
            sn *= scale;
            BiquadSection section{sections[k]};
            // Run the tone itself through the filter first, so the take starts in its steady state.
            const auto prime = static_cast<std::int64_t>(0.6 * rate);
            std::vector<float> tone(static_cast<std::size_t>(std::max<std::int64_t>(prime, 0)));
            runPieces(pool, (tone.size() + kStretch - 1) / kStretch, [&](std::size_t r) {
                for (std::size_t j = r * kStretch; j < std::min(tone.size(), (r + 1) * kStretch); ++j) {
                    // t runs from -prime to -1 samples, so the synthetic tone ends one sample
                    // before the plane begins and continues into it in phase.
                    const double t = static_cast<double>(static_cast<std::int64_t>(j) - prime) * v;
                    tone[j] = static_cast<float>(cs * std::cos(t) + sn * std::sin(t));
                }
            });
            for (const float sample : tone)
                section.process(sample);
            // The filter's two state values after the tone become notch k's start state.
            state[0] = section.s1;
            state[1] = section.s2;
        };
        SectionCascade::runInSeries(sections, plane.data(), len, pool, primed, ended);
    });
}

} // namespace sk::prep
