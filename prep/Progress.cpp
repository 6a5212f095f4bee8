/*
 * Stores clamped, scaled progress values and says whether the job should end. A sub-reporter keeps
 * the same flags, pool, spares and listener, and nests its span inside its parent's by composing
 * offset and scale.
 */
#include "prep/Progress.h"

#include <algorithm>

namespace sk::prep {

bool Progress::report(float p) const noexcept
{
    if (progress != nullptr) {
        const float clamped = p >= 0.0f ? std::min(p, 1.0f) : 0.0f; // NaN reports the start
        const float value = clamped * scale + offset;
        progress->exchange(value, std::memory_order_relaxed);
        if (told != nullptr)
            (*told)(value);
    }
    return !endAsked();
}

bool Progress::endAsked() const noexcept
{
    if (cancel != nullptr && cancel->load(std::memory_order_relaxed) != 0)
        return true;
    // The stop flag counts only at exactly 1; any other non-zero value leaves the step running.
    return stop != nullptr && stop->load(std::memory_order_relaxed) == 1;
}

Progress Progress::sub(float a, float b) const noexcept
{
    Progress p = *this;
    // Spans compose: sub(0.3, 0.18) of the whole job and then sub(0.5, 0.5) of that gives offset
    // 0.39 and scale 0.09.
    p.offset = offset + a * scale;
    p.scale = b * scale;
    return p;
}

} // namespace sk::prep
