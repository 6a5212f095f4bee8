/*
 * Computes the nine scorecard measures of a take or a rendered result. measureScorecard checks the
 * input and picks an analysis: the given one, or a fresh one on the given frame classes. It also
 * picks a 24-band target curve. From the analysis it fills tone, mud and presence and the loudest
 * resonance. The other measures come from the samples through helpers that read the given take's
 * frames. The onset-thump measure runs three filtered bands over 10 ms blocks and compares
 * low-band to mid-band energy where the level rises.
 */
#include "builder/Scorecard.h"

#include "builder/ActiveLoudness.h"
#include "dsp/ChainModel.h"
#include "builder/DeEsserMeasures.h"
#include "chain/NearestInt.h"
#include "dsp/BiquadSection.h"
#include "dsp/FrameClass.h"
#include "dsp/TakeAnalyser.h"
#include "dsp/TakeMeasures.h"
#include "engine/records/ThirdOctaveCurve.h"
#include "engine/records/VocalStyle.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

namespace sk {

namespace {

// The element at floor(p x (n - 1)) of the ascending values; values is not empty.
float rankAt(std::vector<float> values, double p)
{
    // The list is taken by value, so the caller's order is kept; for example, p 0.95 over 200
    // values gives index floor(189.05) = 189.
    const auto k = static_cast<std::ptrdiff_t>(p * static_cast<double>(values.size() - 1));
    std::nth_element(values.begin(), values.begin() + k, values.end());
    return values[static_cast<std::size_t>(k)];
}

// Two high-pass then two low-pass cookbook sections, each output held to float.
struct BandPath {
    BiquadSection sections[4];

    BandPath(double rate, double lowHz, double highHz)
    {
        // Corners are held below Nyquist, and the low-pass corner is kept at 5 Hz or more.
        const double top = 0.4995 * rate;
        const BiquadCoeffs hp = designBiquadCookbook(kBiquadHighPass, rate, std::min(lowHz, top), 0.7071, 0.0);
        const BiquadCoeffs lp =
            designBiquadCookbook(kBiquadLowPass, rate, std::max(std::min(highHz, top), 5.0), 0.7071, 0.0);
        sections[0].coeffs = sections[1].coeffs = hp;
        sections[2].coeffs = sections[3].coeffs = lp;
    }

    float process(float x) noexcept
    {
        for (BiquadSection& s : sections)
            x = static_cast<float>(s.process(static_cast<double>(x)));
        return x;
    }
};

// The curve is the tone levels, or the raw spectrum when those are empty. The mean difference from
// the target over 500 Hz–2 kHz becomes an anchor, so the overall level does not count. Over the
// voice's range, RMS of the anchored differences gives tone, and their means at 250–500 Hz and 2–5
// kHz give mud and pres.
void toneMeasures(Scorecard& out, const TakeAnalysis& a, const float target[24])
{
    const std::vector<float>& curve = a.toneDb.empty() ? a.spectrumDb : a.toneDb;
    const std::size_t n = std::min(a.gridHz.size(), curve.size());
    double anchorSum = 0.0;
    std::size_t anchorCount = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const float f = a.gridHz[i];
        if (f >= 500.0f && f <= 2000.0f) {
            anchorSum += static_cast<double>(curve[i] - thirdOctaveCurveAt(target, f));
            ++anchorCount;
        }
    }
    // With no bins in 500 Hz–2 kHz the curve is compared unshifted.
    const double anchor = anchorCount > 0 ? anchorSum / static_cast<double>(anchorCount) : 0.0;

    // The range starts above the fundamental's region; for example, f0 200 Hz gives 230 Hz, and f0
    // 100 Hz gives the 150 Hz minimum.
    const float low = std::max(1.15f * a.f0Median, 150.0f);
    const float high = std::min(a.topHz, 10000.0f);
    double squares = 0.0, mud = 0.0, pres = 0.0;
    std::size_t count = 0, mudCount = 0, presCount = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const float f = a.gridHz[i];
        // Written negated so that a NaN bound or frequency skips the bin.
        if (!(f >= low && f <= high))
            continue;
        const double d = static_cast<double>(curve[i]) - anchor - static_cast<double>(thirdOctaveCurveAt(target, f));
        squares += d * d;
        ++count;
        if (f >= 250.0f && f <= 500.0f) {
            mud += d;
            ++mudCount;
        }
        if (f >= 2000.0f && f <= 5000.0f) {
            pres += d;
            ++presCount;
        }
    }
    // Each measure is 0 when its band has no bins.
    out.tone = count > 0 ? static_cast<float>(std::sqrt(squares / static_cast<double>(count))) : 0.0f;
    out.mud = mudCount > 0 ? static_cast<float>(mud / static_cast<double>(mudCount)) : 0.0f;
    out.pres = presCount > 0 ? static_cast<float>(pres / static_cast<double>(presCount)) : 0.0f;
}

// Largest prominence among resonances under 6 kHz; 0 when there are none.
float loudestResonance(const TakeAnalysis& a)
{
    std::optional<float> ring;
    for (const Resonance& r : a.resonances)
        if (r.freqHz < 6000.0f)
            ring = ring ? std::max(*ring, r.prominenceDb) : r.prominenceDb;
    return ring.value_or(0.0f);
}

