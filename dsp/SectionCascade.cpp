#include "dsp/SectionCascade.h"

#include "dsp/CpuFeatures.h"
#include "dsp/RecursionMemory.h"
#include "dsp/VectorLanes.h"
#include "dsp/WorkPool.h"

#include <algorithm>
#include <array>

namespace sk {

namespace {

constexpr std::size_t kLanes = 4;

constexpr std::size_t kSectionsTogether = 4;

// Up to four sections over the first `length` samples of four stretches in place:
// each sample goes through them in turn in the lanes of a vector, rounded to single
// precision between them, every section with the scalar step's operations in their
// order (separate multiplies and adds), so each lane gives the scalar bits of whole
// passes one section after the other. Each section's recursion waits on its own last
// value alone, so together they take little longer than one. The input of the first
// is less `less`; s1s, s2s hold the four lanes' states section by section. Without
// Store nothing is written: the walk only carries the states on (a warm-up).
template <int N, bool Store>
[[gnu::always_inline]] inline void sectionsInLanesBody(const BiquadCoeffs* c, double* s1s, double* s2s,
                                                       float* const* ys, std::size_t length, float less)
{
    using D = lanes::Doubles4;
    using F = lanes::Floats4;
    D b0[N], b1[N], b2[N], a1[N], a2[N], s1[N], s2[N];
    for (int k = 0; k < N; ++k) {
        b0[k] = D{} + c[k].b0;
        b1[k] = D{} + c[k].b1;
        b2[k] = D{} + c[k].b2;
        a1[k] = D{} + c[k].a1;
        a2[k] = D{} + c[k].a2;
        s1[k] = D{s1s[4 * k], s1s[4 * k + 1], s1s[4 * k + 2], s1s[4 * k + 3]};
        s2[k] = D{s2s[4 * k], s2s[4 * k + 1], s2s[4 * k + 2], s2s[4 * k + 3]};
    }
    float* const y0 = ys[0];
    float* const y1 = ys[1];
    float* const y2 = ys[2];
    float* const y3 = ys[3];
    for (std::size_t i = 0; i < length; ++i) {
        F f = F{y0[i], y1[i], y2[i], y3[i]} - less;
        for (int k = 0; k < N; ++k) {
            const D x = __builtin_convertvector(f, D);
            const D y = b0[k] * x + s1[k];
            s1[k] = b1[k] * x - a1[k] * y + s2[k];
            s2[k] = b2[k] * x - a2[k] * y;
            f = __builtin_convertvector(y, F);
        }
        if constexpr (Store) {
            y0[i] = f[0];
            y1[i] = f[1];
            y2[i] = f[2];
            y3[i] = f[3];
        }
    }
    for (int k = 0; k < N; ++k)
        for (std::size_t j = 0; j < kLanes; ++j) {
            s1s[4 * k + static_cast<int>(j)] = s1[k][j];
            s2s[4 * k + static_cast<int>(j)] = s2[k][j];
        }
}

template <int N, bool Store>
void sectionsInLanes(const BiquadCoeffs* c, double* s1s, double* s2s, float* const* ys, std::size_t length,
                     float less)
{
    sectionsInLanesBody<N, Store>(c, s1s, s2s, ys, length, less);
}

template <int N, bool Store>
[[gnu::target("avx")]] void sectionsInLanesAvx(const BiquadCoeffs* c, double* s1s, double* s2s, float* const* ys,
                                               std::size_t length, float less)
{
    sectionsInLanesBody<N, Store>(c, s1s, s2s, ys, length, less);
}

using SectionsInLanes = void (*)(const BiquadCoeffs*, double*, double*, float* const*, std::size_t, float);

// The lanes walk of `count` sections together (1 to kSectionsTogether); without
// store, the warm-up that writes nothing.
SectionsInLanes sectionsInLanesFor(std::size_t count, bool wide, bool store = true) noexcept
{
    static constexpr SectionsInLanes plain[2][4] = {
        {sectionsInLanes<1, false>, sectionsInLanes<2, false>, sectionsInLanes<3, false>, sectionsInLanes<4, false>},
        {sectionsInLanes<1, true>, sectionsInLanes<2, true>, sectionsInLanes<3, true>, sectionsInLanes<4, true>}};
    static constexpr SectionsInLanes avx[2][4] = {{sectionsInLanesAvx<1, false>, sectionsInLanesAvx<2, false>,
                                                   sectionsInLanesAvx<3, false>, sectionsInLanesAvx<4, false>},
                                                  {sectionsInLanesAvx<1, true>, sectionsInLanesAvx<2, true>,
                                                   sectionsInLanesAvx<3, true>, sectionsInLanesAvx<4, true>}};
    return (wide ? avx : plain)[store ? 1 : 0][count - 1];
}

// Warm-ups of up to kSectionsTogether sections from rest over stretches of `length`
// samples, four stretches in the lanes of a vector at a time: each lane's states as
// the scalar walk of its stretch leaves them, section after section on the rounded
// output of the one before. starts[j] receives stretch j's states (s1, s2 of each
// section); the stretches are read, never written.
void warmUpsInLanes(const BiquadCoeffs* c, std::size_t count, const std::vector<float*>& stretches,
                    std::size_t length, float less, std::vector<std::vector<double>>& starts, WorkPool* pool)
{
    const bool wide = vectorPath() != VectorPath::Baseline;
    const std::size_t groups = (stretches.size() + kLanes - 1) / kLanes;
    runPieces(pool, groups, [&](std::size_t g) {
        const std::size_t first = g * kLanes, used = std::min(kLanes, stretches.size() - first);
        // A group of fewer stretches repeats its first in the lanes left over.
        float* ys[kLanes];
        for (std::size_t k = 0; k < kLanes; ++k)
            ys[k] = stretches[first + (k < used ? k : 0)];
        double s1[kSectionsTogether * kLanes] = {}, s2[kSectionsTogether * kLanes] = {};
        sectionsInLanesFor(count, wide, false)(c, s1, s2, ys, length, less);
        for (std::size_t k = 0; k < used; ++k)
            for (std::size_t s = 0; s < count; ++s) {
                starts[first + k][2 * s] = s1[s * kLanes + k];
                starts[first + k][2 * s + 1] = s2[s * kLanes + k];
            }
    });
}

// One section over the first `length` samples of four stretches in place, from the
// lanes' states in s (s1 of each lane, then s2); from sample `from` on, its rounded
// output also goes through the section `next` from the states in t, nothing of it
// written: the next section's warm-up, beside the walk that makes its input.
[[gnu::always_inline]] inline void sectionThenWarmUpBody(const BiquadCoeffs& c, const BiquadCoeffs& next, double* s,
                                                         double* t, float* const* ys, std::size_t length,
                                                         std::size_t from)
{
    using D = lanes::Doubles4;
    using F = lanes::Floats4;
    const D b0 = D{} + c.b0, b1 = D{} + c.b1, b2 = D{} + c.b2, a1 = D{} + c.a1, a2 = D{} + c.a2;
    const D d0 = D{} + next.b0, d1 = D{} + next.b1, d2 = D{} + next.b2, e1 = D{} + next.a1, e2 = D{} + next.a2;
    D s1{s[0], s[1], s[2], s[3]}, s2{s[4], s[5], s[6], s[7]};
    D t1{t[0], t[1], t[2], t[3]}, t2{t[4], t[5], t[6], t[7]};
    float* const y0 = ys[0];
    float* const y1 = ys[1];
    float* const y2 = ys[2];
    float* const y3 = ys[3];
    const auto step = [&](std::size_t i) {
        const D x = __builtin_convertvector((F{y0[i], y1[i], y2[i], y3[i]}), D);
        const D y = b0 * x + s1;
        s1 = b1 * x - a1 * y + s2;
        s2 = b2 * x - a2 * y;
        const F f = __builtin_convertvector(y, F);
        y0[i] = f[0];
        y1[i] = f[1];
        y2[i] = f[2];
        y3[i] = f[3];
        return f;
    };
    const std::size_t alone = std::min(from, length);
    for (std::size_t i = 0; i < alone; ++i)
        step(i);
    for (std::size_t i = alone; i < length; ++i) {
        const D u = __builtin_convertvector(step(i), D);
        const D v = d0 * u + t1;
        t1 = d1 * u - e1 * v + t2;
        t2 = d2 * u - e2 * v;
    }
    for (std::size_t j = 0; j < kLanes; ++j) {
        s[j] = s1[j];
        s[kLanes + j] = s2[j];
        t[j] = t1[j];
        t[kLanes + j] = t2[j];
    }
}

void sectionThenWarmUp(const BiquadCoeffs& c, const BiquadCoeffs& next, double* s, double* t, float* const* ys,
                       std::size_t length, std::size_t from)
{
    sectionThenWarmUpBody(c, next, s, t, ys, length, from);
}

[[gnu::target("avx")]] void sectionThenWarmUpAvx(const BiquadCoeffs& c, const BiquadCoeffs& next, double* s,
                                                 double* t, float* const* ys, std::size_t length, std::size_t from)
{
    sectionThenWarmUpBody(c, next, s, t, ys, length, from);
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
    // place); then four pieces a thread, in the lanes of a vector, each lane as the
    // piece's own walk goes. A group of fewer pieces repeats
    // its first in the lanes left over: the same samples and state, the same values.
    std::vector<State> starts(pieces, rest);
    if (count <= kSectionsTogether) {
        // The warm-ups only read, so they run in lanes on the samples where they lie.
        std::vector<float*> stretches;
        for (std::size_t p = 1; p < pieces; ++p)
            stretches.push_back(x + p * length - memory_);
        std::vector<State> warmed(pieces - 1, rest);
        warmUpsInLanes(c, count, stretches, memory_, offset, warmed, pool);
        std::move(warmed.begin(), warmed.end(), starts.begin() + 1);
    } else {
        runPieces(pool, pieces - 1, [&](std::size_t q) {
            const std::size_t p = q + 1;
            walk.template operator()<false>(starts[p], p * length - memory_, p * length);
        });
    }
    starts[0] = start;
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
        // Up to kSectionsTogether sections at a time over the common samples, then each
        // lane's rest section by section.
        for (std::size_t first = 0; first < count; first += kSectionsTogether) {
            const std::size_t together = std::min(kSectionsTogether, count - first);
            const float less = first == 0 ? offset : 0.0f;
            double s1[kSectionsTogether * kLanes], s2[kSectionsTogether * kLanes];
            for (std::size_t s = 0; s < together; ++s)
                for (std::size_t k = 0; k < kLanes; ++k) {
                    s1[s * kLanes + k] = (*states[k])[2 * (first + s)];
                    s2[s * kLanes + k] = (*states[k])[2 * (first + s) + 1];
                }
            sectionsInLanesFor(together, wide)(c + first, s1, s2, ys, common, less);
            for (std::size_t k = 0; k < used; ++k)
                for (std::size_t s = 0; s < together; ++s) {
                    (*states[k])[2 * (first + s)] = s1[s * kLanes + k];
                    (*states[k])[2 * (first + s) + 1] = s2[s * kLanes + k];
                    section(first + s, states[k]->data(), ys[k] + common, ends[k] - common,
                            first + s == 0 ? offset : 0.0f);
                }
        }
    }, stop);
}

