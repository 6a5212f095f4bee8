// Chain units change their settings once per control chunk of 32 frames: a value
// moves toward its target by a fixed fraction per chunk and snaps to it when close.
#pragma once

#include <cmath>

namespace sk {

inline constexpr int kControlChunk = 32;

// 1 - exp(-k / rate): applied once per chunk this is a time constant of 32 / k seconds.
inline double glideCoefficient(double k, double rate) noexcept
{
    return 1.0 - std::exp(-k / rate);
}

struct ControlGlide {
    double current = 0.0;
    double target = 0.0;

    // One chunk's step. Returns true while the value moved.
    bool step(double coefficient, double snap) noexcept
    {
        if (current == target)
            return false;
        if (std::fabs(target - current) <= snap)
            current = target;
        else
            current += (target - current) * coefficient;
        return true;
    }

    void jump(double value) noexcept { current = target = value; }
};

} // namespace sk
