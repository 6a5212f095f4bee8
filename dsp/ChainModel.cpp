/*
 * Predicts what parts of the chain do without running it. EQ bands become designer coefficients
 * evaluated on the unit circle, and cut filters become Butterworth cascades. Per-point dB
 * responses are summed over bands and weighted by a voice model's tone levels to give loudness
 * changes. Saturation runs the static curve over a level histogram with a prepared saturator's
 * drive, bias and normalisation. Loudness measurement K-weights 100 ms blocks and hands gating to
 * integratedLoudness.
 */
#include "dsp/ChainModel.h"

#include "dsp/AnalysisMaths.h"
#include "dsp/BiquadDesigner.h"
#include "dsp/BiquadSection.h"
#include "dsp/KWeightingDesign.h"
#include "dsp/OversampledSaturator.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace sk {

namespace {

struct Section {
    double b0, b1, b2, a1, a2;
};

// Evaluates H(e^jw) as |numerator|^2 / |denominator|^2 in dB; the floors avoid a division by zero
// or the log of zero, so a dead notch gives about -3000 dB rather than -inf.
double responseDb(const Section& s, double sampleRate, double frequencyHz) noexcept
{
    const double w = 2.0 * std::numbers::pi * frequencyHz / sampleRate;
    const std::complex<double> z1 = std::polar(1.0, -w);
    const std::complex<double> z2 = z1 * z1;
    const double n = std::norm(s.b0 + s.b1 * z1 + s.b2 * z2);
    const double d = std::norm(1.0 + s.a1 * z1 + s.a2 * z2);
    return 10.0 * std::log10(n / std::max(d, 1e-300) + 1e-300);
}

double responseDb(const BiquadCoeffs& c, double sampleRate, double frequencyHz) noexcept
{
    return responseDb(Section{c.b0, c.b1, c.b2, c.a1, c.a2}, sampleRate, frequencyHz);
}

// The chain's EQ band kinds this model tells apart; the others are designBiquad kinds.
constexpr int kBandHighPass = 3;
// Band kinds 3 and 4 are the reverse of designBiquad's codes (3 low-pass, 4 high-pass), so cut
// bands never pass their kind to the designer and go through cutFilterResponseDb instead.
constexpr int kBandLowPass = 4;
constexpr int kBandNotch = 5;

// The saturator's static curves: tanh as the saturator approximates it for Tube and
// Tape, the soft clip of Grit in its exact form.
float staticCurve(int kind, float x) noexcept
{
    if (kind == kSaturationGrit)
        return x / std::pow(1.0f + x * x * x * x, 0.25f);
    return OversampledSaturator::padeTanh(x);
}

} // namespace

KWeightingStages kWeightingStages(double sampleRate) noexcept
{
    const KWeightingDesign d = KWeightingDesign::at(sampleRate, KWeightingDesign::Rounding::FoldedFactors);
    return {d.shelf, d.highPass};
}

const KWeightingStages& initKWeighting48k() noexcept
{
    static const KWeightingStages stages = kWeightingStages(48000.0);
    return stages;
}

double kWeightingGainDb(double frequencyHz) noexcept
{
    const KWeightingStages& w = initKWeighting48k();
    return responseDb(w.shelf, 48000.0, frequencyHz) + responseDb(w.highPass, 48000.0, frequencyHz);
}

void kWeight(std::vector<float>& out, const std::vector<float>& in, double sampleRate)
{
    out.resize(in.size());
    const KWeightingStages k = kWeightingStages(sampleRate);
    BiquadSection shelf{k.shelf};
    BiquadSection highPass{k.highPass};
    for (std::size_t i = 0; i < in.size(); ++i)
        out[i] = static_cast<float>(highPass.process(shelf.process(static_cast<double>(in[i]))));
}

float measureIntegratedLoudness(const float* left, const float* right, std::int64_t frames, double sampleRate)
{
    // The range test also rejects a NaN rate; below 10 Hz a 100 ms block would hold no samples and
    // blockLength would be 0.
    if (left == nullptr || frames <= 0 || !(sampleRate >= 10.0 && sampleRate < 1e7))
        return -100.0f;
    // At 48 kHz a block is 4800 samples; blocks do not overlap, and a trailing partial block is
    // dropped.
    const auto blockLength = static_cast<std::int64_t>(0.1 * sampleRate);
    const KWeightingStages k = kWeightingStages(sampleRate);
    BiquadSection stage[2][2] = {{{k.shelf}, {k.highPass}}, {{k.shelf}, {k.highPass}}};
    std::vector<double> powers;
    powers.reserve(static_cast<std::size_t>(frames / blockLength) + 1);
    double sum = 0.0;
    std::int64_t inBlock = 0;
    for (std::int64_t i = 0; i < frames; ++i) {
        const double l = stage[0][1].process(stage[0][0].process(static_cast<double>(left[i])));
        if (right != nullptr) {
            const double r = stage[1][1].process(stage[1][0].process(static_cast<double>(right[i])));
            sum += 0.5 * (l * l + r * r);
        } else {
            sum += l * l;
        }
        if (++inBlock == blockLength) {
            powers.push_back(sum / static_cast<double>(blockLength));
            sum = 0.0;
            inBlock = 0;
        }
    }
    return integratedLoudness(powers);
}

