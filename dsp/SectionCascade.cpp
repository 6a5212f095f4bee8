#include "dsp/SectionCascade.h"

#include "dsp/CpuFeatures.h"
#include "dsp/RecursionMemory.h"
#include "dsp/VectorLanes.h"
#include "dsp/WorkPool.h"

#include <algorithm>

namespace sk {

namespace {

constexpr std::size_t kLanes = 4;

// One section over the first `length` samples of four stretches in place, each in a
// lane of a vector with the scalar step's operations in their order (separate
// multiplies and adds), so each lane gives the scalar bits; the input less `less`.
[[gnu::always_inline]] inline void sectionInLanesBody(const BiquadCoeffs& c, double* s1s, double* s2s,
                                                      float* const* ys, std::size_t length, float less)
{
    using D = lanes::Doubles4;
    const D b0 = D{} + c.b0, b1 = D{} + c.b1, b2 = D{} + c.b2, a1 = D{} + c.a1, a2 = D{} + c.a2;
    D s1 = D{s1s[0], s1s[1], s1s[2], s1s[3]}, s2 = D{s2s[0], s2s[1], s2s[2], s2s[3]};
    for (std::size_t i = 0; i < length; ++i) {
        const D x = D{static_cast<double>(ys[0][i] - less), static_cast<double>(ys[1][i] - less),
                      static_cast<double>(ys[2][i] - less), static_cast<double>(ys[3][i] - less)};
        const D y = b0 * x + s1;
        s1 = b1 * x - a1 * y + s2;
        s2 = b2 * x - a2 * y;
        for (std::size_t k = 0; k < kLanes; ++k)
            ys[k][i] = static_cast<float>(y[k]);
    }
    for (std::size_t k = 0; k < kLanes; ++k) {
        s1s[k] = s1[k];
        s2s[k] = s2[k];
    }
}

void sectionInLanes(const BiquadCoeffs& c, double* s1s, double* s2s, float* const* ys, std::size_t length, float less)
{
    sectionInLanesBody(c, s1s, s2s, ys, length, less);
}

[[gnu::target("avx")]] void sectionInLanesAvx(const BiquadCoeffs& c, double* s1s, double* s2s, float* const* ys,
                                              std::size_t length, float less)
{
    sectionInLanesBody(c, s1s, s2s, ys, length, less);
}

} // namespace

SectionCascade::SectionCascade(std::vector<BiquadCoeffs> sections) : sections_(std::move(sections))
{
    for (const BiquadCoeffs& c : sections_)
        memory_ = memoryInSeries(memory_, biquadMemory(c.a1, c.a2));
}

bool SectionCascade::run(float* x, std::size_t n, WorkPool* pool, const std::function<bool()>& stop, float offset,
                         const double* firstState) const
{
    const std::size_t count = sections_.size();
    if (count == 0 || n == 0)
        return true;
    using State = std::vector<double>; // s1, s2 of each section
    const State rest(2 * count, 0.0);
    State start = rest;
    if (firstState != nullptr) {
        start[0] = firstState[0];
        start[1] = firstState[1];
    }
    const BiquadCoeffs* c = sections_.data();
    // Section k over `length` samples of y in place, its state in registers; the input
    // less `less`.
    const auto section = [c](std::size_t k, double* s, float* y, std::size_t length, float less) {
        double s1 = s[2 * k], s2 = s[2 * k + 1];
        for (std::size_t i = 0; i < length; ++i)
            y[i] = static_cast<float>(
                BiquadSection::step<BiquadAddOrder::StateLast>(c[k], s1, s2, static_cast<double>(y[i] - less)));
        s[2 * k] = s1;
        s[2 * k + 1] = s2;
    };
    // Section after section over the range; a warm-up works on a copy, so that the
    // samples stay as they are for the piece that owns them.
    const auto walk = [&]<bool Emit>(State& state, std::size_t begin, std::size_t end) {
        std::vector<float> copy;
        float* y = x + begin;
        if constexpr (!Emit) {
            copy.assign(x + begin, x + end);
            y = copy.data();
        }
        for (std::size_t k = 0; k < count; ++k)
            section(k, state.data(), y, end - begin, k == 0 ? offset : 0.0f);
    };
    const std::size_t length = walkPieceLength(n, 1);
    const std::size_t pieces = (n + length - 1) / length;
    if (memory_ >= length || pieces == 1)
        return walkInPieces(
            pool, n, length, memory_, true, rest,
            [&](State& state, std::size_t begin, std::size_t end) { walk.template operator()<false>(state, begin, end); },
            [&](State& state, std::size_t begin, std::size_t end) { walk.template operator()<true>(state, begin, end); },
            stop, &start);

    // The pieces as walkInPieces cuts them, every warm-up first (the walk is in
    // place); then four pieces a thread, in the lanes of a vector, section after
    // section, each lane as the piece's own walk goes. A group of fewer pieces repeats
    // its first in the lanes left over: the same samples and state, the same values.
    std::vector<State> starts(pieces, rest);
    starts[0] = start;
    runPieces(pool, pieces - 1, [&](std::size_t q) {
        const std::size_t p = q + 1;
        walk.template operator()<false>(starts[p], p * length - memory_, p * length);
    });
    const bool wide = vectorPath() != VectorPath::Baseline;
    return forPieceGroups(pool, n, length, kLanes, [&](std::size_t p0, std::size_t used, std::size_t common) {
        float* ys[kLanes];
        std::size_t ends[kLanes];
        State* states[kLanes];
        for (std::size_t k = 0; k < kLanes; ++k) {
            const std::size_t p = p0 + (k < used ? k : 0);
            ys[k] = x + p * length;
            ends[k] = std::min(n, (p + 1) * length) - p * length;
            states[k] = &starts[p];
        }
        for (std::size_t s = 0; s < count; ++s) {
            const float less = s == 0 ? offset : 0.0f;
            double s1[kLanes], s2[kLanes];
            for (std::size_t k = 0; k < kLanes; ++k) {
                s1[k] = (*states[k])[2 * s];
                s2[k] = (*states[k])[2 * s + 1];
            }
            (wide ? sectionInLanesAvx : sectionInLanes)(c[s], s1, s2, ys, common, less);
            for (std::size_t k = 0; k < used; ++k) {
                (*states[k])[2 * s] = s1[k];
                (*states[k])[2 * s + 1] = s2[k];
                section(s, states[k]->data(), ys[k] + common, ends[k] - common, less);
            }
        }
    }, stop);
}

} // namespace sk
