/*
 * Designs each band as a biquad and reads its dB response at the fit points straight from the
 * coefficients, with the unit-circle terms of each point computed once per call and shared by
 * every design. The gain solver repeats a linearised, damped least-squares step for all bands at
 * once, measuring each band's sensitivity by redesigning it 0.5 dB higher. toneFitCost scores a
 * set of bands with the same response code, so scores and solves agree. The candidate lists are
 * chosen by the band's role and read the placement context, including the current frequencies of
 * earlier bands.
 */
#include "builder/ToneFit.h"

#include "dsp/BiquadDesigner.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace sk {

namespace {

unsigned biquadTypeOf(std::int32_t kind) noexcept
{
    if (kind == 1)
        return kBiquadLowShelf;
    if (kind == 2)
        return kBiquadHighShelf;
    return kBiquadPeak;
}

// The unit-circle terms of one point, computed once per call rather than per design.
struct PointTerms {
    double cos1, sin1, cos2, sin2;
};

PointTerms termsAt(double hz, double sampleRate) noexcept
{
    // w is the angle per sample in radians; 1 kHz at 48 kHz gives 0.1309.
    const double w = 2.0 * std::numbers::pi * hz / sampleRate;
    return {std::cos(w), std::sin(w), std::cos(2.0 * w), std::sin(2.0 * w)};
}

double responseDb(const BiquadCoeffs& c, const PointTerms& p) noexcept
{
    // These are the real and imaginary parts of the numerator and denominator at e^{-jw}, with a0
    // taken as 1; the sign of the imaginary parts drops out when squared. The 1e-300 floors keep
    // the division and the log finite.
    const double br = c.b0 + c.b1 * p.cos1 + c.b2 * p.cos2;
    const double bi = c.b1 * p.sin1 + c.b2 * p.sin2;
    const double ar = 1.0 + c.a1 * p.cos1 + c.a2 * p.cos2;
    const double ai = c.a1 * p.sin1 + c.a2 * p.sin2;
    return 10.0 * std::log10((br * br + bi * bi) / std::max(ar * ar + ai * ai, 1e-300) + 1e-300);
}

BiquadCoeffs designBand(const ToneFitBand& band, double gainDb, double sampleRate) noexcept
{
    return designBiquad(biquadTypeOf(band.kind), sampleRate, band.frequency, band.q, gainDb);
}

// The points that take part: positive weight, within every sequence.
struct ActivePoints {
    std::vector<PointTerms> terms;
    std::vector<double> target;
    std::vector<double> weight;
};

ActivePoints activePoints(const std::vector<float>& frequencies, const std::vector<double>& target,
                          const std::vector<double>& weights, double sampleRate)
{
    ActivePoints a;
    // The shortest of the three sequences sets the range, and the kept points stay in grid order.
    const std::size_t n = std::min({frequencies.size(), target.size(), weights.size()});
    for (std::size_t i = 0; i < n; ++i) {
        if (!(weights[i] > 0.0))
            continue;
        a.terms.push_back(termsAt(frequencies[i], sampleRate));
        a.target.push_back(target[i]);
        a.weight.push_back(weights[i]);
    }
    return a;
}

float holdInLimits(double gain, const ToneFitBand& band) noexcept
{
    auto g = static_cast<float>(gain);
    if (g < band.lowestGain)
        g = band.lowestGain;
    if (g > band.highestGain)
        g = band.highestGain;
    return g;
}

// a x (b / a)^(i / (n - 1)) in floats; the single point a when b is not above 1.02 a.
std::vector<float> series(float a, float b, int n)
{
    // NaN inputs, n < 2, or b not above 1.02 a all give the single point a. series(200, 400, 6)
    // gives 200, 229.7, 263.9, 303.1, 348.2, 400.
    if (!(b > 1.02f * a) || n < 2)
        return {a};
    std::vector<float> out;
    out.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        out.push_back(a * std::pow(b / a, static_cast<float>(i) / static_cast<float>(n - 1)));
    return out;
}

float bandFrequency(const std::vector<ToneFitBand>& bands, std::size_t index) noexcept
{
    // A missing index gives 0, so the std::max in the candidate lists falls back to their fixed
    // floor.
    return index < bands.size() ? bands[index].frequency : 0.0f;
}

ToneFitCandidate shelf(std::int32_t kind, float hz) { return {hz, kind, 0.7f}; }

} // namespace

double toneFitBandResponseDb(std::int32_t kind, double frequency, double q, double gainDb, double sampleRate,
                             double atHz) noexcept
{
    return responseDb(designBiquad(biquadTypeOf(kind), sampleRate, frequency, q, gainDb), termsAt(atHz, sampleRate));
}

