/*
 * Copies a settings record into the spectral clean-up unit and derives the plosive guard's
 * frequencies, threshold and range from it.
 */
#include "chain/ChainUnitSettings.h"

#include <algorithm>

namespace sk {

void applySpectralSettings(SpectralCleanup& unit, const ChainSettings& record) noexcept
{
    const bool wasEnabled = unit.enabled != 0;
    unit.settings = record;
    unit.enabled =
        record[ChainSettings::kSpectralCleanup] > 0.5f && record[ChainSettings::kValid] > 0.5f ? 1 : 0;
    if (unit.enabled != 0 && !wasEnabled)
        unit.reset();
    unit.applySettings();
}

void applyPlosiveGuardSettings(PlosiveGuard& unit, const ChainSettings& s, float cleanUpAmount) noexcept
{
    // Without a detector frequency, half the unclamped split is used, at most 80 Hz: a 60 Hz split
    // gives 30 Hz, which the clamp below raises to 40.
    float detector = s[ChainSettings::kPlosiveDetectorHz] > 0.0f
                         ? s[ChainSettings::kPlosiveDetectorHz]
                         : std::min(0.5f * s[ChainSettings::kPlosiveSplitHz], 80.0f);
    detector = detector < 40.0f ? 40.0f : std::min(detector, 400.0f);
    const float split =
        s[ChainSettings::kPlosiveSplitHz] < 60.0f ? 60.0f : std::min(s[ChainSettings::kPlosiveSplitHz], 400.0f);
    unit.setDetectorFrequency(detector);
    unit.setSplitFrequency(split);
    unit.thresholdDb = s[ChainSettings::kPlosiveThreshold];
    // The range factor is 0.5 plus the clean-up amount, capped at 1: amount 0 halves the range,
    // 0.2 gives 0.7, and 0.5 or more keeps it whole.
    unit.rangeDb =
        std::max(0.0f, std::min(1.0f, 0.5f + std::clamp(cleanUpAmount, 0.0f, 1.5f)) * s[ChainSettings::kPlosiveRange]);
}

} // namespace sk
