/*
 * Copies each lim_ row into the matching field of TruePeakLimiter::Settings. Switches are read
 * with isOn and numbers with valueOf, and nothing is clamped or converted here.
 */
#include "suite/LimiterRows.h"

namespace sk::suite {

TruePeakLimiter::Settings limiterSettings(const ParamValues& v) noexcept
{
    auto at = [&v](int r) { return valueOf(v, r); };
    TruePeakLimiter::Settings s;
    s.autoThreshold = isOn(v, row::kLimAuto);
    s.autoAmountDb = at(row::kLimAmount);
    s.thresholdDb = at(row::kLimThr);
    s.ceilingDb = at(row::kLimCeil);
    s.releaseMs = at(row::kLimRel);
    s.autoRelease = isOn(v, row::kLimAutorel);
    s.makeupPercent = at(row::kLimMakeup);
    s.kneeDb = at(row::kLimKnee);
    s.truePeak = isOn(v, row::kLimTp);
    return s;
}

} // namespace sk::suite