bool SectionCascade::runInSeries(const std::vector<BiquadCoeffs>& sections, float* x, std::size_t n, WorkPool* pool,
                                 const std::function<void(std::size_t, double*)>& start,
                                 const std::function<bool()>& stop)
{
    if (n == 0)
        return true;
    const std::size_t length = walkPieceLength(n, 1);
    const std::size_t pieces = (n + length - 1) / length;
    const auto memoryOf = [&](std::size_t k) { return biquadMemory(sections[k].a1, sections[k].a2); };
    // A section walked in pieces side by side, as run walks it; any other is left to run.
    const auto inPieces = [&](std::size_t k) { return k < sections.size() && pieces > 1 && memoryOf(k) < length; };
    const bool wide = vectorPath() != VectorPath::Baseline;
    using State = std::array<double, 2>;
    // The states each piece of the section to be walked starts from, when its walk
    // before warmed them up.
    std::vector<State> starts(pieces, State{});
    bool warmed = false;
    for (std::size_t k = 0; k < sections.size(); ++k) {
        if (stop && stop())
            return false;
        const BiquadCoeffs& c = sections[k];
        double first[2] = {0.0, 0.0};
        if (start)
            start(k, first);
        if (!inPieces(k)) {
            if (!SectionCascade({c}).run(x, n, pool, stop, 0.0f, first))
                return false;
            warmed = false;
            continue;
        }
        const std::size_t memory = memoryOf(k);
        if (!warmed) {
            std::vector<float*> stretches;
            for (std::size_t p = 1; p < pieces; ++p)
                stretches.push_back(x + p * length - memory);
            std::vector<std::vector<double>> states(pieces - 1, std::vector<double>(2, 0.0));
            warmUpsInLanes(&c, 1, stretches, memory, 0.0f, states, pool);
            for (std::size_t p = 1; p < pieces; ++p)
                starts[p] = {states[p - 1][0], states[p - 1][1]};
        }
        starts[0] = {first[0], first[1]};
        // The next section's warm-up for piece p + 1 reads the last samples of piece p
        // as this walk leaves them.
        const bool follow = inPieces(k + 1);
        const BiquadCoeffs next = follow ? sections[k + 1] : BiquadCoeffs{};
        const std::size_t from = follow ? length - memoryOf(k + 1) : length;
        std::vector<State> following(pieces, State{});
        const auto scalar = [](const BiquadCoeffs& q, double& s1, double& s2, float* y, std::size_t count, bool store) {
            for (std::size_t i = 0; i < count; ++i) {
                const auto v =
                    static_cast<float>(BiquadSection::step<BiquadAddOrder::StateLast>(q, s1, s2, static_cast<double>(y[i])));
                if (store)
                    y[i] = v;
            }
        };
        const bool done = forPieceGroups(pool, n, length, kLanes, [&](std::size_t p0, std::size_t used,
                                                                      std::size_t common) {
            float* ys[kLanes];
            double s[2 * kLanes], t[2 * kLanes] = {};
            for (std::size_t j = 0; j < kLanes; ++j) {
                const std::size_t p = p0 + (j < used ? j : 0);
                ys[j] = x + p * length;
                s[j] = starts[p][0];
                s[kLanes + j] = starts[p][1];
            }
            (wide ? sectionThenWarmUpAvx : sectionThenWarmUp)(c, next, s, t, ys, common, from);
            for (std::size_t j = 0; j < used; ++j) {
                const std::size_t p = p0 + j;
                const std::size_t end = std::min(n, (p + 1) * length) - p * length;
                double s1 = s[j], s2 = s[kLanes + j];
                scalar(c, s1, s2, ys[j] + common, end - common, true);
                if (!follow || p + 1 == pieces)
                    continue;
                double t1 = t[j], t2 = t[kLanes + j];
                const std::size_t warmFrom = std::max(common, from);
                scalar(next, t1, t2, ys[j] + warmFrom, end - warmFrom, false);
                following[p + 1] = {t1, t2};
            }
        }, stop);
        if (!done)
            return false;
        starts.swap(following);
        warmed = follow;
    }
    return true;
}

} // namespace sk
