/*
 * Builds a full set of mastering settings from a song analysis and the user's preferences. It
 * starts from defaults and sanitises a copy of the analysis. It takes target loudness and ceiling
 * from a preset or the custom values, then fills in tone bands, de-harsh depths, per-band
 * compression, low mono, width, glue, limiter and the gain to the target. Without a valid analysis
 * the level-dependent choices stay neutral: tone gains 0, planned reduction and thresholds 0, low
 * mono 0 Hz, width 0 dB, gain 0 and expected loudness −70.
 */
#include "master/MasterDecisions.h"

#include "master/TargetPreset.h"
#include "master/ToneBandRule.h"
#include "master/ToneRegion.h"

#include <algorithm>
#include <cmath>

namespace sk::master {

namespace {

constexpr float kRegionFloorDb = -45.0f;

float flag(bool on) noexcept { return on ? 1.0f : 0.0f; }

// An amount held to 0..1.5; a negative or unusable one is 0.
float amount(float v) noexcept { return v > 0.0f ? std::min(v, 1.5f) : 0.0f; }

float roundTenth(double v) noexcept { return static_cast<float>(std::round(10.0 * v) / 10.0); }

// Power sum of the third-octave levels whose centre lies in the region, dB.
double regionEnergyDb(const SongAnalysis& a, int region) noexcept
{
    const ToneRegion& row = kToneRegions[static_cast<std::size_t>(region)];
    double sum = 0.0;
    for (int j = 0; j < 31; ++j) {
        const double centre = 1000.0 * std::pow(2.0, (j - 17) / 3.0);
        if (centre >= row.lowHz && centre < row.highHz)
            sum += std::pow(10.0, a[song::bandLevels + static_cast<std::size_t>(j)] / 10.0);
    }
    return 10.0 * std::log10(std::max(1e-12, sum));
}

void decideToneBands(MasterSettings& s, const SongAnalysis& a, bool valid, float toneAmount)
{
    for (std::size_t i = 0; i < kToneBandRules.size(); ++i) {
        const ToneBandRule& rule = kToneBandRules[i];
        float* band = s.data() + field::bandAt(i);
        band[field::band::type] = static_cast<float>(rule.type);
        band[field::band::freqHz] = rule.frequencyHz;
        band[field::band::q] = rule.q;
        band[field::band::dynDepthDb] = 0.0f;
        band[field::band::dynThresholdDb] = 0.0f;
        double gain = 0.0;
        if (valid) {
            const double d = regionLevel(a, rule.region);
            // Deviation beyond tolerance is opposed, scaled, limited and multiplied by the amount.
            // For example, d = +4, tolerance 1, scale 0.5 and limit 3 give −1.5 dB at amount 1.
            if (std::abs(d) > rule.toleranceDb) {
                const double sign = d > 0.0 ? 1.0 : -1.0;
                gain = std::clamp(-sign * (std::abs(d) - rule.toleranceDb) * rule.scale,
                                  -static_cast<double>(rule.limitDb), static_cast<double>(rule.limitDb)) *
                       toneAmount;
            }
            // Boosting a region that holds next to nothing would only raise noise.
            if (gain > 0.0 && regionEnergyDb(a, rule.region) < kRegionFloorDb)
                gain = 0.0;
        }
        band[field::band::gainDb] = roundTenth(gain);
    }
}

void decideDeHarsh(MasterSettings& s, const SongAnalysis& a, float toneAmount)
{
    const auto median = [&a](int r) { return a[song::regionMedian + static_cast<std::size_t>(r)]; };
    const auto loud = [&a](int r) { return a[song::regionP95 + static_cast<std::size_t>(r)]; };
    const double mids = loud(4) - median(4);

    // How far region 6's loud level stands above its median, beyond the same spread in region 4.
    // An excess of 5 dB gives a depth of 0.8·5 − 1.6 = 2.4 dB.
    const double harshExcess = (loud(6) - median(6)) - mids;
    double g = std::clamp(0.8 * harshExcess - 1.6, 0.0, 4.0);
    const double presence = regionLevel(a, 5);
    // A weak presence region halves the depth; a strong one adds 1 dB, capped at 4.
    if (presence < -1.5)
        g *= 0.5;
    if (presence > 1.5)
        g = std::min(1.0 + g, 4.0);

    const double sibilanceExcess = (loud(7) - median(7)) - mids;
    // Sibilance follows the same rule with an offset of 2.4 dB and a cap of 3 dB.
    double h = std::clamp(0.8 * sibilanceExcess - 2.4, 0.0, 3.0);
    if (regionLevel(a, 7) < -1.5)
        h *= 0.5;

    float* harsh = s.data() + field::bandAt(kHarshBand);
    float* sibilant = s.data() + field::bandAt(kSibilanceBand);
    harsh[field::band::dynDepthDb] = static_cast<float>(std::round(10.0 * toneAmount * g) / 10.0);
    sibilant[field::band::dynDepthDb] = static_cast<float>(std::round(10.0 * toneAmount * h) / 10.0);
    harsh[field::band::dynThresholdDb] = kUncalibratedThresholdDb;
    sibilant[field::band::dynThresholdDb] = kUncalibratedThresholdDb;
}

void decideDynamics(MasterSettings& s, const SongAnalysis& a, bool valid, float dynamicsAmount)
{
    double amountNow = dynamicsAmount;
    // An already dense song gets half the compression.
    if (a[song::loudnessRange] < 4.0f && a[song::peakToLoudness] < 9.0f)
        amountNow *= 0.5;
    const bool planned = valid && amountNow > 0.0;
    static constexpr float kAttack[3] = {30.0f, 10.0f, 5.0f};
    static constexpr float kRelease[3] = {250.0f, 150.0f, 80.0f};
    for (std::size_t b = 0; b < 3; ++b) {
        const double typical = a[song::rangeMedian + b];
        const double loudLevel = a[song::rangeP90 + b];
        // A loud-to-typical spread of 10 dB gives spread 6, ratio 1.78, k ≈ 0.438 and a planned
        // 1.8 dB at amount 1. Whenever reduction is planned, it is at least 0.8 dB times the
        // amount.
        const double spread = std::max(0.0, loudLevel - typical) - 4.0;
        const double ratio = std::clamp(1.3 + 0.08 * spread, 1.3, 2.2);
        const double k = 1.0 - 1.0 / ratio;
        const double plannedDb = planned ? std::clamp(0.3 * spread, 0.8, 3.5) * amountNow : 0.0;
        // Places the threshold so that a level 3 dB above P90, above the knee, is reduced by
        // exactly plannedDb, since (level − threshold)·k = plannedDb.
        const double threshold = loudLevel + 3.0 - plannedDb / k;
        double makeup = 0.0;
        if (plannedDb > 0.0) {
            // Static reduction at the typical level + 3 dB with a 6 dB soft knee. Make-up is 90%
            // of it, rounded to 0.1 dB. In the example above x ≈ −5.9, below the knee, so make-up
            // is 0.
            const double x = typical + 3.0 - threshold;
            double reduction;
            if (2.0 * x < -6.0)
                reduction = 0.0;
            else if (2.0 * x > 6.0)
                reduction = x * k;
            else
                reduction = (x + 3.0) * (x + 3.0) * k / 12.0;
            makeup = std::round(9.0 * reduction) / 10.0;
        }
        s[field::ratio + b] = static_cast<float>(ratio);
        s[field::thresholdDb + b] = plannedDb > 0.0 ? static_cast<float>(std::clamp(threshold, -80.0, 0.0)) : 0.0f;
        s[field::makeupDb + b] = static_cast<float>(makeup);
        s[field::attackMs + b] = kAttack[b];
        s[field::releaseMs + b] = kRelease[b];
        s[field::plannedReductionDb + b] = static_cast<float>(plannedDb);
    }
}

} // namespace

void decideMasterSettings(MasterSettings& s, const SongAnalysis& analysis, const Prefs& prefs)
{
    SongAnalysis a = analysis;
    SongAnalysis::sanitize(a.data());
    s = MasterSettings{};
    const bool valid = a.isValid();

    s[field::valid] = flag(valid);
    // A custom choice takes the preferred loudness and ceiling as given; any other choice reads
    // the preset table.
    const int choice = std::clamp(prefs.target, 0, kTargetPresetCount - 1);
    if (choice == kCustomTargetChoice) {
        s[field::targetLufs] = prefs.loudness;
        s[field::ceilingDbtp] = prefs.ceiling;
    } else {
        s[field::targetLufs] = kTargetPresets[choice].loudnessLufs;
        s[field::ceilingDbtp] = kTargetPresets[choice].ceilingDbtp;
    }
    const float toneAmount = amount(prefs.toneAmount);
    const float dynamicsAmount = amount(prefs.dynamicsAmount);
    const float glueAmount = amount(prefs.glueAmount);
    s[field::toneAmount] = toneAmount;
    s[field::dynamicsAmount] = dynamicsAmount;
    s[field::glueAmount] = glueAmount;
    s[field::toneOn] = flag(prefs.tone);

    decideToneBands(s, a, valid, toneAmount);
    s[field::deHarshOn] = flag(prefs.deHarsh);
    if (valid)
        decideDeHarsh(s, a, toneAmount);

    s[field::dynamicsOn] = flag(prefs.dynamics);
    s[field::crossLowHz] = 120.0f;
    s[field::crossHighHz] = 3000.0f;
    decideDynamics(s, a, valid, dynamicsAmount);

    s[field::lowMonoOn] = flag(prefs.lowMono);
    s[field::lowMonoHz] = 0.0f;
    if (valid) {
        const float lowSide = a[song::lowSideToMid];
        // Low-band side-to-mid above −10 dB gives 120 Hz, above −18 gives 100, above −30 gives 80;
        // otherwise 0 (off). For example, −15 dB gives 100 Hz.
        s[field::lowMonoHz] = lowSide > -10.0f ? 120.0f : (lowSide > -18.0f ? 100.0f : (lowSide > -30.0f ? 80.0f : 0.0f));
    }

    s[field::widthOn] = flag(prefs.width);
    s[field::widthDb] = 0.0f;
    if (valid) {
        const float side = a[song::sideToMid];
        // Low mid share or low correlation narrows. Otherwise loud side narrows and quiet side
        // widens.
        if (a[song::midShare] < -3.0f || a[song::correlation] < 0.2f)
            s[field::widthDb] = -2.0f;
        else if (side > -4.0f)
            s[field::widthDb] = -1.5f;
        else if (side < -20.0f)
            s[field::widthDb] = 2.0f;
        else if (side < -15.0f)
            s[field::widthDb] = 1.0f;
    }

    s[field::glueOn] = flag(prefs.glue);
    s[field::glueType] = 1.0f;
    // Drive rises with peak-to-loudness: 10 dB gives 0.51, held to 0.4..0.8. Because the amount is
    // at most 1.5, the mix never goes above 0.375.
    s[field::glueDrive] = std::clamp(0.21f + 0.03f * a[song::peakToLoudness], 0.4f, 0.8f);
    s[field::glueMix] = std::clamp(0.25f * glueAmount, 0.0f, 0.45f);

    s[field::limiterOn] = flag(prefs.limiter);
    s[field::limiterReleaseMs] = 80.0f;
    s[field::limiterAutoRelease] = 1.0f;
    s[field::limiterKneeDb] = 1.0f;

    const float target = s[field::targetLufs];
    const float ceiling = s[field::ceilingDbtp];
    const float toTarget = target - a[song::integratedLufs];
    // True peak after the gain, above the ceiling. Target −14 with integrated −20 gives +6 dB;
    // with a peak of −2 and a ceiling of −1 the overshoot is 5 dB, the gain 7.75 dB and the
    // expected peak −1.
    const float overshoot = std::max(0.0f, a[song::truePeakDbtp] + toTarget - ceiling);
    s[field::gainDb] = valid ? std::clamp(toTarget + 0.35f * overshoot, -40.0f, 40.0f) : 0.0f;
    s[field::expectedLufs] = valid ? target : -70.0f;
    s[field::expectedPeakDbtp] = std::min(s[field::gainDb] + a[song::truePeakDbtp], ceiling);
    s[field::limiterReductionDb] = overshoot;
}

} // namespace sk::master
