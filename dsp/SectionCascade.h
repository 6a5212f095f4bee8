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

    // Each section in turn over x[0, n) in place, each walked as SectionCascade({section})
    // .run would walk it alone over the output of the one before (the same pieces,
    // warm-ups and values), the first piece of section k from the state start(k, s)
    // leaves in s[0], s[1], asked once the sections before it are in x. A section's walk
    // also warms the next one up over the ends of its pieces, as it writes them, so the
    // two recursions overlap. False once stop was true: x is then part-made.
    static bool runInSeries(const std::vector<BiquadCoeffs>& sections, float* x, std::size_t n, WorkPool* pool,
                            const std::function<void(std::size_t, double*)>& start,
                            const std::function<bool()>& stop = {});

private:
    std::vector<BiquadCoeffs> sections_;
    std::size_t memory_ = 0;
};

} // namespace sk