void solveToneGains(std::vector<ToneFitBand>& bands, const std::vector<float>& frequencies,
                    const std::vector<double>& target, const std::vector<double>& weights, double sampleRate)
{
    // Gains restart from 0 dB, so a solve never depends on the gains left by an earlier candidate.
    for (ToneFitBand& b : bands)
        b.gain = 0.0f;
    const std::size_t n = std::min(bands.size(), kToneFitMaxBands);
    const ActivePoints points = activePoints(frequencies, target, weights, sampleRate);
    const std::size_t p = points.terms.size();
    // Row k holds band k's dB change per dB of gain at each point, taken as twice the change over
    // a 0.5 dB step.
    std::vector<double> sensitivity(n * p);
    std::vector<double> model(p);

    for (int step = 0; step < 10; ++step) {
        std::fill(model.begin(), model.end(), 0.0);
        for (std::size_t k = 0; k < n; ++k) {
            const BiquadCoeffs at = designBand(bands[k], bands[k].gain, sampleRate);
            const BiquadCoeffs above = designBand(bands[k], static_cast<double>(bands[k].gain) + 0.5, sampleRate);
            double* row = sensitivity.data() + k * p;
            for (std::size_t i = 0; i < p; ++i) {
                const double r0 = responseDb(at, points.terms[i]);
                const double r1 = responseDb(above, points.terms[i]);
                model[i] += r0;
                row[i] = 2.0 * (r1 - r0);
            }
        }

        double m[kToneFitMaxBands][kToneFitMaxBands + 1] = {};
        for (std::size_t k = 0; k < n; ++k) {
            const double* jk = sensitivity.data() + k * p;
            for (std::size_t j = k; j < n; ++j) {
                const double* jj = sensitivity.data() + j * p;
                double sum = 0.0;
                for (std::size_t i = 0; i < p; ++i)
                    sum += points.weight[i] * jk[i] * jj[i];
                m[k][j] = m[j][k] = sum;
            }
            double rhs = 0.0;
            for (std::size_t i = 0; i < p; ++i)
                rhs += points.weight[i] * jk[i] * (points.target[i] - model[i]);
            // This must read m[k][k] before it is scaled by 1.06 below.
            m[k][n] = rhs - 0.06 * m[k][k] * static_cast<double>(bands[k].gain);
        }
        for (std::size_t k = 0; k < n; ++k)
            m[k][k] *= 1.06;

        // Gauss-Jordan with partial pivoting; rows are not scaled.
        for (std::size_t c = 0; c < n; ++c) {
            std::size_t pivot = c;
            for (std::size_t r = c + 1; r < n; ++r)
                if (std::fabs(m[r][c]) > std::fabs(m[pivot][c]))
                    pivot = r;
            if (!(std::fabs(m[pivot][c]) >= 1e-12))
                continue;
            if (pivot != c)
                for (std::size_t j = 0; j <= n; ++j)
                    std::swap(m[pivot][j], m[c][j]);
            for (std::size_t r = 0; r < n; ++r) {
                if (r == c)
                    continue;
                const double f = m[r][c] / m[c][c];
                for (std::size_t j = c; j <= n; ++j)
                    m[r][j] -= f * m[c][j];
            }
        }
        for (std::size_t k = 0; k < n; ++k) {
            const double d = std::fabs(m[k][k]) > 1e-12 ? m[k][n] / m[k][k] : 0.0;
            // The limits are enforced after every step, so the next linearisation starts from the
            // held gains.
            bands[k].gain = holdInLimits(static_cast<double>(bands[k].gain) + d, bands[k]);
        }
    }
}

double toneFitCost(const std::vector<ToneFitBand>& bands, const std::vector<float>& frequencies,
                   const std::vector<double>& target, const std::vector<double>& weights, double sampleRate)
{
    const ActivePoints points = activePoints(frequencies, target, weights, sampleRate);
    std::vector<double> model(points.terms.size(), 0.0);
    for (const ToneFitBand& band : bands) {
        // A band at about 0 dB adds nothing, so it is not designed.
        if (!(std::fabs(band.gain) >= 1e-4f))
            continue;
        const BiquadCoeffs c = designBand(band, band.gain, sampleRate);
        for (std::size_t i = 0; i < model.size(); ++i)
            model[i] += responseDb(c, points.terms[i]);
    }
    double error = 0.0;
    for (std::size_t i = 0; i < model.size(); ++i) {
        const double r = points.target[i] - model[i];
        error += points.weight[i] * r * r;
    }
    return error;
}

