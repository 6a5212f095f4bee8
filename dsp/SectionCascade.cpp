#include "dsp/SectionCascade.h"

#include "dsp/RecursionMemory.h"
#include "dsp/WorkPool.h"

namespace sk {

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
    return walkInPieces(
        pool, n, walkPieceLength(n, 1), memory_, true, rest,
        [&](State& state, std::size_t begin, std::size_t end) { walk.template operator()<false>(state, begin, end); },
        [&](State& state, std::size_t begin, std::size_t end) { walk.template operator()<true>(state, begin, end); },
        stop, &start);
}

} // namespace sk
