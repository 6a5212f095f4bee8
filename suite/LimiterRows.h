// The rack limiter's rows (lim_auto .. lim_tp) as the limiter's plain settings.
#pragma once

#include "dsp/TruePeakLimiter.h"
#include "suite/ParamValues.h"

namespace sk::suite {

TruePeakLimiter::Settings limiterSettings(const ParamValues& v) noexcept;

} // namespace sk::suite