double eqResponseChangeDb(const float bandsA[64], const float bandsB[64], double sampleRate,
                          double frequencyHz) noexcept
{
    double a = 0.0;
    double b = 0.0;
    for (int band = 0; band < 8; ++band) {
        a += eqBandResponseDb(bandsA + 8 * band, sampleRate, frequencyHz);
        b += eqBandResponseDb(bandsB + 8 * band, sampleRate, frequencyHz);
    }
    return b - a;
}

double cutFilterResponseDb(bool highPass, double sampleRate, double cornerHz, double slopeDbPerOctave,
                           double frequencyHz) noexcept
{
    static constexpr double kQ[4][4] = {
        {0.70710678, 0, 0, 0},
        {0.5411961, 1.30656296, 0, 0},
        {0.51763809, 0.70710678, 1.93185165, 0},
        {0.50979558, 0.60134489, 0.89997622, 2.56291545},
    };
    // Each Butterworth section adds 12 dB per octave, so a slope picks the nearest multiple. For
    // example, 24 dB gives two sections with Q 0.541 and 1.307; the rows of kQ are orders 2, 4, 6
    // and 8.
    const int sections = slopeDbPerOctave < 18.0 ? 1 : slopeDbPerOctave < 30.0 ? 2 : slopeDbPerOctave < 42.0 ? 3 : 4;
    // A NaN or sub-5 Hz corner becomes 5 Hz, and corners stay just under Nyquist.
    const double corner = !(cornerHz >= 5.0) ? 5.0 : std::min(cornerHz, 0.4995 * sampleRate);
    double total = 0.0;
    for (int s = 0; s < sections; ++s) {
        const BiquadCoeffs c = designBiquadCookbook(highPass ? kBiquadHighPass : kBiquadLowPass, sampleRate, corner,
                                                    std::max(kQ[sections - 1][s], 0.05), 0.0);
        total += responseDb(c, sampleRate, frequencyHz);
    }
    return total;
}

double eqBandResponseDb(const float band[8], double sampleRate, double frequencyHz) noexcept
{
    if (!(band[0] >= 0.5f))
        return 0.0;
    const float kindValue = band[1];
    if (!(kindValue >= 0.0f && kindValue < 6.0f))
        return 0.0; // a kind the chain does not know does nothing
    const int kind = static_cast<int>(kindValue);
    if (kind == kBandHighPass || kind == kBandLowPass)
        return cutFilterResponseDb(kind == kBandHighPass, sampleRate, band[2], band[5], frequencyHz);
    // A notch is modelled as a -30 dB peak with Q of at least 2; its gain value is ignored.
    if (kind == kBandNotch)
        return responseDb(designBiquad(kBiquadPeak, sampleRate, band[2], std::max(2.0f, band[4]), -30.0), sampleRate,
                          frequencyHz);
    // Bells and shelves with under 0.005 dB of gain, or a NaN gain, are flat.
    if (!(std::fabs(band[3]) >= 0.005f))
        return 0.0;
    return responseDb(designBiquad(static_cast<unsigned>(kind), sampleRate, band[2], band[4], band[3]), sampleRate,
                      frequencyHz);
}

void gaussianBandWeights(float out[24], float centre, float width) noexcept
{
    double sum = 0.0;
    double w[24];
    for (int k = 0; k < 24; ++k) {
        // Bands sit at k - 11.5, so centre 0 puts the peak midway between bands 11 and 12, and
        // width is measured in bands.
        const double x = (k - 11.5 - centre) / width;
        w[k] = std::exp(-0.5 * x * x);
        sum += w[k];
    }
    for (int k = 0; k < 24; ++k)
        out[k] = static_cast<float>(w[k] / sum);
}

