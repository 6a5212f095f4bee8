/*
 * Replays a dynamic band bank over a mono take in 4-sample blocks and turns the result into the
 * figures a band fit needs. simulateBandDetectors records, per block, each band's peak detector
 * level and band-pass energy, the sibilance blend and the voice-band energy. findBankSegments cuts
 * the blend into 10 ms segments and sorts the clear ones into sibilant and voiced by frame class,
 * and bankReferenceLevel and sibilantBandLevel turn segment energies into dB. simulateBandGain
 * rebuilds the bank's two-curve gain per block, and processedSpread and medianVowelReduction bind
 * it into single-number trials that write their threshold into the caller's descriptor.
 */
#include "builder/BandBankTrace.h"

#include "builder/ChainBuilder.h"
#include "chain/DynamicBandBank.h"
#include "dsp/BiquadSection.h"
#include "dsp/FastMath.h"
#include "dsp/FrameClass.h"
#include "dsp/VoiceBandFilter.h"

#include <algorithm>
#include <cmath>

namespace sk {

namespace {

constexpr std::uint8_t kVoiced = classByte(FrameClass::voiced);

// Partially sorts v in place and returns index (n-1)/2, the lower middle for an even count:
// 1,2,3,4 gives 2. Both callers require at least 21 values first.
float lowerMedian(std::vector<float>& v)
{
    const std::size_t k = (v.size() - 1) / 2;
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
    return v[k];
}

// The block-rate smoothing coefficient of a gain time; 0 ms or less moves at once.
float blockCoefficient(float ms, double blockRate) noexcept
{
    // The negated test also sends a NaN time here.
    if (!(ms > 0.0f))
        return 1.0f;
    // One-pole coefficient whose time constant is ms at block rate: 5 ms at 12000 blocks/s is 60
    // blocks, giving 1 - exp(-1/60) ≈ 0.0165.
    return static_cast<float>(1.0 - std::exp(-1.0 / (static_cast<double>(ms) * 0.001 * blockRate)));
}

// Reduction in dB for one curve: nothing until the level is within half a knee of the threshold, a
// quadratic ease across the knee, then slope dB per dB over threshold, never above range.
float sideReduction(float level, float threshold, float range, float slope, float knee) noexcept
{
    const float x = level - threshold;
    if (!(x > -0.5f * knee))
        return 0.0f;
    // Example: threshold -30, slope 0.5, knee 6: at -30 the quadratic gives 9 x 0.5 / 12 = 0.375
    // dB, at -24 the line gives 3 dB. With knee 0 only x > 0 passes the test above, so this
    // division is never reached.
    const float r = x < 0.5f * knee ? (x + 0.5f * knee) * (x + 0.5f * knee) * slope / (2.0f * knee) : x * slope;
    return std::min(range, r);
}

} // namespace

BandBankTrace simulateBandDetectors(const float* samples, std::size_t count, double sampleRate, const float* bands,
                                    int bandCount, const BandBankProfile& profile, bool detectorOff)
{
    BandBankTrace t;
    // The count is held to 0..kMaxBands so every per-band loop stays inside the fixed arrays
    // below; a null band table traces no bands.
    t.bandCount = std::clamp(bandCount, 0, DynamicBandBank::kMaxBands);
    if (bands == nullptr)
        t.bandCount = 0;
    // Only whole blocks are traced, dropping up to 3 trailing samples; with no samples every
    // vector stays empty and the trace returns at once.
    t.blockCount = samples != nullptr ? count / 4 : 0;
    t.blockRate = sampleRate * 0.25;
    const std::size_t m = static_cast<std::size_t>(t.bandCount);
    const std::size_t blocks = t.blockCount;
    // Levels start at -100 so the per-sample maximum below can only raise them, and they stay
    // there with the detector off.
    t.levels.assign(m * blocks, -100.0f);
    t.energies.assign(m * blocks, 0.0f);
    t.blend.assign(blocks, 0.0f);
    t.broadband.assign(blocks, 0.0f);
    if (blocks == 0)
        return t;

    DynamicBandBank bank;
    bank.prepare(sampleRate, 1, profile);
    bank.setBands(bands, t.bandCount, 0.0f, 0.0f, 0.0f);

    // Each band's energy is measured through two identical band-pass sections in series, centred
    // on the band frequency held to 0.45 of the rate, with the profile's fit Q of at least 0.05.
    BiquadSection measure[DynamicBandBank::kMaxBands][2];
    const double q = std::max(static_cast<double>(profile.fitQ), 0.05);
    for (std::size_t b = 0; b < m; ++b) {
        const double f = std::min(0.45 * sampleRate, static_cast<double>(bands[8 * b]));
        measure[b][0].coeffs = designBiquad(kBiquadBandPass, sampleRate, f, q, 0.0);
        measure[b][1].coeffs = measure[b][0].coeffs;
    }
    VoiceBandFilter voice(sampleRate);

    float level[DynamicBandBank::kMaxBands];
    for (std::size_t i = 0; i < blocks; ++i) {
        double broad = 0.0;
        float blendSum = 0.0f;
        double energy[DynamicBandBank::kMaxBands] = {};
        for (std::size_t j = 0; j < 4; ++j) {
            const float x = samples[4 * i + j];
            const float v = voice.process(x);
            broad += static_cast<double>(v) * v;
            if (!detectorOff) {
                float blend = 0.0f;
                // The detector runs every sample; the block keeps the largest of its four levels
                // per band.
                bank.detect(x, level, &blend, nullptr);
                for (std::size_t b = 0; b < m; ++b) {
                    float& slot = t.levels[b * blocks + i];
                    slot = std::max(slot, level[b]);
                }
                blendSum += blend;
            }
            for (std::size_t b = 0; b < m; ++b) {
                const float y1 = static_cast<float>(measure[b][0].process(static_cast<double>(x)));
                const float y2 = static_cast<float>(measure[b][1].process(static_cast<double>(y1)));
                energy[b] += static_cast<double>(y2) * y2;
            }
        }
        t.broadband[i] = static_cast<float>(broad);
        // Mean of the four per-sample blends; it stays 0 with the detector off.
        t.blend[i] = blendSum * 0.25f;
        for (std::size_t b = 0; b < m; ++b)
            t.energies[b * blocks + i] = static_cast<float>(energy[b]);
    }
    return t;
}

BandTraceSegments findBankSegments(const TakeAnalysis& take, const BandBankTrace& trace)
{
    BandTraceSegments s;
    // Segment length is 10 ms in blocks, at least one: at 48 kHz the block rate is 12000, so 120
    // blocks or 480 samples.
    s.length = static_cast<std::uint64_t>(std::max<long long>(1, std::llround(trace.blockRate * 0.01)));
    const std::uint64_t length = s.length;
    if (!take.frameClasses.empty())
        for (std::uint64_t c = 0; c + length <= trace.blockCount; c += length) {
            double sum = 0.0;
            for (std::uint64_t k = c; k < c + length; ++k)
                sum += trace.blend[k];
            const double mean = sum / static_cast<double>(length);
            // Blocks are converted back to samples to look up the frame class at the segment's
            // middle.
            const auto centre = static_cast<std::int64_t>((c + length / 2) * 4);
            const std::uint8_t cls = take.frameClasses[static_cast<std::size_t>(take.frameOfSample(centre))];
            // Sibilant needs a mean blend over 0.85 and a centre that is neither silence nor
            // breath; voiced needs a blend under 0.3 and a voiced centre; the rest are neither.
            if (mean > 0.85 && cls != classByte(FrameClass::silence) && cls != classByte(FrameClass::breath))
                s.sibilant.push_back(c);
            else if (mean < 0.3 && cls == kVoiced)
                s.voiced.push_back(c);
        }
    s.medianVoicedLevel = bankReferenceLevel(trace, s);
    return s;
}

float bankReferenceLevel(const BandBankTrace& trace, const BandTraceSegments& segments)
{
    std::vector<float> values;
    const std::uint64_t length = std::max<std::uint64_t>(1, segments.length);
    for (std::uint64_t c : segments.voiced) {
        double sum = 0.0;
        for (std::uint64_t k = c; k < c + length && k < trace.blockCount; ++k)
            sum += trace.broadband[k];
        // Silent segments are skipped, so the median covers only segments with energy and log10
        // never sees zero.
        if (sum > 0.0)
            values.push_back(static_cast<float>(10.0 * std::log10(sum / (static_cast<double>(length) * 4.0))));
    }
    return values.size() >= 21 ? lowerMedian(values) : 0.0f;
}

float sibilantBandLevel(const BandBankTrace& trace, const BandTraceSegments& segments, int band,
                        const std::vector<float>* gains)
{
    if (segments.sibilant.size() < 20 || band < 0 || band >= trace.bandCount)
        return -99.0f;
    const float* energy = trace.bandEnergies(band);
    const std::uint64_t length = std::max<std::uint64_t>(1, segments.length);
    std::vector<float> values;
    values.reserve(segments.sibilant.size());
    for (std::uint64_t c : segments.sibilant) {
        double sum = 0.0;
        for (std::uint64_t k = c; k < c + length && k < trace.blockCount; ++k) {
            double e = energy[k];
            // Energies are powers, so each block's linear gain is applied squared; blocks past the
            // end of gains count unscaled.
            if (gains != nullptr && k < gains->size())
                e *= static_cast<double>((*gains)[k]) * (*gains)[k];
            sum += e;
        }
        // The 1e-30 keeps a silent segment at a finite -300 dB.
        values.push_back(static_cast<float>(10.0 * std::log10(sum / (static_cast<double>(length) * 4.0) + 1e-30)));
    }
    // Index of the 95th percentile by truncation: 20 values give floor(0.95 x 19) = 18.
    const auto k = static_cast<std::size_t>(0.95 * static_cast<double>(values.size() - 1));
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(k), values.end());
    // Relative to the voiced reference, which is 0 when too few voiced segments were found.
    return values[k] - segments.medianVoicedLevel;
}

