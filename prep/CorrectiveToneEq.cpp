/*
 * Decides a voice's corrective EQ bands by comparing its measured tone, point by point, with two
 * reference contours. correctiveToneEq checks five regions in a fixed order: low, mud, box, harsh
 * or presence, then top or air. A Decider keeps a working copy of the tone, and adds each accepted
 * band's response to that copy. Each later region is therefore judged on what the earlier cuts
 * leave, so reordering the checks changes the result. Each accepted band goes into filters and
 * into the report together.
 */
#include "prep/CorrectiveToneEq.h"

#include "engine/records/ThirdOctaveCurve.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <numbers>

namespace sk::prep {

namespace {

// Power response of a biquad in dB at hz.
double responseDb(const BiquadCoeffs& c, double hz, double sampleRate)
{
    // z1 is e^(-jw), so num/den is |H|^2; at hz 0 this is (b0+b1+b2)^2 / (1+a1+a2)^2, the DC gain.
    // The 1e-300 terms keep the division and the log finite.
    const double w = 2.0 * std::numbers::pi * hz / sampleRate;
    const std::complex<double> z1 = std::polar(1.0, -w), z2 = z1 * z1;
    const double num = std::norm(c.b0 + c.b1 * z1 + c.b2 * z2);
    const double den = std::max(std::norm(1.0 + c.a1 * z1 + c.a2 * z2), 1e-300);
    return 10.0 * std::log10(num / den + 1e-300);
}

class Decider {
public:
    Decider(const ToneSummary& tone, double sampleRate, Report& report, std::vector<BiquadCoeffs>& filters)
        : tone_(tone), rate_(sampleRate), report_(report), filters_(filters), work_(tone.toneDb),
          limit_(std::min(0.45f * static_cast<float>(sampleRate), tone.topHz))
    {
    }

    float limit() const noexcept { return limit_; }

    // Mean excess over the contour of the usable points within [lo, hi]; count
    // receives how many there were (the mean is 0 without any).
    float meanExcess(float lo, float hi, const std::array<float, 24>& contour, int& count) const
    {
        double sum = 0.0;
        count = 0;
        forPoints(lo, hi, [&](std::size_t k) {
            // The contour is interpolated at the point's own frequency, so a point with no excess
            // adds 0.
            sum += work_[k] - contour_(contour, k);
            ++count;
        });
        return count > 0 ? static_cast<float>(sum / count) : 0.0f;
    }

    // Where the excess over the contour sits: the excess-weighted mean of log2 f.
    float weightedCentre(float lo, float hi, const std::array<float, 24>& contour, float fallback) const
    {
        double weighted = 0.0, weights = 0.0;
        forPoints(lo, hi, [&](std::size_t k) {
            // Only excess above the contour carries weight; points at 200 and 400 Hz with 2 dB
            // each give 2^8.14, about 283 Hz, their geometric mean.
            const double e = std::max(0.0f, work_[k] - contour_(contour, k));
            weighted += std::log2(static_cast<double>(tone_.freqHz[k])) * e;
            weights += e;
        });
        // Used when no point rises above the contour, which includes having no usable point at
        // all.
        return weights > 1e-6 ? static_cast<float>(std::exp2(weighted / weights)) : fallback;
    }

    void addBand(const char* name, int type, float hz, float gainDb, float q)
    {
        // A skipped band leaves work_, filters and the report untouched, so it cannot sway later
        // regions.
        if (std::fabs(gainDb) < 0.5f || report_.toneBandCount >= Report::kMaxToneBands)
            return;
        const BiquadCoeffs c = designBiquad(static_cast<unsigned>(type), rate_, hz, q, gainDb);
        filters_.push_back(c);
        // Adding this band's response lets the later meanExcess and weightedCentre calls see the
        // tone with this band applied.
        for (std::size_t k = 0; k < work_.size() && k < tone_.freqHz.size(); ++k)
            work_[k] += static_cast<float>(responseDb(c, tone_.freqHz[k], rate_));
        ToneBand& band = report_.toneBands[static_cast<std::size_t>(report_.toneBandCount)];
        band = ToneBand{};
        // band was zeroed just above, and at most size-1 bytes are copied, so the name stays
        // terminated.
        std::strncpy(band.name, name, sizeof band.name - 1);
        band.type = type;
        band.freqHz = hz;
        band.gainDb = gainDb;
        band.q = q;
        ++report_.toneBandCount;
    }

private:
    template <class F>
    void forPoints(float lo, float hi, F&& f) const
    {
        const std::size_t n = std::min(work_.size(), tone_.freqHz.size());
        for (std::size_t k = 0; k < n; ++k) {
            const float hz = tone_.freqHz[k];
            // A point must lie both in the asked range and in the tone's usable span from lowestHz
            // to limit_.
            if (hz >= lo && hz <= hi && hz >= tone_.lowestHz && hz <= limit_)
                f(k);
        }
    }

