#include "dsp/FrameLoudness.h"

#include "dsp/BiquadSection.h"
#include "dsp/CpuFeatures.h"
#include "dsp/LoudnessMeter.h"
#include "dsp/RecursionMemory.h"
#include "dsp/TakeMeasures.h"
#include "dsp/VectorLanes.h"
#include "dsp/WorkPool.h"

#include <algorithm>
#include <cmath>

namespace sk {

namespace {

// The two K-weighting stages run in double precision; the first stage's output is
// rounded to single precision before the second, as the meter does.
struct KWeightedWalk {
    LoudnessMeter::WeightingStage stage[2];

    float step(float in) noexcept
    {
        float v = in;
        for (auto& s : stage)
            v = static_cast<float>(BiquadSection::step<BiquadAddOrder::StateBeforeFeedback>(s, s.s1, s.s2, v));
        return v;
    }

    std::size_t memory() const noexcept
    {
        return memoryInSeries(biquadMemory(stage[0].a1, stage[0].a2), biquadMemory(stage[1].a1, stage[1].a2));
    }
};

// Four weightings in the lanes of a vector: what each lane reads and writes (no
// writes for a warm-up), and its walk.
struct WeighLanes {
    const float* in[4];
    float* out[4];
    KWeightedWalk walk[4];
};

// `count` samples of the four walks side by side, each lane with KWeightedWalk::step's
// operations in their order (separate multiplies and adds, the rounding to single
// precision after each stage), so that each lane gives its walk's bits alone; the
// four recursions' waits overlap.
template <bool Write>
[[gnu::always_inline]] inline void weighLanesBody(WeighLanes& l, std::size_t count) noexcept
{
    using D = lanes::Doubles4;
    using F = lanes::Floats4;
    D b0[2], b1[2], b2[2], a1[2], a2[2], s1[2], s2[2];
    for (int s = 0; s < 2; ++s) {
        const LoudnessMeter::WeightingStage& c = l.walk[0].stage[s];
        b0[s] = D{} + c.b0;
        b1[s] = D{} + c.b1;
        b2[s] = D{} + c.b2;
        a1[s] = D{} + c.a1;
        a2[s] = D{} + c.a2;
        for (int k = 0; k < 4; ++k) {
            s1[s][k] = l.walk[k].stage[s].s1;
            s2[s][k] = l.walk[k].stage[s].s2;
        }
    }
    const float* const i0 = l.in[0];
    const float* const i1 = l.in[1];
    const float* const i2 = l.in[2];
    const float* const i3 = l.in[3];
    for (std::size_t i = 0; i < count; ++i) {
        D v = D{i0[i], i1[i], i2[i], i3[i]};
        for (int s = 0; s < 2; ++s) {
            const D y = b0[s] * v + s1[s];
            s1[s] = b1[s] * v + s2[s] - a1[s] * y;
            s2[s] = b2[s] * v - a2[s] * y;
            v = __builtin_convertvector(__builtin_convertvector(y, F), D);
        }
        if constexpr (Write)
            for (int k = 0; k < 4; ++k)
                l.out[k][i] = static_cast<float>(v[k]);
    }
    for (int s = 0; s < 2; ++s)
        for (int k = 0; k < 4; ++k) {
            l.walk[k].stage[s].s1 = s1[s][k];
            l.walk[k].stage[s].s2 = s2[s][k];
        }
}

template <bool Write>
void weighLanes(WeighLanes& l, std::size_t count) noexcept
{
    weighLanesBody<Write>(l, count);
}

template <bool Write>
[[gnu::target("avx")]] void weighLanesAvx(WeighLanes& l, std::size_t count) noexcept
{
    weighLanesBody<Write>(l, count);
}

// A stretch of the weighted signal: samples [from, to) at y[0 ..).
struct Held {
    std::vector<float> y;
    std::int64_t from = 0, to = 0;
};

// Frames [first, last) of frameLength samples, hop apart: each frame's two sums are
// formed alone, in the order of its samples; four frames go side by side where they
// can, so that their sums no longer wait on each other.
void sumFrames(const Held& weighted, const float* x, std::int64_t L, std::int64_t H, std::int64_t first,
               std::int64_t last, FrameLoudness& out)
{
    for (std::int64_t k = first; k < last;) {
        const int together = k + 3 < last ? 4 : 1;
        double sk2[4] = {}, sx2[4] = {};
        const float* yk = weighted.y.data() + (k * H - weighted.from);
        const float* xk = x + k * H;
        if (together == 4) {
            for (std::int64_t i = 0; i < L; ++i)
                for (int j = 0; j < 4; ++j) {
                    const float a = yk[j * H + i], b = xk[j * H + i];
                    sk2[j] += static_cast<double>(a) * a;
                    sx2[j] += static_cast<double>(b) * b;
                }
        } else {
            for (std::int64_t i = 0; i < L; ++i) {
                sk2[0] += static_cast<double>(yk[i]) * yk[i];
                sx2[0] += static_cast<double>(xk[i]) * xk[i];
            }
        }
        for (int j = 0; j < together; ++j, ++k) {
            const auto u = static_cast<std::size_t>(k);
            const double mk = sk2[j] / static_cast<double>(L), mx = sx2[j] / static_cast<double>(L);
            out.loud[u] = mk < 1e-30 ? -300.691f : static_cast<float>(10.0 * std::log10(mk) - 0.691);
            out.level[u] = mx < 1e-30 ? -300.0f : static_cast<float>(10.0 * std::log10(mx));
        }
    }
}

// The pieces of a wave (at most four) in the lanes of a vector on one thread, each
// started as walkInPieces starts it: from rest, a memory before it (the take's
// first piece from rest). Their common length side by side, then each one's rest
// alone; a lane left over repeats the first piece and writes its very values to the
// same places.
void weighSideBySide(Held& into, const float* x, std::int64_t begin, std::int64_t end, std::int64_t piece,
                     const KWeightedWalk& rest, std::size_t memory, bool wide)
{
    const std::int64_t inWave = (end - begin + piece - 1) / piece;
    std::int64_t from[4], to[4];
    WeighLanes l{};
    std::int64_t common = piece;
    for (int k = 0; k < 4; ++k) {
        const std::int64_t real = k < inWave ? k : 0;
        from[k] = begin + real * piece;
        to[k] = std::min(end, from[k] + piece);
        common = std::min(common, to[k] - from[k]);
        l.walk[k] = rest;
    }
    // Every piece but the take's first warms up over the memory before it; the
    // first, when it is in the wave, stands aside in a copy of another lane.
    int warmed = -1;
    for (int k = 0; k < 4; ++k)
        if (from[k] > 0)
            warmed = k;
    if (warmed >= 0) {
        for (int k = 0; k < 4; ++k)
            l.in[k] = x + (from[k] > 0 ? from[k] : from[warmed]) - static_cast<std::int64_t>(memory);
        (wide ? weighLanesAvx<false> : weighLanes<false>)(l, memory);
        for (int k = 0; k < 4; ++k)
            if (from[k] == 0)
                l.walk[k] = rest;
    }
    for (int k = 0; k < 4; ++k) {
        l.in[k] = x + from[k];
        l.out[k] = into.y.data() + (from[k] - into.from);
    }
    (wide ? weighLanesAvx<true> : weighLanes<true>)(l, static_cast<std::size_t>(common));
    for (int k = 0; k < inWave; ++k) {
        float* y = into.y.data() + (from[k] - into.from);
        for (std::int64_t i = common; i < to[k] - from[k]; ++i)
            y[i] = l.walk[k].step(x[from[k] + i]);
    }
}

} // namespace

bool FrameLoudness::measure(const float* x, std::uint64_t count, double rate, std::int32_t frameLength,
                            std::int32_t hop, WorkPool* pool, const std::atomic<bool>* stop)
{
    const auto n = static_cast<std::int64_t>(count);
    const std::int64_t L = std::max(frameLength, 1), H = std::max(hop, 1);
    const std::int64_t frames = x != nullptr && n >= L ? (n - L) / H + 1 : 0;
    loud.assign(static_cast<std::size_t>(frames), 0.0f);
    level.assign(static_cast<std::size_t>(frames), 0.0f);
    blockSums.clear();
    const auto stopped = [stop] { return stop != nullptr && stop->load(std::memory_order_relaxed); };
    if (x == nullptr || n == 0 || !(rate > 0.0))
        return !stopped();

    KWeightedWalk rest;
    LoudnessMeter::designKWeighting(rate, rest.stage[0], rest.stage[1]);
    const std::size_t memory = rest.memory();
    const auto piece = static_cast<std::int64_t>(kPiece);
    const std::int64_t pieces = (n + piece - 1) / piece;
    // A wave of pieces is weighted side by side while the wave before it is summed into
    // its frames and blocks: two waves' buffers, each with the tail of the one before
    // that the frames and the sliding block sum still read.
    const std::int64_t perWave = pool != nullptr ? std::clamp(pool->threads(), 1, 4) : 1;
    const std::int64_t waves = (pieces + perWave - 1) / perWave;
    VoiceBlockSums blocks(count, rate);
    const std::int64_t carry = std::max(L, blocks.lookBack());
    Held held[2];
    // A recursion whose memory reaches over a whole piece goes on as one walk, from
    // wave to wave.
    KWeightedWalk carried = rest;
    constexpr std::int64_t kFramesInRun = 64;
    std::int64_t nextFrame = 0;

    const bool wide = vectorPath() != VectorPath::Baseline;
    const auto weigh = [&](Held& into, std::int64_t begin, std::int64_t end) {
        // A wave of one piece (a pool of one thread, the take's last wave) walks it
        // alone: three lanes left over would only slow it.
        if (memory < kPiece && end - begin <= 4 * piece && end - begin > piece) {
            if (stopped())
                return false;
            weighSideBySide(into, x, begin, end, piece, rest, memory, wide);
            return true;
        }
        // The wave's first piece starts as walkInPieces starts every later one: from
        // rest, a memory before it.
        KWeightedWalk start = rest;
        if (memory >= kPiece)
            start = carried;
        else if (begin > 0)
            for (std::int64_t i = begin - static_cast<std::int64_t>(memory); i < begin; ++i)
                start.step(x[i]);
        const float* in = x + begin;
        float* y = into.y.data() + (begin - into.from);
        return walkInPieces(
            pool, static_cast<std::size_t>(end - begin), kPiece, memory, false, rest,
            [in](KWeightedWalk& s, std::size_t a, std::size_t b) {
                for (std::size_t i = a; i < b; ++i)
                    s.step(in[i]);
            },
            [&, in, y](KWeightedWalk& s, std::size_t a, std::size_t b) {
                for (std::size_t i = a; i < b; ++i)
                    y[i] = s.step(in[i]);
                if (memory >= kPiece && static_cast<std::int64_t>(b) == end - begin)
                    carried = s;
            },
            stopped, &start);
    };

    for (std::int64_t w = 0; w <= waves; ++w) {
        Held& next = held[w % 2];
        const Held& last = held[(w + 1) % 2];
        const bool weighing = w < waves;
        std::int64_t begin = 0, end = 0;
        if (weighing) {
            begin = w * perWave * piece;
            end = std::min(n, begin + perWave * piece);
            const std::int64_t kept = std::min(carry, begin);
            if (next.y.empty())
                next.y.resize(static_cast<std::size_t>(std::min(n, carry + perWave * piece)));
            const float* tail = last.y.data() + (begin - kept - last.from);
            std::copy(tail, tail + kept, next.y.begin());
            next.from = begin - kept;
            next.to = end;
        }
        // The frames that end inside the last wave, and its block sums.
        const bool summing = w > 0;
        std::int64_t framesTo = nextFrame;
        if (summing && last.to >= L)
            framesTo = std::min(frames, (last.to - L) / H + 1);
        const std::int64_t runs = (framesTo - nextFrame + kFramesInRun - 1) / kFramesInRun;
        std::atomic<bool> halted{false};
        runPieces(pool, 2 + static_cast<std::size_t>(runs), [&](std::size_t task) {
            if (stopped()) {
                halted.store(true, std::memory_order_relaxed);
                return;
            }
            if (task == 0) {
                if (summing)
                    blocks.take(last.y.data(), last.from, last.to);
            } else if (task == 1) {
                if (weighing && !weigh(next, begin, end))
                    halted.store(true, std::memory_order_relaxed);
            } else {
                const std::int64_t first = nextFrame + static_cast<std::int64_t>(task - 2) * kFramesInRun;
                sumFrames(last, x, L, H, first, std::min(framesTo, first + kFramesInRun), *this);
            }
        });
        if (halted.load() || stopped())
            return false;
        nextFrame = framesTo;
    }
    blockSums = blocks.release();
    return true;
}

} // namespace sk
