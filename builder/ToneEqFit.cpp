// The tone fit: the six shaping bands of the tone EQ placed and sized so that the take's
// tone follows the style's curve (or a captured reference's), then the resonance notches.
#include "builder/ChainBuilder.h"
#include "builder/ToneFit.h"
#include "engine/records/ThirdOctaveCurve.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

namespace sk {

namespace {

// Maps the stored style value to a row 0..4 of the style tables. NaN and anything under 1 give 0,
// fractions are truncated, and values above 4 give 4; for example, 2.7 reads row 2.
int styleIndexOf(float value) noexcept
{
    if (!(value >= 1.0f))
        return 0;
    return static_cast<int>(std::min(value, 4.0f));
}

float* roleSlot(ChainSettings& s, int role) noexcept
{
    // Role r's slot begins kToneSlots + r × kSlotSize floats into the settings, so role numbers
    // index slots directly; this file uses roles 1..6.
    return s.data() + ChainSettings::kToneSlots + static_cast<std::size_t>(role) * ChainSettings::kSlotSize;
}

// On, kind, frequency, gain, Q, slope, dynamic amount; the threshold is not touched.
void writeSlot(float* slot, float on, float kind, float hz, float gain, float q) noexcept
{
    slot[0] = on;
    slot[1] = kind;
    slot[2] = hz;
    slot[3] = gain;
    slot[4] = q;
    // Every slot written here gets slope 24 and dynamic amount 0; index 7 is left as it was, which
    // is why the notch code clears it itself.
    slot[5] = 24.0f;
    slot[6] = 0.0f;
}

// The curve on the take's grid with its need and weight per point.
struct NeedCurve {
    // A reference to the take's grid, so a NeedCurve must not outlive the TakeAnalysis it was
    // built from.
    const std::vector<float>& hz;
    std::vector<double> need;
    // A weight of 0 marks a point outside the fit range or past the tone data, and every reduction
    // below skips such points.
    std::vector<double> weight;