// Lower median of the voiced frames' levels minus that of the silent frames'.
float noiseFloorDistance(const TakeAnalysis& take, const std::vector<float>& energies)
{
    std::vector<float> voiced, silent;
    const std::size_t n = std::min(take.frameClasses.size(), energies.size());
    for (std::size_t i = 0; i < n; ++i) {
        // Zero, negative and NaN energies are left out, keeping log10 finite.
        if (!(energies[i] > 0.0f))
            continue;
        const auto level = static_cast<float>(10.0 * std::log10(static_cast<double>(energies[i])));
        if (take.frameClasses[i] == classByte(FrameClass::voiced))
            voiced.push_back(level);
        else if (take.frameClasses[i] == classByte(FrameClass::silence))
            silent.push_back(level);
    }
    // Fewer than 20 voiced or 5 silent frames gives 0.
    if (voiced.size() < 20 || silent.size() < 5)
        return 0.0f;
    return rankAt(std::move(voiced), 0.5) - rankAt(std::move(silent), 0.5);
}

} // namespace

float measureOnsetThump(const float* samples, std::size_t count, double rate, float f0Hz)
{
    // Blocks are 10 ms rounded to whole samples, at least 8; the three band filters keep their
    // state from block to block.
    int v = nearestInt(0.01 * rate);
    if (v <= 8)
        v = 8;
    const std::size_t block = static_cast<std::size_t>(v);
    // Null samples give no blocks and so -99.
    const std::size_t blocks = samples != nullptr ? count / block : 0;
    if (blocks < 51)
        return -99.0f;

    // The low band's top follows the voice; for example, f0 200 Hz gives 160 Hz, and f0 100 Hz
    // gives the 120 Hz minimum.
    BandPath low(rate, 50.0, std::clamp(0.8 * static_cast<double>(f0Hz), 120.0, 180.0));
    BandPath mid(rate, 300.0, 3000.0);
    BandPath broad(rate, 20.0, std::min(0.45 * rate, 20000.0));
    std::vector<float> levels(blocks);
    std::vector<float> ratios(blocks);
    for (std::size_t j = 0; j < blocks; ++j) {
        double eLow = 0.0, eMid = 0.0, eBroad = 0.0;
        for (std::size_t i = j * block; i < (j + 1) * block; ++i) {
            const float l = low.process(samples[i]);
            const float m = mid.process(samples[i]);
            const float b = broad.process(samples[i]);
            eLow += static_cast<double>(l) * l;
            eMid += static_cast<double>(m) * m;
            eBroad += static_cast<double>(b) * b;
        }
        levels[j] = static_cast<float>(10.0 * std::log10(std::max(eBroad / static_cast<double>(v), 1e-30)));
        // Low-band over mid-band energy in dB; the 1e-20 keeps a silent block finite.
        ratios[j] = static_cast<float>(10.0 * (std::log10(std::max(eLow + 1e-20, 1e-30)) -
                                               std::log10(std::max(eMid + 1e-20, 1e-30))));
    }
    // The bar is 32 dB under the 95th percentile of block levels.
    const float threshold = rankAt(levels, 0.95) - 32.0f;
    std::vector<float> onsets;
    // An onset is a block at or above the bar after two below it. Its ratio is the larger of that
    // block's and the next block's, or -99 for the next at the last block.
    for (std::size_t j = 2; j < blocks; ++j)
        if (levels[j] >= threshold && levels[j - 1] < threshold && levels[j - 2] < threshold)
            onsets.push_back(std::max(ratios[j], j + 1 < blocks ? ratios[j + 1] : -99.0f));
    if (onsets.size() < 5)
        return -99.0f;
    return rankAt(std::move(onsets), 0.9);
}

void measureScorecard(Scorecard& out, const TakeAnalysis& take, const float* samples, std::size_t count, double rate,
                      int style, const ReferenceProfile* reference, int reuse)
{
    // Reset first, so null samples, a NaN rate, under two seconds or a failed analysis leave the
    // defaults.
    out = Scorecard{};
    if (samples == nullptr || !(rate > 0.0) || static_cast<double>(count) < std::trunc(2.0 * rate))
        return;
    const TakeAnalysis analysis =
        reuse != 0 ? take : analyseTake(samples, static_cast<std::uint64_t>(count), rate, &take.frameClasses);
    if (!analysis.valid)
        return;

    float target[24];
    // A captured reference supplies its 24 tone levels from kToneLevels on; otherwise the style's
    // curve is used.
    if (reference != nullptr && reference->isValid())
        std::copy_n(reference->values.begin() + ReferenceProfile::kToneLevels, 24, target);
    else
        std::copy_n(kVocalStyles[static_cast<std::size_t>(std::clamp(style, 0, kVocalStyleCount - 1))].toneCurve, 24,
                    target);
    toneMeasures(out, analysis, target);

    // The remaining helpers read take, not analysis, so a rendered result is framed and classed as
    // the input was.
    const std::vector<float> x(samples, samples + count);
    out.ess = measureEssOverVoice(take, x, rate, take.sibilanceHz);
    out.ring = loudestResonance(analysis);
    {
        std::vector<float> weighted;
        // The spread is measured on a K-weighted copy of the samples.
        kWeight(weighted, x, rate);
        out.spread = vocalSpread(weighted.data(), static_cast<std::uint64_t>(weighted.size()), rate, take);
    }
    out.loud = activeLoudness(take, x, rate);
    out.floor = noiseFloorDistance(take, frameEnergies(take, x));
    out.pop = measureOnsetThump(samples, count, rate, take.f0Median);
}

} // namespace sk