void simulateBandGain(const BandBankTrace& trace, int band, const float descriptor[8], const BandBankProfile& profile,
                      std::vector<float>& gains)
{
    gains.assign(trace.blockCount, 1.0f);
    if (band < 0 || band >= trace.bandCount)
        return;
    const float attack = blockCoefficient(profile.gainAttackMs, trace.blockRate);
    const float release = blockCoefficient(profile.gainReleaseMs, trace.blockRate);
    const float knee = profile.kneeDb;
    const float thresholdA = descriptor[2], rangeA = descriptor[3], slopeA = descriptor[4];
    const float thresholdB = descriptor[5], rangeB = descriptor[6], slopeB = descriptor[7];
    const float* level = trace.bandLevels(band);
    float r = 0.0f;
    for (std::uint64_t i = 0; i < trace.blockCount; ++i) {
        const float g = level[i];
        const float b = trace.blend[i];
        // Curve A acts only where the block is not fully sibilant and curve B only where some
        // blend is present, each only with a positive range.
        const float a = b < 1.0f && rangeA > 0.0f ? sideReduction(g, thresholdA, rangeA, slopeA, knee) : 0.0f;
        const float s = b > 0.0f && rangeB > 0.0f ? sideReduction(g, thresholdB, rangeB, slopeB, knee) : 0.0f;
        // Crossfade by blend: a = 4, s = 8 at blend 0.25 give a target of 5 dB.
        const float target = a + (s - a) * b;
        // The smoothed reduction uses the attack coefficient while rising toward the target and
        // the release coefficient while falling.
        r += (target - r) * (r < target ? attack : release);
        // -0.1660964 is -log2(10)/20, so the gain is 10^(-r/20): 6 dB gives about 0.501.
        gains[i] = fastPow2(-0.1660964f * r);
    }
}

