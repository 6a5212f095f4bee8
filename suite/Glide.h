// The control glide of the rack's time-based effects: a value moves toward its target
// by a fixed fraction per step and lands on it once closer than `snap`.
#pragma once

#include <cmath>

namespace sk::suite {

inline void glide(float& current, float target, float coefficient, float snap) noexcept
{
    current += (target - current) * coefficient;
    if (std::fabs(target - current) < snap)
        current = target;
}

} // namespace sk::suite