    // Visits the indices with positive weight whose frequency lies in [lo, hi], with both ends
    // included.
    template <typename F>
    void forWeighted(double lo, double hi, F&& f) const
    {
        for (std::size_t k = 0; k < need.size(); ++k)
            if (weight[k] > 0.0 && hz[k] >= lo && hz[k] <= hi)
                f(k);
    }
    double mean(double lo, double hi) const
    {
        double sum = 0.0;
        int count = 0;
        forWeighted(lo, hi, [&](std::size_t k) {
            sum += need[k];
            ++count;
        });
        // Gives 0 when no weighted point falls in the range, so an unmeasured band reads as
        // needing nothing.
        return count > 0 ? sum / count : 0.0;
    }
    double lowest(double lo, double hi) const
    {
        // Starting from 0 means the result is never above 0: needs {2, -1.5, 3} give -1.5, and
        // needs {2, 3} give 0.
        double v = 0.0;
        forWeighted(lo, hi, [&](std::size_t k) { v = std::min(v, need[k]); });
        return v;
    }
    double highest(double lo, double hi) const
    {
        // Mirrors lowest(): starting from 0, the result is never below 0, so a band that only asks
        // for cuts reports 0.
        double v = 0.0;
        forWeighted(lo, hi, [&](std::size_t k) { v = std::max(v, need[k]); });
        return v;
    }
};

struct Range {
    double lo, hi;
};

// A role's gain limits: the table floors, widened toward what the need asks within caps.
void setLimits(ToneFitBand& band, const NeedCurve& curve, Range cut, Range boost, float cutFloor, float cutCap,
               float boostFloor, float boostCap)
{
    band.lowestGain = cutFloor;
    // d is the deepest cut the curve asks for in the cut range, as a positive number.
    const double d = -curve.lowest(cut.lo, cut.hi);
    // Only a cut deeper than 0.1 dB widens the floor, to d + 0.5 capped at cutCap, and the floor
    // never becomes narrower than the table value. Example: cutFloor -3, deepest need -5.2, cap 9
    // gives min(5.7, 9) = 5.7, so lowestGain is -5.7.
    if (d > 0.1)
        band.lowestGain = std::min(band.lowestGain, static_cast<float>(-std::min(d + 0.5, static_cast<double>(cutCap))));
    band.highestGain = boostFloor;
    const double p = curve.highest(boost.lo, boost.hi);
    // Boosts work the same way: boostFloor 2, peak need 7, cap 6 gives min(7.5, 6) = 6, so
    // highestGain is 6.
    if (p > 0.1)
        band.highestGain = std::max(band.highestGain, static_cast<float>(std::min(p + 0.5, static_cast<double>(boostCap))));
}

using ToneLimits = std::array<float, 9>;
using ToneBoosts = std::array<float, 12>;

// 1. The six role slots start off where a voice of this pitch would want them.
void seedRoleSlots(ChainSettings& settings, float f0, float fLow) noexcept
{
    // Every role slot starts off with 0 dB, and only its kind, frequency and Q are seeded. Role 1
    // is a low shelf, role 6 a high shelf, and the others are bells. With f0 200 Hz, Body sits at
    // 300, Mud at 540 and Box at 1300 Hz.
    writeSlot(roleSlot(settings, 1), 0.0f, 1.0f, std::clamp(1.1f * fLow, 70.0f, 260.0f), 0.0f, 0.7f);
    writeSlot(roleSlot(settings, 2), 0.0f, 0.0f, std::clamp(1.5f * f0, 110.0f, 420.0f), 0.0f, 1.0f);
    writeSlot(roleSlot(settings, 3), 0.0f, 0.0f, std::clamp(2.7f * f0, 220.0f, 700.0f), 0.0f, 1.4f);
    // This holds 6.5 f0 to 650..1500 Hz; f0 100 gives 650.
    writeSlot(roleSlot(settings, 4), 0.0f, 0.0f, 6.5f * f0 < 650.0f ? 650.0f : std::min(6.5f * f0, 1500.0f), 0.0f,
              1.5f);
    writeSlot(roleSlot(settings, 5), 0.0f, 0.0f, 3500.0f, 0.0f, 0.9f);
    writeSlot(roleSlot(settings, 6), 0.0f, 2.0f, 11000.0f, 0.0f, 0.7f);
}

// 2. Need and weight on the take's grid: the target curve (the style's with the offsets,
// or the reference's where it covers the frequency) less the take's tone.
NeedCurve toneNeed(const TakeAnalysis& take, const VocalStyle& style, const ReferenceProfile* reference,
                   const float* offsets, float f0, float lowFit, float top, float refFrom)
{
    const std::vector<float>& grid = take.gridHz;
    // The smoothed tone is preferred, and the raw spectrum is used only when it is empty.
    const std::vector<float>& tone = take.toneDb.empty() ? take.spectrumDb : take.toneDb;
    // Need and weight start at zero, so points outside [lowFit, top], and grid points past the end
    // of the tone data, keep weight 0 and drop out of every later step.
    NeedCurve curve{grid, std::vector<double>(grid.size(), 0.0), std::vector<double>(grid.size(), 0.0)};
    for (std::size_t k = 0; k < grid.size() && k < tone.size(); ++k) {
        const float fk = grid[k];
        if (!(fk >= lowFit && fk <= top))
            continue;
        float target = thirdOctaveCurveAt(style.toneCurve, fk);
        if (offsets != nullptr)
            target += thirdOctaveCurveAt(offsets, fk);
        // refFrom stays infinite when no reference is given, so this branch, and the read through
        // reference, runs only when a reference is present.
        if (fk >= refFrom) {
            const std::size_t c = nearestThirdOctaveCentre(fk);
            // The reference replaces the style target, offsets included, only where the
            // third-octave centre nearest fk is flagged as in range.
            if ((*reference)[ReferenceProfile::kInRange + c] > 0.5f)
                target = thirdOctaveCurveAt(reference->values.data() + ReferenceProfile::kToneLevels, fk);
        }
        // A positive need means the take lies below the target at this point.
        curve.need[k] = static_cast<double>(target) - tone[k];
        // The weight is 1 from 150 Hz to 7 kHz and 0.7 outside that span, times 0.6 below 1.25 f0.
        // With f0 200, a point at 220 Hz weighs 0.6 and one at 120 Hz weighs 0.42.
        double w = fk < 150.0f ? 0.7 : (fk <= 7000.0f ? 1.0 : 0.7);
        if (fk < 1.25f * f0)
            w *= 0.6;
        curve.weight[k] = w;
    }
    return curve;
}

// 3, 4. Anchored to the mids, bounded, never a boost under the fundamental; above
// 11 kHz at most what the upper mids lack, or the style's cap.
void anchorNeed(NeedCurve& curve, float f0, const ToneBoosts& boosts)
{
    const std::vector<float>& grid = curve.hz;
    std::vector<double>& need = curve.need;
    const std::vector<double>& weight = curve.weight;
    const std::size_t points = grid.size();
    // Subtracting the mean need over 500..2000 Hz makes the fit shape the tone rather than the
    // overall level; with no mids measured the anchor is 0.
    const double anchor = curve.mean(500.0, 2000.0);
    for (std::size_t k = 0; k < points; ++k) {
        if (!(weight[k] > 0.0))
            continue;
        // After anchoring, each need is held to -12..+9 dB, and below 1.15 f0 only cuts survive.
        need[k] = std::clamp(need[k] - anchor, -12.0, 9.0);
        if (grid[k] < 1.15f * f0)
            need[k] = std::min(need[k], 0.0);
    }

    // m6 is read after anchoring, so it is relative to the mids.
    const double m6 = curve.mean(6300.0, 10000.0);
    // The cap above 11 kHz is the largest of -m6, 0 and the style's boosts[11]. Example: m6 -2
    // with boosts[11] 1 gives a cap of 2, so a need of 5 at 12 kHz becomes 2.
    const double airCap = std::max({-m6, 0.0, static_cast<double>(boosts[11])});
    for (std::size_t k = 0; k < points; ++k)
        if (weight[k] > 0.0 && grid[k] >= 11000.0f)
            need[k] = std::min(need[k], airCap);
}

// 5. Smoothed over five points, seven near the fundamental.
void smoothNeed(NeedCurve& curve, float f0)
{
    const std::vector<float>& grid = curve.hz;
    std::vector<double>& need = curve.need;
    const std::vector<double>& weight = curve.weight;
    const std::size_t points = grid.size();
    // The copy lets every average read unsmoothed values, so the result does not depend on the
    // loop order.
    const std::vector<double> before = need;
    for (std::size_t k = 0; k < points; ++k) {
        if (!(weight[k] > 0.0))
            continue;
        // A reach of 3 (seven points) applies below 4 f0, and 2 (five points) above; the window is
        // clipped at the grid ends.
        const std::size_t reach = grid[k] < 4.0f * f0 ? 3 : 2;
        const std::size_t from = k >= reach ? k - reach : 0;
        const std::size_t to = std::min(points - 1, k + reach);
        double sum = 0.0;
        int count = 0;
        // Only weighted neighbours enter the average, and point k itself is always one of them.
        for (std::size_t j = from; j <= to; ++j)
            if (weight[j] > 0.0) {
                sum += before[j];
                ++count;
            }
        need[k] = sum / std::max(count, 1);
    }
}

// 6. The style's dead band: small needs are let be.
void applyDeadBand(NeedCurve& curve, float dead, float f0)
{
    // A dead band of 0, a negative value or NaN leaves the need untouched.
    if (!(dead > 0.0f))
        return;
    const std::vector<float>& grid = curve.hz;
    std::vector<double>& need = curve.need;
    const std::vector<double>& weight = curve.weight;
    for (std::size_t k = 0; k < grid.size(); ++k) {
        if (!(weight[k] > 0.0))
            continue;
        const float fk = grid[k];
        if (need[k] > 0.0) {
            // Boosts shrink toward 0 by 1.25 × dead and never change sign. With dead 1, a need of
            // 2 becomes 0.75 and a need of 1 becomes 0.
            need[k] = std::max(need[k] - 1.25 * dead, 0.0);
        } else if (need[k] < 0.0) {
            // Cuts shrink by a factor times dead: 1.5 below 1.25 f0, 0.75 below 150 Hz, 0.6 up to
            // 500 Hz, and 0.75 above. With dead 1, f0 150 and a point at 300 Hz, a need of -2
            // becomes -1.4.
            const double w = fk < 1.25f * f0 ? 1.5 : (fk < 150.0f ? 0.75 : (fk <= 500.0f ? 0.6 : 0.75));
            need[k] = std::min(need[k] + w * dead, 0.0);
        }
    }
}

// 7. Where each role may act. The candidate lists read these through references, so
// the record outlives the placement.
struct RoleRanges {
    float fLow = 0.0f;
    float lowFit = 0.0f;
    float top = 0.0f;
    float bodyLow = 0.0f;
    float bodyHigh = 0.0f;
    float mudLow = 0.0f;
    float mudHigh = 0.0f;
    float presenceBoostTop = 0.0f; // pb
    float presenceTop = 0.0f;      // pc
    // topCut and topLift hold 0 or 1 in a byte because the candidate context refers to them as
    // std::uint8_t.
    std::uint8_t topCut = 0;
    std::uint8_t topLift = 0;
    float airFloor = 0.0f; // af
    bool hasAir = false;
};

RoleRanges roleRanges(const TakeAnalysis& take, const NeedCurve& curve, const ToneBoosts& boosts, float f0,
                      float fLow, float lowFit, float top, double rate)
{
    RoleRanges r;
    r.fLow = fLow;
    r.lowFit = lowFit;
    r.top = top;
    // With f0 200 Hz, Body spans 200..400 Hz and Mud spans 380..680 Hz, since 3.4 f0 lies inside
    // 480..760.
    r.bodyLow = std::max(f0, 90.0f);
    r.bodyHigh = std::clamp(2.0f * f0, 160.0f, 420.0f);
    r.mudLow = std::max(1.9f * f0, 170.0f);
    r.mudHigh = std::max(std::min(3.4f * f0, 760.0f), 480.0f);
    // Sibilance counts only with more than two sibilant frames centred above 3 kHz; it then sets s
    // to 0.75 × that centre held to 3..6 kHz, so a 6 kHz centre gives 4500. Otherwise s is 6 kHz.
    const bool sibilance = take.sibilantFrames > 2 && take.sibilanceHz > 3000.0f;
    const float s = sibilance ? std::clamp(0.75f * take.sibilanceHz, 3000.0f, 6000.0f) : 6000.0f;
    // These flags read the need after the dead band: topCut when some point in 4 kHz..min(10 kHz,
    // top) asks for more than a 1 dB cut, and topLift when some point in 5..9 kHz asks for more
    // than 2 dB.
    r.topCut = curve.lowest(4000.0, std::min(10000.0f, top)) < -1.0 ? 1 : 0;
    r.topLift = curve.highest(5000.0, std::min(9000.0f, top)) > 2.0 ? 1 : 0;
    r.presenceBoostTop = std::min(s, boosts[4]);
    const float pb = r.presenceBoostTop;
    // Presence may cut up to min(top, 6 kHz) only with topCut set and that limit above pb;
    // otherwise it cuts and boosts over the same span.
    r.presenceTop = r.topCut != 0 && std::min(top, 6000.0f) > pb ? std::min(top, 6000.0f) : pb;
    r.airFloor = std::max(sibilance ? 1.5f * take.sibilanceHz : 0.0f, boosts[6]);
    // Air is fitted only at rates above 30 kHz with content measured to at least 10.5 kHz.
    r.hasAir = rate > 30000.0 && top >= 10500.0f;
    return r;
}

// 8, 9. The band list with its gain limits.
std::vector<ToneFitBand> toneFitBands(const NeedCurve& curve, const RoleRanges& r, const ToneLimits& limits,
                                      const ToneBoosts& boosts)
{
    std::vector<ToneFitBand> bands;
    // Each band's gain limits come from the need curve over its own cut and boost ranges.
    const auto add = [&](std::int32_t role, std::int32_t kind, float hz, float q, Range cut, Range boost,
                         float cutFloor, float cutCap, float boostFloor, float boostCap) {
        ToneFitBand b;
        b.role = role;
        b.kind = kind;
        b.frequency = hz;
        b.q = q;
        setLimits(b, curve, cut, boost, cutFloor, cutCap, boostFloor, boostCap);
        bands.push_back(b);
    };
    const float fLow = r.fLow;
    const float top = r.top;
    const float pb = r.presenceBoostTop;
    const float af = r.airFloor;
    const Range low{r.lowFit, std::max(1.6f * fLow, 120.0f)};
    const Range body{r.bodyLow, r.bodyHigh};
    const Range mud{r.mudLow, r.mudHigh};
    const Range box{480.0, 1700.0};
    add(1, 1, std::clamp(1.1f * fLow, 70.0f, 260.0f), 0.7f, low, low, limits[0], 6.0f, boosts[0], 6.0f);
    // The bells start at the geometric middle of their ranges; Body at 200..400 Hz starts at 282.8
    // Hz.
    add(2, 0, std::sqrt(r.bodyLow * r.bodyHigh), 1.0f, body, body, limits[1], 8.0f, boosts[1], 6.0f);
    add(3, 0, std::sqrt(r.mudLow * r.mudHigh), 1.4f, mud, mud, limits[2], 9.0f, boosts[2], 3.0f);
    // Box's boost floor comes from limits[4] rather than the boost table.
    add(4, 0, 1000.0f, 1.5f, box, box, limits[3], 9.0f, limits[4], 6.0f);
    // Presence starts at no more than 3.5 kHz. It may boost only up to pb but may cut up to
    // presenceTop.
    add(5, 0, std::min(pb, 3500.0f), 0.9f, Range{1800.0, r.presenceTop}, Range{1800.0, pb}, limits[5], 9.0f,
        boosts[3], 6.0f);
    // Without Air the list holds five bands, and role 6 is left to adjustRoleSlots.
    if (r.hasAir)
        add(6, 2, std::clamp(af, 10000.0f, 14000.0f), 0.7f, Range{5000.0, top}, Range{std::min(8000.0f, af), top},
            limits[6], 9.0f, boosts[5], 8.0f);
    return bands;
}

// 10. Placement: every candidate scored by a full solve, a wide bell's gain costing extra.
void placeToneBands(std::vector<ToneFitBand>& bands, const NeedCurve& curve, const RoleRanges& r,
                    const ToneBoosts& boosts, double rate)
{
    const std::vector<float>& grid = curve.hz;
    const std::vector<double>& need = curve.need;
    const std::vector<double>& weight = curve.weight;
    // The context refers to r and to the live band list, so a candidate list built later in a pass
    // sees where earlier bands were just moved.
    const ToneFitContext context{bands,     boosts,         r.fLow,   r.bodyLow, r.bodyHigh, r.mudLow,
                                 r.mudHigh, r.presenceTop, r.topCut, r.topLift, r.airFloor};
    // The score is the fit error plus 0.15 g² (Q - 0.9) for bells with Q above 0.9, while shelves
    // cost nothing extra. A 4 dB bell at Q 1.4 adds 1.2.
    const auto cost = [&] {
        double c = toneFitCost(bands, grid, need, weight, rate);
        for (const ToneFitBand& b : bands)
            if (b.kind != 1 && b.kind != 2)
                c += 0.15 * static_cast<double>(b.gain) * b.gain * std::max(static_cast<double>(b.q) - 0.9, 0.0);
        return c;
    };
    solveToneGains(bands, grid, need, weight, rate);
    // A second pass revisits the earlier bands after the later ones have moved, since the Mud, Box
    // and Presence lists depend on the band before them.
    for (int pass = 0; pass < 2; ++pass) {
        for (std::size_t i = 0; i < bands.size(); ++i) {
            const std::vector<ToneFitCandidate> candidates = toneFitCandidates(context, i);
            ToneFitCandidate best{bands[i].frequency, bands[i].kind, bands[i].q};
            double bestCost = 1e300;
            for (const ToneFitCandidate& c : candidates) {
                // Candidates above 0.42 × rate are skipped; at 32 kHz the limit is 13440 Hz, so
                // the 14 kHz shelf is not tried.
                if (!(c.frequency <= 0.42 * rate))
                    continue;
                bands[i].frequency = c.frequency;
                bands[i].kind = c.kind;
                bands[i].q = c.q;
                solveToneGains(bands, grid, need, weight, rate);
                const double value = cost();
                // A candidate must improve on the best by more than 1e-9, so on a tie the earlier
                // one stays. If every candidate is skipped, the band keeps its current placement.
                if (value < bestCost - 1e-9) {
                    bestCost = value;
                    best = c;
                }
            }
            bands[i].frequency = best.frequency;
            bands[i].kind = best.kind;
            bands[i].q = best.q;
            // Re-solving with the winner gives the next band's trials the gains of the chosen
            // placement.
            solveToneGains(bands, grid, need, weight, rate);
        }
    }
}

// 12. Role adjustments: Mud answers a Body boost, Low stays small over a high low cut,
// the gains are recorded, and Air keeps the style's least lift or goes off.
void adjustRoleSlots(ChainSettings& settings, const NeedCurve& curve, const ToneLimits& limits,
                     const ToneBoosts& boosts, float fLow, double m11, bool hasAir, double rate)
{
    float* lowSlot = roleSlot(settings, 1);
    float* bodySlot = roleSlot(settings, 2);
    float* mudSlot = roleSlot(settings, 3);
    float* airSlot = roleSlot(settings, 6);
    // The mean need between Mud's frequency / 1.3 and × 1.3.
    const double mudNeed = curve.mean(0.7692308 * mudSlot[2], 1.3 * mudSlot[2]);
    // When Mud itself asks for less than 1.5 dB and Body boosts by more than 0.5 dB, Mud is
    // switched on with a cut of half Body's boost, at least 0.8 dB, unless it already cuts that
    // deep. A Body boost of +3 gives Mud -1.5.
    if (mudNeed < 1.5 && bodySlot[3] > 0.5f && mudSlot[3] > -0.5f * bodySlot[3]) {
        mudSlot[3] = -std::max(0.8f, 0.5f * bodySlot[3]);
        mudSlot[0] = 1.0f;
    }
    mudSlot[3] = std::min(mudSlot[3], std::min(boosts[2], 1.0f));
    // Low's boost is capped at 1 dB when the low cut sits above 0.8 fLow.
    if (lowSlot[3] > 0.0f && settings[ChainSettings::kLowCutFrequency] > 0.8f * fLow)
        lowSlot[3] = std::min(lowSlot[3], 1.0f);
    // The records are written after the Mud adjustment, so they hold the final gains.
    settings[ChainSettings::kBodyGainRecord] = bodySlot[3];
    settings[ChainSettings::kMudGainRecord] = mudSlot[3];
    settings[ChainSettings::kBoxGainRecord] = roleSlot(settings, 4)[3];
    if (!hasAir) {
        // The Air slot is switched off with 0 dB and parked at 0.4 × rate, at most 10 kHz.
        airSlot[2] = static_cast<float>(std::min(0.4 * rate, 10000.0));
        airSlot[3] = 0.0f;
        airSlot[0] = 0.0f;
    } else {
        const float least = limits[8];
        const float a = airSlot[3];
        // The style's least lift applies when m11 is above -3 dB, the least lift is positive, and
        // the fitted Air gain is between 0 and that lift. An Air band that fitted 0 dB is first
        // reshaped into a 12 kHz high shelf at Q 0.7.
        if (m11 > -3.0 && least > 0.0f && a >= 0.0f && least > a) {
            if (a == 0.0f) {
                airSlot[1] = 2.0f;
                airSlot[2] = 12000.0f;
                airSlot[4] = 0.7f;
            }
            airSlot[3] = least;
            airSlot[0] = 1.0f;
        }
    }
}

// 13. Resonance notches, deeper where the shaping bands lift the resonance.
void fitResonanceNotches(const TakeAnalysis& take, ChainSettings& settings, int styleIndex, float scale, double rate)
{
    // All three notch slots are reset to off first, so no notch from an earlier fit remains.
    for (std::size_t n = 0; n < 3; ++n) {
        float* notch = settings.data() + ChainSettings::kNotchSlots + n * ChainSettings::kSlotSize;
        writeSlot(notch, 0.0f, 0.0f, 1000.0f, 0.0f, 0.7f);
        notch[7] = 0.0f;
    }
    // Notch depth follows the style's scale: 0.68 / 0.85 = 0.8, held to 0.6..1.
    const float depth = std::clamp(scale / 0.85f, 0.6f, 1.0f);
    std::size_t written = 0;
    for (const Resonance& r : take.resonances) {
        if (written >= 3)
            break;
        // Style row 0 skips resonances above 1.5 kHz unless they lie at or below 6 kHz with at
        // least 6 dB of prominence.
        if (styleIndex == 0 && r.freqHz > 1500.0f && !(r.freqHz <= 6000.0f && r.prominenceDb >= 6.0f))
            continue;
        double gain = -static_cast<double>(depth) * r.cutDb;
        double boost = 0.0;
        // This sums the response of every active role slot at the resonance frequency. A lift
        // there deepens the notch by up to 4 dB: a cut of 3 dB at depth 0.8 gives -2.4, and a +1.5
        // dB lift makes it -3.9.
        for (int role = 1; role <= 6; ++role) {
            const float* slot = roleSlot(settings, role);
            if (slot[0] >= 0.5f && std::fabs(slot[3]) >= 0.001f)
                boost += toneFitBandResponseDb(static_cast<std::int32_t>(slot[1]), slot[2], slot[4], slot[3], rate,
                                               r.freqHz);
        }
        if (boost > 0.0)
            gain -= std::min(4.0, boost);
        // Notches shallower than 1 dB use no slot, so the first three qualifying resonances, in
        // the take's order, are the ones written.
        if (gain <= -1.0) {
            float* notch = settings.data() + ChainSettings::kNotchSlots + written * ChainSettings::kSlotSize;
            writeSlot(notch, 1.0f, 0.0f, r.freqHz, static_cast<float>(gain), r.q);
            notch[7] = 0.0f;
            ++written;
        }
    }
    settings[ChainSettings::kNotchesInUse] = static_cast<float>(written);
}

} // namespace

void ChainBuilder::fitToneEq(const TakeAnalysis& take, const VocalStyle& style, const ReferenceProfile* reference,
                             ChainSettings& settings, const float* offsets)
{
    const double rate = take.sampleRate;
    const int styleIndex = styleIndexOf(settings[ChainSettings::kStyle]);
    const auto& limits = kStyleToneLimits[static_cast<std::size_t>(styleIndex)];
    const auto& boosts = kStyleToneBoosts[static_cast<std::size_t>(styleIndex)];
    const float scale = style.stage[0];

    // f0 falls back to 150 Hz when the median is not above 50 Hz.
    const float f0 = take.f0Median > 50.0f ? take.f0Median : 150.0f;
    // The 10th-percentile pitch is used when above 50 Hz but is held to at least 0.6 f0; otherwise
    // fLow is 0.82 f0. A median of 200 with a P10 of 100 gives 120.
    const float fLow = take.f0P10 > 50.0f ? std::max(0.6f * f0, take.f0P10) : 0.82f * f0;
    const float top = std::min(16000.0f, take.topHz);
    settings[ChainSettings::kUpperToneLimit] = top;
    const float lowFit = std::max(0.85f * fLow, 70.0f);
    float refFrom = std::numeric_limits<float>::infinity();
    if (reference != nullptr)
        refFrom = std::max(1.2f * std::max((*reference)[ReferenceProfile::kMedianF0], take.f0Median), 160.0f);

    seedRoleSlots(settings, f0, fLow);
    NeedCurve curve = toneNeed(take, style, reference, offsets, f0, lowFit, top, refFrom);
    anchorNeed(curve, f0, boosts);
    smoothNeed(curve, f0);
    // m11 is measured after smoothing but before the dead band shrinks small needs.
    const double m11 = curve.mean(11000.0, 14000.0);
    applyDeadBand(curve, limits[7], f0);

    const RoleRanges ranges = roleRanges(take, curve, boosts, f0, fLow, lowFit, top, rate);
    std::vector<ToneFitBand> bands = toneFitBands(curve, ranges, limits, boosts);
    placeToneBands(bands, curve, ranges, boosts, rate);

    // 11. The slots.
    for (const ToneFitBand& b : bands) {
        // A slot is on only when its scaled gain is nonzero; a fitted 0.3 dB maps to 0, so that
        // slot stays off.
        const float g = toneSlotGain(b.gain, scale);
        writeSlot(roleSlot(settings, b.role), g != 0.0f ? 1.0f : 0.0f, static_cast<float>(b.kind), b.frequency, g, b.q);
    }
    // This runs after the slots are written because it reads and changes their gains.
    adjustRoleSlots(settings, curve, limits, boosts, fLow, m11, ranges.hasAir, rate);

    // The notches come last because their depth depends on the final role gains.
    fitResonanceNotches(take, settings, styleIndex, scale, rate);
}

} // namespace sk
