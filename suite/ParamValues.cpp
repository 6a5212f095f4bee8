#include "suite/ParamValues.h"

#include <algorithm>
#include <cmath>

namespace sk::suite {

const ParamValues& defaultValues() noexcept
{
    static const ParamValues values = [] {
        ParamValues v{};
        for (std::size_t i = 0; i < kParamSpecCount; ++i)
            v[i] = kParamSpecs[i].defaultValue;
        return v;
    }();
    return values;
}

bool readWhole(const ParamValues& v, int r, int& out) noexcept
{
    const ParamSpec& spec = kParamSpecs[static_cast<std::size_t>(r)];
    const float lo = std::ceil(spec.minimum);
    const float hi = std::floor(spec.maximum);
    const float x = v[static_cast<std::size_t>(r)];
    if (std::isnan(x)) {
        out = static_cast<int>(std::round(spec.defaultValue));
        return false;
    }
    // Held a step beyond the range first, so that the rounding and the conversion stay
    // defined for any value and a value outside still reads as outside.
    const float rounded = std::round(std::clamp(x, lo - 1.0f, hi + 1.0f));
    out = static_cast<int>(std::clamp(rounded, lo, hi));
    return rounded >= lo && rounded <= hi;
}

int readWhole(const ParamValues& v, int r) noexcept
{
    int out = 0;
    (void)readWhole(v, r, out);
    return out;
}

} // namespace sk::suite