void traceFrameLevels(const BandBankTrace& trace, int band, const TakeAnalysis& take, const std::vector<float>* gains,
                      std::vector<float>& out)
{
    const std::size_t frames = take.frameClasses.size();
    // Every frame starts at -300 dB and stays there for an invalid band or a non-positive hop.
    out.assign(frames, -300.0f);
    if (band < 0 || band >= trace.bandCount || take.hop <= 0)
        return;
    const float* energy = trace.bandEnergies(band);
    const auto hop = static_cast<std::uint64_t>(take.hop);
    const auto length = static_cast<std::uint64_t>(std::max(take.frameLength, 0));
    for (std::size_t f = 0; f < frames; ++f) {
        // Frame f spans samples hop f to hop f + frame length, divided by 4 into blocks: hop 480
        // and length 1024 at f = 2 give blocks 240 up to 496.
        const std::uint64_t first = hop * f / 4;
        const std::uint64_t last = std::min<std::uint64_t>((hop * f + length) / 4, trace.blockCount);
        double sum = 0.0;
        for (std::uint64_t k = first; k < last; ++k) {
            double e = energy[k];
            if (gains != nullptr)
                e *= static_cast<double>((*gains)[k]) * (*gains)[k];
            sum += e;
        }
        out[f] = static_cast<float>(10.0 * std::log10(sum + 1e-30));
    }
}

float processedSpread(const BandTrial& trial, float thresholdA)
{
    // The trial is const but its pointers are not: each call leaves thresholdA in the caller's
    // descriptor and refills the shared gains and frame levels.
    trial.descriptor[2] = thresholdA;
    simulateBandGain(*trial.trace, trial.band, trial.descriptor, *trial.profile, *trial.gains);
    traceFrameLevels(*trial.trace, trial.band, *trial.take, trial.gains, *trial.frameLevels);
    return trial.take->classPercentile(*trial.frameLevels, kVoiced, 97.0f) -
           trial.take->classPercentile(*trial.frameLevels, kVoiced, 50.0f);
}

float medianVowelReduction(const BandTrial& trial, float thresholdA)
{
    trial.descriptor[2] = thresholdA;
    simulateBandGain(*trial.trace, trial.band, trial.descriptor, *trial.profile, *trial.gains);
    const TakeAnalysis& take = *trial.take;
    std::vector<float> values;
    if (!take.frameClasses.empty())
        for (std::uint64_t i = 0; i < trial.trace->blockCount; i += 4) {
            const auto frame = take.frameOfSample(static_cast<std::int64_t>(4 * i));
            if (take.frameClasses[static_cast<std::size_t>(frame)] == kVoiced)
                values.push_back(-kDbPerLog2Amplitude * fastLog2((*trial.gains)[i] + 1e-15f));
        }
    return values.size() >= 51 ? lowerMedian(values) : 0.0f;
}

float correctedBandThreshold(float threshold, float miss, float low, float high) noexcept
{
    if (miss > 0.25f)
        return std::max(low, threshold - 1.2f * miss);
    // Between a miss of -1 and 0.25 dB nothing changes; threshold -20 with miss 1 becomes -21.2,
    // with miss -2 becomes -18.8, each before its bound.
    if (miss < -1.0f)
        return std::min(high, threshold - 0.6f * miss);
    return threshold;
}

void levelHistogram(const std::vector<float>& levels, float reference, float out[24]) noexcept
{
    // Delegates to the builder's own weighting, so both share one binning.
    ChainBuilder::levelSpreadWeights(levels, reference, out);
}

} // namespace sk
