// Fixed biquad sections in series over a plane, in place: each sample goes through
// the sections in turn, rounded to single precision between them, which gives the
// values of whole passes of BiquadSection::process, one section after the other. The
// walk goes in pieces (walkInPieces), side by side on a pool's threads, with the same
// values for any count of them.
#pragma once

#include "dsp/BiquadSection.h"

#include <cstddef>
#include <functional>
#include <vector>

namespace sk {

class WorkPool;

class SectionCascade {
public:
    SectionCascade() = default;
    explicit SectionCascade(std::vector<BiquadCoeffs> sections);

    // How long the cascade remembers its start (see recursionMemory).
    std::size_t memory() const noexcept { return memory_; }

    // x[i] = cascade(x[i] - offset) for i below n; the first section starts from
    // firstState (s1, s2) and the others from rest. False once stop was true: the
    // pieces not begun are left as they were.
    bool run(float* x, std::size_t n, WorkPool* pool, const std::function<bool()>& stop = {}, float offset = 0.0f,
             const double* firstState = nullptr) const;

private:
    std::vector<BiquadCoeffs> sections_;
    std::size_t memory_ = 0;
};

} // namespace sk
