// Measures of the builder's later stages: the sibilant and voiced segments that the
// high bank's own detector hears, the sample-level histogram of the voiced take that
// the saturation prediction reads, and the place and ess level of the upper de-esser.
#include "builder/ChainBuilder.h"

#include "dsp/ChainModel.h"
#include "chain/ChainDeEsser.h"
#include "chain/DynamicBandBank.h"
#include "dsp/FastMath.h"
#include "dsp/FrameClass.h"

#include <algorithm>
#include <cmath>

namespace sk {

namespace {

// The class byte that fitUpperSibilance compares frame classes against, so that only sibilant
// frames give readings.
constexpr std::uint8_t kSibilant = classByte(FrameClass::sibilant);

// A one-pole step in which coefficient is the share of the old value e that is kept: 0 jumps
// straight to v, and values near 1 follow slowly. For example, e 0, v 1 and coefficient 0.9 give
// 0.1.
float follow(float e, float v, float coefficient) noexcept { return (e - v) * coefficient + v; }

} // namespace

void ChainBuilder::measureHighBands(HighBandsResult& out, const TakeAnalysis& take, const std::vector<float>& signal,
                                    double rate)
{
    // A trace without bands: only the blend and the broadband energy are needed.
    BandBankTrace trace;
    // The trace runs in blocks of 4 samples at a quarter of the rate, and the last size % 4
    // samples are dropped.
    trace.blockCount = signal.size() / 4;
    trace.blockRate = rate * 0.25;
    trace.blend.assign(trace.blockCount, 0.0f);
    trace.broadband.assign(trace.blockCount, 0.0f);

    DynamicBandBank bank;
    bank.prepare(rate, 1, kHighBandBankProfile);
    // Each pair cascades two copies of one section, each copy with its own state. This gives
    // steeper edges at 200 Hz and at 5 kHz (or 0.45 x rate when lower) around the band whose
    // energy fills broadband.
    BiquadSection high[2], low[2];
    high[0].coeffs = designBiquad(kBiquadHighPass, rate, std::min(200.0, 0.4995 * rate), 0.7071, 0.0);
    low[0].coeffs = designBiquad(kBiquadLowPass, rate, std::min(0.45 * rate, 5000.0), 0.7071, 0.0);
    high[1].coeffs = high[0].coeffs;
    low[1].coeffs = low[0].coeffs;
    for (std::uint64_t i = 0; i < trace.blockCount; ++i) {
        double energy = 0.0;
        float blendSum = 0.0f;
        for (std::size_t j = 0; j < 4; ++j) {
            const float x = signal[4 * i + j];
            float y = x;
            for (BiquadSection* s : {&high[0], &high[1], &low[0], &low[1]})
                y = static_cast<float>(s->process(static_cast<double>(y)));
            energy += static_cast<double>(y) * y;
            float blend = 0.0f;
            // The bank's detector hears the unfiltered sample x, not the band-limited y, and its
            // blend is averaged over the block below.
            bank.detect(x, nullptr, &blend, nullptr);
            blendSum += blend;
        }
        // The energy is summed over the 4 samples of the block, not averaged.
        trace.broadband[i] = static_cast<float>(energy);
        trace.blend[i] = blendSum * 0.25f;
    }
    // The segments come from the take's frame classes together with this trace.
    out = findBankSegments(take, trace);
}

void ChainBuilder::measureLevelHistogram(const TakeAnalysis& take, const std::vector<float>& signal,
                                         std::int64_t /*count*/, ChainSettings& settings)
{
    // There are 40 bins at kLevelHistogram. They are zeroed first, so a take without frame classes
    // leaves an all-zero histogram.
    float* bins = settings.data() + ChainSettings::kLevelHistogram;
    std::fill(bins, bins + 40, 0.0f);
    if (take.frameClasses.empty())
        return;
    std::int64_t counted = 0;
    // Only every second sample is read. Each one is placed by the class of its frame, and silence
    // and breath frames are skipped.
    for (std::size_t i = 0; i < signal.size(); i += 2) {
        const std::uint8_t cls = take.frameClasses[static_cast<std::size_t>(take.frameOfSample(static_cast<std::int64_t>(i)))];
        if (cls == classByte(FrameClass::silence) || cls == classByte(FrameClass::breath))
            continue;
        const float l = std::fabs(signal[i]) + 1e-9f;
        // Each bin spans 1/8 decade (2.5 dB): |x| of 1 gives floor(37.6) = 37, and 0.1 gives 29.
        // Levels below about 10^-4.7 fall under 0 and are skipped, as is NaN through the negated
        // test. Anything from about 1.5 upward is counted in bin 39.
        const float bin = std::floor(8.0f * std::log10(std::max(l, 1e-15f)) + 37.600002f);
        if (!(bin >= 0.0f))
            continue;
        bins[static_cast<int>(std::min(bin, 39.0f))] += 1.0f;
        ++counted;
    }
    // Dividing by the counted samples turns the counts into shares, so the bins sum to 1 whenever
    // any sample was counted.
    if (counted > 0)
        for (int k = 0; k < 40; ++k)
            bins[k] /= static_cast<float>(counted);
}

void ChainBuilder::fitUpperSibilance(const TakeAnalysis& take, const std::vector<float>& signal, double rate,
                                     ChainSettings& settings)
{
    // max(rate, 44100) is at least 44100, so 0.42 x that is at least 18522. For any ordinary rate
    // d is therefore 11500, and the centre lies between 7000 and 11500 Hz.
    const float d = std::min(0.42f * static_cast<float>(std::max(rate, 44100.0)), 11500.0f);
    // A first de-esser band at 6000 Hz gives a centre of 8700 Hz and a split of 6525 Hz. A band at
    // 4000 Hz gives 5800, which is raised to 7000, with a split of 5250.
    const float centre = std::clamp(1.45f * settings[ChainSettings::kDeEsser1BandHz], std::min(7000.0f, d), d);
    const float split = std::clamp(0.75f * centre, 5000.0f, 9000.0f);
    settings[ChainSettings::kDeEsser2BandHz] = centre;
    settings[ChainSettings::kDeEsser2SplitHz] = split;
    settings[ChainSettings::kDeEsser2Range] = 0.0f;

    ChainDeEsser model;
    model.prepare(rate, 1, 0.0f);
    // The band-pass at the centre (Q 1.1) gives the envelope that is set against the full-band
    // one. The model's own sibilance high and low filters feed the blend.
    BiquadSection band{designBiquad(kBiquadBandPass, rate, std::min(0.45 * rate, static_cast<double>(centre)), 1.1, 0.0)};
    const float rise = model.gainAttackCoefficient;
    const float fall = model.gainReleaseCoefficient;
    float bandEnvelope = 0.0f, fullEnvelope = 0.0f, highEnvelope = 0.0f, lowEnvelope = 0.0f;
    std::vector<float> values;
    const bool framed = !take.frameClasses.empty();
    for (std::size_t i = 0; i < signal.size(); ++i) {
        const float x = signal[i];
        const float b = static_cast<float>(band.process(static_cast<double>(x)));
        const float h = static_cast<float>(model.sibilanceHigh.process(static_cast<double>(x)));
        const float l = static_cast<float>(model.sibilanceLow.process(static_cast<double>(x)));
        const auto envelope = [rise, fall](float e, float v) { return follow(e, v, v > e ? rise : fall); };
        bandEnvelope = envelope(bandEnvelope, std::fabs(b));
        fullEnvelope = envelope(fullEnvelope, std::fabs(x));
        highEnvelope = envelope(highEnvelope, std::fabs(h));
        lowEnvelope = envelope(lowEnvelope, std::fabs(l));
        // Envelopes run on every sample, but blend and level are read only on every 8th sample,
        // and only when the take has frame classes.
        if (i % 8 != 0 || !framed)
            continue;
        // The blend passes 0.5 once the high envelope exceeds about 0.6 of the low one (log2 ratio
        // above about -0.75). It reaches 1 when high is at least low.
        const float blend =
            std::clamp(0.66895556f * std::log2((highEnvelope + 1e-8f) / (lowEnvelope + 1e-8f)) + 1.0f, 0.0f, 1.0f);
        if (blend > 0.5f &&
            take.frameClasses[static_cast<std::size_t>(take.frameOfSample(static_cast<std::int64_t>(i)))] == kSibilant)
            values.push_back(20.0f * std::log10((bandEnvelope + 1e-8f) / (fullEnvelope + 1e-7f)));
    }
    float* weights = settings.data() + ChainSettings::kSibilanceWeights;
    // With more than 50 readings, the lower median (index (n-1)/2, e.g. 25 of 51) becomes the
    // start threshold and centres the spread weights. nth_element reorders values before
    // levelSpreadWeights sees them.
    if (values.size() > 50) {
        const std::size_t k = (values.size() - 1) / 2;
        std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(k), values.end());
        settings[ChainSettings::kSibilanceStartThreshold] = values[k];
        levelSpreadWeights(values, values[k], weights);
    } else {
        // Too few readings fall back to a fixed -6 dB threshold and Gaussian weights with centre 0
        // and width 4.
        settings[ChainSettings::kSibilanceStartThreshold] = -6.0f;
        gaussianBandWeights(weights, 0.0f, 4.0f);
    }
    // In both branches the upper de-esser's threshold is a copy of the start threshold.
    settings[ChainSettings::kDeEsser2Threshold] = settings[ChainSettings::kSibilanceStartThreshold];
}

} // namespace sk
