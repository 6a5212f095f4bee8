// The on/off ramp that every rack module carries. A module fades its effect in and
// out with it instead of switching, and counts as off only once the ramp has come to
// rest at 0.
//
// A module's prepare sets the step from its ramp time; its apply sets the target to
// 1 (enabled) or 0; its process moves the ramp once per call and weighs frame i of
// the call by RampMove::at(i), a straight line from the old to the new value.
#pragma once

#include <algorithm>

namespace sk::suite {

// One call's movement of a ramp: frame i of n is weighted old + (i + 1) (new - old) / n,
// so the last frame of the call lands exactly on the new value.
struct RampMove {
    float from = 0.0f;
    float to = 0.0f;
    int frames = 1;

    float at(int i) const noexcept
    {
        return from + static_cast<float>(i + 1) * (to - from) / static_cast<float>(frames);
    }
    bool still() const noexcept { return from == to; }
};

struct Ramp {
    float current = 0.0f;
    float target = 0.0f;
    float step = 0.0f;

    // Working, or still fading: current or target above 0 (a NaN counts as off).
    bool active() const noexcept { return current > 0.0f || target > 0.0f; }
    // Off and at rest: what several modules check before clearing their state on a start.
    bool atRest() const noexcept { return current <= 0.0f && target <= 0.0f; }

    void setTime(double seconds, double rate) noexcept { step = static_cast<float>(1.0 / (seconds * rate)); }

    // Moves current toward target by step x frames, held at the target.
    RampMove advance(int frames) noexcept
    {
        RampMove m{current, current, std::max(1, frames)};
        const float delta = step * static_cast<float>(std::max(0, frames));
        if (current < target)
            current = std::min(target, current + delta);
        else if (current > target)
            current = std::max(target, current - delta);
        m.to = current;
        return m;
    }
};

} // namespace sk::suite