float toneSlotGain(float fitted, float scale) noexcept
{
    const float a = std::fabs(fitted);
    // The scale applies up to 3 dB, and beyond that each dB passes one for one, which matches at 3
    // dB. With scale 0.8, a fitted 2 gives 1.6, a fitted -5 gives -4.4, and a fitted 0.4 gives
    // 0.32, which drops to 0.
    float m = a <= 3.0f ? scale * a : a + 3.0f * scale - 3.0f;
    if (!(m >= 0.4f))
        m = 0.0f;
    return fitted < 0.0f ? -m : m;
}

std::vector<ToneFitCandidate> toneFitWidthVariants(const std::vector<float>& centres, float baseQ, float lowestQ,
                                                   float highestQ)
{
    const auto hold = [&](float q) {
        if (q < lowestQ)
            q = lowestQ;
        if (q > highestQ)
            q = highestQ;
        return q;
    };
    std::vector<ToneFitCandidate> out;
    out.reserve(centres.size() * 3);
    for (float c : centres)
        for (float factor : {0.7f, 1.0f, 1.45f})
            out.push_back({c, 0, hold(factor * baseQ)});
    return out;
}

std::vector<ToneFitCandidate> toneFitCandidates(const ToneFitContext& x, std::size_t bandIndex)
{
    // An index past the list reads as role 0 and gets the Air list.
    const std::int32_t role = bandIndex < x.bands.size() ? x.bands[bandIndex].role : 0;
    const float f10 = x.lowPitch;
    switch (role) {
    case 1: {
        // When boostRow[10] is positive, the Low shelf tries five corners from 0.8 f10 (at least
        // 90 Hz) to 1.1 f10 (at least the floor). Otherwise it tries 0.75 f10 (at least 55 Hz) to
        // 1.25 f10 (at least 85 Hz); f10 = 120 gives 90, 102.3, 116.2, 132.0 and 150 Hz.
        const float floorHz = x.boostRow[10];
        const std::vector<float> points = floorHz > 0.0f
                                              ? series(std::max(0.8f * f10, 90.0f), std::max(1.1f * f10, floorHz), 5)
                                              : series(std::max(0.75f * f10, 55.0f), std::max(1.25f * f10, 85.0f), 5);
        std::vector<ToneFitCandidate> out;
        for (float f : points)
            out.push_back(shelf(1, f));
        return out;
    }
    case 2:
        return toneFitWidthVariants(series(x.bodyLow, x.bodyHigh, 6), 1.0f, 0.8f, 1.6f);
    case 3:
        // Indices 1, 2 and 3 are Body, Mud and Box in the order toneFitBands builds the list, so
        // each bell's lowest centre follows the band below it.
        return toneFitWidthVariants(series(std::max(1.55f * bandFrequency(x.bands, 1), x.mudLow), x.mudHigh, 7), 1.4f,
                                    1.0f, 1.8f);
    case 4:
        return toneFitWidthVariants(series(std::max(1.5f * bandFrequency(x.bands, 2), 480.0f), 1700.0f, 7), 1.2f,
                                    0.8f, 1.5f);
    case 5: {
        const float top = x.presenceTop;
        // The low end is 1.5 × Box's frequency, at least 1.8 kHz but at most top / 1.1. With
        // topCut set, 11 centres are tried instead of 9.
        const float low = std::min(std::max(1.5f * bandFrequency(x.bands, 3), 1800.0f), 0.9090909f * top);
        return toneFitWidthVariants(series(low, top, x.topCut != 0 ? 11 : 9), 0.9f, 0.7f, 1.5f);
    }
    default:
        break;
    }

    std::vector<ToneFitCandidate> out;
    if (x.topCut != 0) {
        for (float f : {5000.0f, 6300.0f, 8000.0f})
            out.push_back(shelf(2, f));
    } else if (x.topLift != 0) {
        for (float f : {6300.0f, 8000.0f})
            out.push_back(shelf(2, f));
    }
    // High shelves from 8 to 14 kHz are added in ascending order, only at or above airFloor and
    // above the last shelf already listed. With airFloor at 9 kHz and neither flag set, that gives
    // 10, 12 and 14 kHz.
    for (float f : {8000.0f, 10000.0f, 12000.0f, 14000.0f})
        if (x.airFloor <= f && (out.empty() || out.back().frequency < f))
            out.push_back(shelf(2, f));
    if (out.empty())
        out.push_back(shelf(2, 14000.0f));
    // When the top needs a cut or a lift, bells at 5, 6.3 and 8 kHz with Q 0.7 and 1.1 compete
    // with the shelves.
    if (x.topCut != 0 || x.topLift != 0)
        for (float f : {5000.0f, 6300.0f, 8000.0f}) {
            out.push_back({f, 0, 0.7f});
            out.push_back({f, 0, 1.1f});
        }
    return out;
}

} // namespace sk
