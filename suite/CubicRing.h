// The delay ring of the rack's time-based modules: a power-of-two float ring read
// between samples with the 4-point Catmull-Rom cubic.
#pragma once

#include "chain/DelayRing.h"

#include <cmath>
#include <cstdint>

namespace sk::suite {

// Catmull-Rom through p0 (t = 0) and p1 (t = 1), with the outer neighbours pm1 and p2.
inline float catmullRom(float pm1, float p0, float p1, float p2, float t) noexcept
{
    return p0 + t * 0.5f * (p1 - pm1) + t * t * (pm1 - 2.5f * p0 + 2.0f * p1 - 0.5f * p2) +
           t * t * t * (1.5f * (p0 - p1) + 0.5f * (p2 - pm1));
}

class CubicRing {
public:
    // At least 32 and at least minimum samples, a power of two.
    void prepare(std::uint32_t minimum) { ring_.prepare(minimum < 32 ? 32 : minimum); }
    void reset() noexcept { ring_.reset(); }
    void push(float x) noexcept { ring_.push(x); }

    // The value `delay` samples before the newest (0 = the sample just pushed), between
    // samples by the cubic. The delay is held in [0, size - 3] so that every tap read
    // stays inside the ring.
    float read(float delay) const noexcept
    {
        const float longest = static_cast<float>(ring_.size() - 3);
        if (!(delay > 0.0f))
            delay = 0.0f;
        else if (delay > longest)
            delay = longest;
        const float whole = std::floor(delay);
        const float t = delay - whole;
        const auto d = static_cast<std::uint32_t>(whole);
        // Position D - 1 is one sample newer than D.
        const float pm1 = d == 0 ? ring_.read(0) : ring_.read(d - 1);
        return catmullRom(pm1, ring_.read(d), ring_.read(d + 1), ring_.read(d + 2), t);
    }

    float at(std::uint32_t delay) const noexcept { return ring_.read(delay); }
    std::uint32_t size() const noexcept { return ring_.size(); }

private:
    DelayRing ring_;
};

} // namespace sk::suite
