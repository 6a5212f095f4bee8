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
    float detector = s[ChainSettings::kPlosiveSplit] > 0.0f ? s[ChainSettings::kPlosiveSplit]
                                                            : std::min(0.5f * s[10], 80.0f);
    detector = detector < 40.0f ? 40.0f : std::min(detector, 400.0f);
    const float split = s[10] < 60.0f ? 60.0f : std::min(s[10], 400.0f);
    unit.setDetectorFrequency(detector);
    unit.setSplitFrequency(split);
    unit.thresholdDb = s[11];
    unit.rangeDb = std::max(0.0f, std::min(1.0f, 0.5f + std::clamp(cleanUpAmount, 0.0f, 1.5f)) * s[12]);
}

} // namespace sk