    float contour_(const std::array<float, 24>& contour, std::size_t k) const
    {
        return thirdOctaveCurveAt(contour.data(), tone_.freqHz[k]);
    }

    const ToneSummary& tone_;
    double rate_;
    Report& report_;
    std::vector<BiquadCoeffs>& filters_;
    std::vector<float> work_; // the tone as the bands chosen so far leave it
    float limit_;
};

} // namespace

void correctiveToneEq(const ToneSummary& tone, float amount, double sampleRate, Report& report,
                      std::vector<BiquadCoeffs>& filters, float& mudHz)
{
    const float a = amount;
    const float lifts = std::min(a, 1.0f);
    const auto& body = kToneBodyContourDb;
    const auto& edge = kToneEdgeContourDb;
    Decider d(tone, sampleRate, report, filters);
    int count = 0;

    // For example, a mean of 4 dB at amount 1 gives -(2.4-1.2) = -1.2 dB.
    if (tone.f0Hz < 200.0f) {
        const float top = std::min(tone.lowMidLoHz, 250.0f);
        const float mean = d.meanExcess(tone.lowestHz, top, body, count);
        if (count > 0 && mean > 2.5f)
            d.addBand("Low", 1, 1.1f * top, -std::min(0.6f * mean - 1.2f, 5.0f) * a, 0.7f);
    }

    if (tone.lowMidValid != 0) {
        const float lo = tone.lowMidLoHz, hi = tone.lowMidHiHz;
        const float centre = std::clamp(d.weightedCentre(lo, hi, body, std::sqrt(lo * hi)), lo, hi);
        // mudHz is written even when the band below is then skipped.
        mudHz = centre;
        const float excess = d.meanExcess(lo, hi, body, count);
        // An excess of 0 gives -0.8·a dB, and the cut reaches its -7 dB cap at 7.75 dB of excess.
        if (excess > -0.5f)
            d.addBand("Mud", 0, centre, -std::min(0.8f * excess + 0.8f, 7.0f) * a, hi / lo > 1.8f ? 0.9f : 1.2f);
    }

    // The box region starts at the highest of 2.5 f0, 650 Hz and the mud top, and is checked only
    // when that start is under 900 Hz.
    const float boxLo = std::max(2.5f * tone.f0Hz, std::max(650.0f, tone.lowMidHiHz));
    if (boxLo < 900.0f) {
        const float centre = d.weightedCentre(boxLo, 1150.0f, body, std::sqrt(1150.0f * boxLo));
        const float excess = d.meanExcess(boxLo, 1150.0f, body, count);
        if (excess > 2.5f)
            d.addBand("Box", 0, std::clamp(centre, boxLo, 1150.0f), -std::min(0.6f * excess - 0.9f, 4.0f) * a, 1.4f);
    }

    if (d.limit() > 4000.0f) {
        const float centre = d.weightedCentre(2500.0f, 5000.0f, edge, 3535.534f);
        const float harsh = d.meanExcess(2500.0f, 5000.0f, edge, count);
        // count now holds this call's count, and that count gates the presence lift.
        const float presence = d.meanExcess(2500.0f, 5000.0f, body, count);
        if (harsh > 2.5f)
            d.addBand("Harsh", 0, std::clamp(centre, 2500.0f, 5000.0f), -std::min(0.6f * harsh - 0.9f, 4.0f) * a, 1.0f);
        else if (count > 0 && presence < -3.0f)
            d.addBand("Presence", 0, 3500.0f, std::min(-0.5f * presence - 1.0f, 3.0f) * lifts, 0.8f);
    }

    if (d.limit() > 9000.0f) {
        const float hi = std::min(d.limit(), 14000.0f);
        const float top = d.meanExcess(7000.0f, hi, edge, count);
        // Lifts use min(amount, 1), so amounts above 1 deepen only the cuts.
        const float air = d.meanExcess(7000.0f, hi, body, count);
        if (top > 3.0f)
            d.addBand("Top", 2, 7000.0f, -std::min(0.5f * top - 1.0f, 4.0f) * a, 0.7f);
        else if (count > 0 && air < -4.0f)
            d.addBand("Air", 2, 8000.0f, std::min(-0.4f * air - 1.2f, 3.0f) * lifts, 0.7f);
    }
}

} // namespace sk::prep
