// The SUITE parameter values as the rack takes them (host parameters 62-429, value i
// belongs to row i of the descriptor table, named in row:: beside it) and the
// readers of a row's float: as a value, as a toggle and as a whole number.
#pragma once

#include "engine/params/ParamSpecs.h"

#include <array>
#include <cmath>

namespace sk::suite {

using ParamValues = std::array<float, kParamSpecCount>;

// Every row at its table default: what the modules start from before the first
// setParameters.
const ParamValues& defaultValues() noexcept;

// A value x of row r as the modules read it. NaN gives the row's default, so that one
// bad value cannot spread through a module's settings into its output; a toggle's NaN
// gives 0, since a toggle has always read NaN as off.
inline float rowValue(int r, float x) noexcept
{
    if (!std::isnan(x))
        return x;
    const ParamSpec& spec = kParamSpecs[static_cast<std::size_t>(r)];
    return spec.kind == ParamSpec::kToggle ? 0.0f : spec.defaultValue;
}

inline float valueOf(const ParamValues& v, int r) noexcept { return rowValue(r, v[static_cast<std::size_t>(r)]); }

// A toggle is on above 0.5, so NaN counts as off.
inline bool isOn(const ParamValues& v, int r) noexcept { return v[static_cast<std::size_t>(r)] > 0.5f; }

// The whole number a row holds: the value rounded to the nearest integer (halves away
// from zero) and held in the row's range; NaN gives the row's default. Returns false
// when the value was NaN or rounded to outside the range, so that a caller that must
// refuse such a value can.
bool readWhole(const ParamValues& v, int r, int& out) noexcept;
int readWhole(const ParamValues& v, int r) noexcept;

} // namespace sk::suite