float eqLoudnessChange(const VoiceModel& model, const float bandsA[64], const float bandsB[64], double sampleRate,
                       unsigned bandMask, bool kWeighted) noexcept
{
    double sumA = 0.0;
    double sumB = 0.0;
    for (std::size_t k = 0; k < VoiceModel::kPoints; ++k) {
        // Sixth-octave points from 50 Hz: k = 6 is 100 Hz and k = 36 is 3200 Hz.
        const double f = 50.0 * std::pow(2.0, static_cast<double>(k) / 6.0);
        if (f > 0.45 * sampleRate)
            break;
        // Below 2 kHz only points the model weights at 0.5 or more count; every point from 2 kHz
        // up is kept.
        if (f < 2000.0 && !(model[VoiceModel::kWeights + k] >= 0.5f))
            continue;
        const double level = model[VoiceModel::kToneLevels + k];
        const double g = kWeighted ? kWeightingGainDb(f) : 0.0;
        double hA = 0.0;
        double hB = 0.0;
        for (int b = 0; b < 8; ++b) {
            if ((bandMask & (1u << b)) == 0)
                continue;
            hA += eqBandResponseDb(bandsA + 8 * b, sampleRate, f);
            hB += eqBandResponseDb(bandsB + 8 * b, sampleRate, f);
        }
        // Levels and gains add in dB and then become power, so the points sum as energy.
        sumA += std::pow(10.0, (hA + g + level) / 10.0);
        sumB += std::pow(10.0, (hB + g + level) / 10.0);
    }
    // With no point counted both sums are 0, and the 1e-30 terms give 0 dB.
    return static_cast<float>(10.0 * std::log10((sumB + 1e-30) / (sumA + 1e-30)));
}

float predictSaturation(const float levelHistogram[40], int curveKind, float drive, float mix)
{
    // A mix that is not finite (a damaged record) is no mix rather than a NaN that would
    // travel into the stored levels and a preset's output gain.
    if (!(mix > 0.0f) || !std::isfinite(mix))
        return 0.0f;
    const int kind = std::clamp(curveKind, 0, 2);
    // A saturator is prepared only to read the drive, bias and curve normalisation that setDrive
    // derives, so the prediction follows the stage's own settings.
    OversampledSaturator saturator;
    saturator.prepare(48000.0, 1);
    saturator.curveType = kind;
    saturator.setDrive(drive);
    const float k = saturator.drive;
    const float b = saturator.bias;
    const float u = saturator.curveNorm;
    // The curve's output at the bias point is subtracted below, so a zero input maps to zero.
    const float atBias = staticCurve(kind, k * b);

    double p = 0.0;
    double r = 0.0;
    double weights = 0.0;
    for (std::size_t i = 0; i < 40; ++i) {
        const double w = levelHistogram[i];
        if (!(w > 0.0))
            continue;
        weights += w;
        // Bin i stands for amplitude 10^(0.125 i - 4.6375): bins are 2.5 dB apart, with bin 0 at
        // -92.75 dB and bin 39 at +4.75 dB.
        const double t = std::pow(10.0, 0.125 * static_cast<double>(i) - 4.6375);
        double y2 = 0.0;
        // Both polarities are taken because the bias makes the curve asymmetric; their powers are
        // averaged.
        for (double x : {t, -t}) {
            const double s = 0.4 * u * (staticCurve(kind, static_cast<float>(k * (b + 2.5 * x))) - atBias);
            const double y = mix * s + (1.0 - mix) * x;
            y2 += y * y;
        }
        p += w * y2 / 2.0;
        r += w * t * t;
    }
    // An empty or all-zero histogram falls back to a rough -0.6 dB per unit of drive times mix.
    if (weights == 0.0 || r == 0.0)
        return -0.6f * drive * mix;
    return static_cast<float>(10.0 * std::log10(std::max(p, 1e-30) / r));
}

float bellLoudnessChange(const VoiceModel& model, double sampleRate, double frequencyHz, double q, double depthDb,
                         bool kWeighted) noexcept
{
    if (!(depthDb > 0.01))
        return 0.0f;
    float off[64];
    // Every slot starts off (on = 0) and so contributes 0 dB; only band 3 differs between the two
    // sets.
    for (int band = 0; band < 8; ++band) {
        const float slot[8] = {0.0f, 0.0f, 1000.0f, 0.0f, 0.7f, 24.0f, 0.0f, 0.0f};
        std::copy(slot, slot + 8, off + 8 * band);
    }
    float cut[64];
    std::copy(off, off + 64, cut);
    // Band 3 becomes a bell (kind 0) cutting depth dB at frequency with Q.
    float* bell = cut + 8 * 3;
    bell[0] = 1.0f;
    bell[1] = 0.0f;
    bell[2] = static_cast<float>(frequencyHz);
    bell[3] = static_cast<float>(-depthDb);
    bell[4] = static_cast<float>(q);
    return eqLoudnessChange(model, off, cut, sampleRate, 0xFFu, kWeighted);
}

} // namespace sk
