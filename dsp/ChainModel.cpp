#include "dsp/ChainModel.h"

#include "dsp/BiquadDesigner.h"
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

// The two K-weighting stages at 48 kHz, made once.
struct KWeighting {
    Section shelf;
    Section highPass;
};

const KWeighting& kWeighting48k() noexcept
{
    static const KWeighting stages = [] {
        const KWeightingDesign d = KWeightingDesign::at(48000.0, KWeightingDesign::Rounding::FoldedFactors);
        return KWeighting{{d.shelf.b0, d.shelf.b1, d.shelf.b2, d.shelf.a1, d.shelf.a2},
                          {d.highPass.b0, d.highPass.b1, d.highPass.b2, d.highPass.a1, d.highPass.a2}};
    }();
    return stages;
}

// The saturator's static curves: tanh as the saturator approximates it for Tube and
// Tape, the soft clip of Grit in its exact form.
float staticCurve(int kind, float x) noexcept
{
    if (kind == kSaturationGrit)
        return x / std::pow(1.0f + x * x * x * x, 0.25f);
    return OversampledSaturator::padeTanh(x);
}

} // namespace

double kWeightingGainDb(double frequencyHz) noexcept
{
    const KWeighting& w = kWeighting48k();
    return responseDb(w.shelf, 48000.0, frequencyHz) + responseDb(w.highPass, 48000.0, frequencyHz);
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
    const int sections = slopeDbPerOctave < 18.0 ? 1 : slopeDbPerOctave < 30.0 ? 2 : slopeDbPerOctave < 42.0 ? 3 : 4;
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
    if (kind == 3 || kind == 4)
        return cutFilterResponseDb(kind == 3, sampleRate, band[2], band[5], frequencyHz);
    if (kind == 5)
        return responseDb(designBiquad(kBiquadPeak, sampleRate, band[2], std::max(2.0f, band[4]), -30.0), sampleRate,
                          frequencyHz);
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
        const double f = 50.0 * std::pow(2.0, static_cast<double>(k) / 6.0);
        if (f > 0.45 * sampleRate)
            break;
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
        sumA += std::pow(10.0, (hA + g + level) / 10.0);
        sumB += std::pow(10.0, (hB + g + level) / 10.0);
    }
    return static_cast<float>(10.0 * std::log10((sumB + 1e-30) / (sumA + 1e-30)));
}

float predictSaturation(const float levelHistogram[40], int curveKind, float drive, float mix)
{
    if (!(mix > 0.0f))
        return 0.0f;
    const int kind = std::clamp(curveKind, 0, 2);
    OversampledSaturator saturator;
    saturator.prepare(48000.0, 1);
    saturator.curveType = kind;
    saturator.setDrive(drive);
    const float k = saturator.drive;
    const float b = saturator.bias;
    const float u = saturator.curveNorm;
    const float atBias = staticCurve(kind, k * b);

    double p = 0.0;
    double r = 0.0;
    double weights = 0.0;
    for (std::size_t i = 0; i < 40; ++i) {
        const double w = levelHistogram[i];
        if (!(w > 0.0))
            continue;
        weights += w;
        const double t = std::pow(10.0, 0.125 * static_cast<double>(i) - 4.6375);
        double y2 = 0.0;
        for (double x : {t, -t}) {
            const double s = 0.4 * u * (staticCurve(kind, static_cast<float>(k * (b + 2.5 * x))) - atBias);
            const double y = mix * s + (1.0 - mix) * x;
            y2 += y * y;
        }
        p += w * y2 / 2.0;
        r += w * t * t;
    }
    if (weights == 0.0 || r == 0.0)
        return -0.6f * drive * mix;
    return static_cast<float>(10.0 * std::log10(p / r));
}

} // namespace sk
