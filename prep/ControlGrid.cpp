#include "prep/ControlGrid.h"

#include "dsp/FastMath.h"
#include "dsp/WorkPool.h"
#include "prep/FrameMap.h"
#include "prep/KWeighting.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace sk::prep {

namespace {

// Trapezoidal state-variable section, double precision, state from zero.
struct StateVariableSection {
    double k = 1.0, a1 = 0.0, a2 = 0.0, a3 = 0.0;
    double s1 = 0.0, s2 = 0.0;

    StateVariableSection() = default;
    StateVariableSection(double sampleRate, double frequencyHz, double q)
    {
        const double f = frequencyHz < 5.0 ? 5.0 : std::min(frequencyHz, 0.49 * sampleRate);
        const double g = std::tan(std::numbers::pi * f / sampleRate);
        k = 1.0 / std::max(q, 0.05);
        a1 = 1.0 / (1.0 + g * (g + k));
        a2 = g * a1;
        a3 = g * a2;
    }

    // Advances by one sample; bp is the raw band output (k bp has unity peak gain).
    void tick(double x, double& lp, double& bp, double& hp) noexcept
    {
        const double u = x - s2;
        bp = a1 * s1 + a2 * u;
        lp = s2 + a2 * s1 + a3 * u;
        s1 = 2.0 * bp - s1;
        s2 = 2.0 * lp - s2;
        hp = x - k * bp - lp;
    }
};

float blockGain(float db) noexcept { return db == 0.0f ? 1.0f : sk::fastDbToAmplitude(db); }

std::int64_t samplesToTouch(const ControlGrid& grid, const std::vector<float>& plane) noexcept
{
    return std::min(grid.frames, static_cast<std::int64_t>(plane.size()));
}

// Walks the per-sample gains of a block-gain curve of nb blocks, gain(j) giving block
// j's gain: a constant head up to the first block centre, linear ramps from centre
// to centre, a constant tail. seg(begin, end, g0, slope) covers samples [begin, end);
// sample i gets g0 + (i - begin) x slope. Each block's gain is formed once.
template <class Gain, class Segment>
void forEachGainSegment(std::int64_t nb, const Gain& gain, std::int32_t step, std::int64_t frames, Segment&& seg)
{
    if (nb <= 0 || frames <= 0)
        return;
    const std::int64_t half = step / 2;
    float g1 = gain(std::size_t{0});
    seg(std::int64_t{0}, std::min(frames, half), g1, 0.0f);
    for (std::int64_t j = 1; j < nb; ++j) {
        const std::int64_t begin = (j - 1) * step + half;
        if (begin >= frames)
            return;
        const std::int64_t end = std::min(j * step + half, frames);
        const float g0 = g1;
        g1 = gain(static_cast<std::size_t>(j));
        seg(begin, end, g0, (g1 - g0) / static_cast<float>(step));
    }
    const std::int64_t tail = (nb - 1) * step + half;
    if (tail < frames)
        seg(tail, frames, g1, 0.0f);
}

std::int64_t blockCount(const std::vector<float>& curveDb, const ControlGrid& grid) noexcept
{
    return static_cast<std::int64_t>(std::min<std::uint64_t>(grid.blocks, curveDb.size()));
}

// The block value a dynamic section of a `count`-section filter takes from the curve.
float perSectionDb(float v, int count) noexcept
{
    return std::fabs(v) < 0.01f ? 0.0f : v / static_cast<float>(count);
}


// `count` identical dynamic sections in series over each of the P planes, run side
// by side: each sample goes through the sections in order, every section taking the
// rounded output of the one before, exactly as whole passes of
// runDynamicFilterSection over each plane would. The planes' filters are independent
// and share only the gains; the samples walked are those of the shortest plane given.
template <int P, class Gain>
void runDynamicSections(std::vector<float>* const* planes, std::int64_t nb, const Gain& gain, const ControlGrid& grid,
                        double sampleRate, int type, double frequencyHz, double q, int count,
                        const std::function<bool()>* stop = nullptr)
{
    constexpr int kMost = 4;
    const StateVariableSection first(sampleRate, frequencyHz, q);
    StateVariableSection sections[P][kMost];
    for (auto& plane : sections)
        for (auto& section : plane)
            section = first;
    const int used = std::clamp(count, 1, kMost);
    const double k = first.k;
    float* xs[P];
    std::int64_t frames = grid.frames;
    for (int p = 0; p < P; ++p) {
        xs[p] = planes[p]->data();
        frames = std::min(frames, samplesToTouch(grid, *planes[p]));
    }
    // The segments left after a stop are passed over; stop is asked about once every
    // kSamplesBetweenLooks samples or so.
    constexpr std::int64_t kSamplesBetweenLooks = 32768;
    const bool asking = stop != nullptr && *stop;
    std::int64_t nextLook = 0;
    bool stopped = false;
    forEachGainSegment(nb, gain, grid.step, frames, [&](std::int64_t begin, std::int64_t end, float g0, float slope) {
        if (asking && !stopped && begin >= nextLook) {
            stopped = (*stop)();
            nextLook = begin + kSamplesBetweenLooks;
        }
        if (stopped)
            return;
        for (std::int64_t i = begin; i < end; ++i) {
            const float a = g0 + static_cast<float>(i - begin) * slope;
            for (int p = 0; p < P; ++p) {
                float v = xs[p][i];
                for (int s = 0; s < used; ++s) {
                    const double in = v;
                    double lp, bp, hp;
                    sections[p][s].tick(in, lp, bp, hp);
                    if (a == 1.0f)
                        continue;
                    const double g = a;
                    double y;
                    if (type == 1)
                        y = lp + std::sqrt(g) * k * bp + g * hp;
                    else if (type == 2)
                        y = g * lp + std::sqrt(g) * k * bp + hp;
                    else
                        y = in + (g - 1.0) * k * bp;
                    v = static_cast<float>(y);
                }
                xs[p][i] = v;
            }
        }
    });
}

} // namespace

ControlGrid makeControlGrid(double sampleRate, std::int64_t frames) noexcept
{
    ControlGrid grid;
    grid.step = static_cast<std::int32_t>(std::max(1L, std::lround(sampleRate / 6000.0)));
    grid.frames = std::max<std::int64_t>(0, frames);
    grid.blocks = static_cast<std::uint64_t>((grid.frames + grid.step - 1) / grid.step);
    grid.controlRate = sampleRate / grid.step;
    return grid;
}

namespace {

// The block mean squares of out turned into the smoothed block levels.
void finishBandLevels(const ControlGrid& grid, float smoothMs, std::vector<float>& out)
{
    if (smoothMs > 0.0f) {
        const double a = 1.0 - std::exp(-1.0 / (static_cast<double>(smoothMs) * 0.001 * grid.controlRate));
        double y = out.front();
        for (float& v : out) {
            y += a * (v - y);
            v = static_cast<float>(y);
        }
        y = out.back();
        for (auto it = out.rbegin(); it != out.rend(); ++it) {
            y += a * (*it - y);
            *it = static_cast<float>(y);
        }
    }
    for (float& v : out)
        v = sk::fastPowerToDb(v + 1e-30f);
}

// finishBandLevels of two bands of the same grid. The smoothing recursions wait on
// their own last value; run side by side, each one's wait covers the other's work.
// Each band keeps its own operations in its own order.
void finishBandLevelsPair(const ControlGrid& grid, const BandLevelRequest& first, const BandLevelRequest& second)
{
    std::vector<float>& p = *first.out;
    std::vector<float>& q = *second.out;
    if (!(first.smoothMs > 0.0f) || !(second.smoothMs > 0.0f) || p.size() != q.size() || p.empty()) {
        finishBandLevels(grid, first.smoothMs, p);
        finishBandLevels(grid, second.smoothMs, q);
        return;
    }
    const auto coefficient = [&](float smoothMs) {
        return 1.0 - std::exp(-1.0 / (static_cast<double>(smoothMs) * 0.001 * grid.controlRate));
    };
    const double a = coefficient(first.smoothMs), b = coefficient(second.smoothMs);
    const std::size_t n = p.size();
    double y = p.front(), z = q.front();
    for (std::size_t i = 0; i < n; ++i) {
        y += a * (p[i] - y);
        p[i] = static_cast<float>(y);
        z += b * (q[i] - z);
        q[i] = static_cast<float>(z);
    }
    y = p.back();
    z = q.back();
    for (std::size_t i = n; i-- > 0;) {
        y += a * (p[i] - y);
        p[i] = static_cast<float>(y);
        z += b * (q[i] - z);
        q[i] = static_cast<float>(z);
    }
    for (float& v : p)
        v = sk::fastPowerToDb(v + 1e-30f);
    for (float& v : q)
        v = sk::fastPowerToDb(v + 1e-30f);
}

// The block mean squares of one band of two sections: the first section in one lane
// of an SSE2 register, the second one sample behind in the other, fed the first's
// output of the step before. Each lane does the scalar tick's operations in the
// scalar order; the second lane starts from silence with a silent sample, which
// leaves its zero state as it is.
template <int Type>
void bandTwoSections(const std::vector<float>& mono, double sampleRate, const ControlGrid& grid,
                     const BandLevelRequest& band)
{
    std::vector<float>& out = *band.out;
    const StateVariableSection section(sampleRate, band.frequencyHz, band.q);
    const __m128d k = _mm_set1_pd(section.k), a1 = _mm_set1_pd(section.a1), a2 = _mm_set1_pd(section.a2),
                  a3 = _mm_set1_pd(section.a3), two = _mm_set1_pd(2.0);
    __m128d s1 = _mm_setzero_pd(), s2 = _mm_setzero_pd();
    const std::size_t step = static_cast<std::size_t>(std::max(1, grid.step));
    const std::size_t n = mono.size();
    const float* x = mono.data();
    __m128d y = _mm_setzero_pd();
    double sum = 0.0;
    std::size_t count = 0, block = 0;
    for (std::size_t t = 0; t <= n; ++t) {
        // lane 0: sample t into the first section; lane 1: the first section's output
        // for sample t - 1 into the second.
        const __m128d in = _mm_unpacklo_pd(_mm_set_sd(t < n ? static_cast<double>(x[t]) : 0.0), y);
        const __m128d u = _mm_sub_pd(in, s2);
        const __m128d bp = _mm_add_pd(_mm_mul_pd(a1, s1), _mm_mul_pd(a2, u));
        const __m128d lp = _mm_add_pd(_mm_add_pd(s2, _mm_mul_pd(a2, s1)), _mm_mul_pd(a3, u));
        s1 = _mm_sub_pd(_mm_mul_pd(two, bp), s1);
        s2 = _mm_sub_pd(_mm_mul_pd(two, lp), s2);
        if constexpr (Type == 0)
            y = lp;
        else if constexpr (Type == 1)
            y = _mm_mul_pd(k, bp);
        else
            y = _mm_sub_pd(_mm_sub_pd(in, _mm_mul_pd(k, bp)), lp);
        if (t == 0)
            continue;
        const double v = _mm_cvtsd_f64(_mm_unpackhi_pd(y, y));
        sum += v * v;
        ++count;
        if (count == step || t == n) {
            if (block < out.size())
                out[block] = static_cast<float>(sum / static_cast<double>(count));
            ++block;
            sum = 0.0;
            count = 0;
        }
    }
}

// The block mean squares of one band, a sample at a time.
void bandLevelAlone(const std::vector<float>& mono, double sampleRate, const ControlGrid& grid,
                    const BandLevelRequest& band)
{
    const int type = band.type;
    const int passes = type == 3 ? 0 : (band.sections > 1 ? 2 : 1);
    if (passes == 2) {
        if (type == 0)
            bandTwoSections<0>(mono, sampleRate, grid, band);
        else if (type == 1)
            bandTwoSections<1>(mono, sampleRate, grid, band);
        else
            bandTwoSections<2>(mono, sampleRate, grid, band);
        return;
    }
    std::vector<float>& out = *band.out;
    StateVariableSection first(sampleRate, band.frequencyHz, band.q);
    StateVariableSection second = first;
    const double k = first.k;
    auto filtered = [&](StateVariableSection& s, double x) {
        double lp, bp, hp;
        s.tick(x, lp, bp, hp);
        return type == 0 ? lp : (type == 1 ? k * bp : hp);
    };

    const std::size_t step = static_cast<std::size_t>(std::max(1, grid.step));
    const std::size_t n = mono.size();
    double sum = 0.0;
    std::size_t count = 0, block = 0;
    for (std::size_t i = 0; i < n; ++i) {
        double y = mono[i];
        if (passes >= 1)
            y = filtered(first, y);
        if (passes == 2)
            y = filtered(second, y);
        sum += y * y;
        ++count;
        if (count == step || i + 1 == n) {
            if (block < out.size())
                out[block] = static_cast<float>(sum / static_cast<double>(count));
            ++block;
            sum = 0.0;
            count = 0;
        }
    }
}

// Two bands side by side in the two lanes of SSE2 registers. Each lane does exactly
// the scalar operations of StateVariableSection::tick and of the band's output
// choice, in the same order (separate multiplies and adds, no fused forms), so each
// lane's values are the scalar ones to the bit. Both lanes always run two sections
// and every output form; masks pick what the band uses. The states live in locals
// so that the recursions stay in registers.
// alongside(i) runs for every sample i in order, for other measures of the same walk.
template <bool TwoSections, class Alongside>
void bandPair(const std::vector<float>& mono, double sampleRate, const ControlGrid& grid, const BandLevelRequest* bands,
              std::size_t count, std::vector<float>* const* outs, Alongside&& alongside)
{
    double kv[2], a1v[2], a2v[2], a3v[2], lpv[2], bpv[2], hpv[2], onev[2], twov[2];
    const auto allOnes = [](bool on) { return on ? -1.0 : 0.0; };
    for (std::size_t l = 0; l < 2; ++l) {
        const BandLevelRequest request = l < count ? bands[l] : BandLevelRequest{};
        const StateVariableSection section(sampleRate, request.frequencyHz, request.q);
        kv[l] = section.k;
        a1v[l] = section.a1;
        a2v[l] = section.a2;
        a3v[l] = section.a3;
        const int passes = request.type == 3 ? 0 : (request.sections > 1 ? 2 : 1);
        lpv[l] = allOnes(request.type == 0);
        bpv[l] = allOnes(request.type == 1);
        hpv[l] = allOnes(request.type != 0 && request.type != 1);
        onev[l] = allOnes(passes >= 1);
        twov[l] = allOnes(passes == 2);
    }
    // -1.0 and 0.0 are not masks; turn them into all-ones and all-zeros bits.
    const auto mask = [](const double* v) { return _mm_cmplt_pd(_mm_loadu_pd(v), _mm_setzero_pd()); };
    const __m128d k = _mm_loadu_pd(kv), a1 = _mm_loadu_pd(a1v), a2 = _mm_loadu_pd(a2v), a3 = _mm_loadu_pd(a3v);
    const __m128d isLp = mask(lpv), isBp = mask(bpv), isHp = mask(hpv), oneOrMore = mask(onev), two = mask(twov);
    const __m128d twoD = _mm_set1_pd(2.0);
    __m128d s1a = _mm_setzero_pd(), s2a = _mm_setzero_pd(), s1b = _mm_setzero_pd(), s2b = _mm_setzero_pd();

    const std::size_t step = static_cast<std::size_t>(std::max(1, grid.step));
    const std::size_t n = mono.size();
    const std::size_t blocks = outs[0]->size();
    const float* x = mono.data();
    float* out0 = outs[0]->data();
    float* out1 = count > 1 ? outs[1]->data() : nullptr;
    for (std::size_t begin = 0, block = 0; begin < n; begin += step, ++block) {
        const std::size_t end = std::min(n, begin + step);
        __m128d sum = _mm_setzero_pd();
        for (std::size_t i = begin; i < end; ++i) {
            alongside(i);
            const __m128d in = _mm_set1_pd(static_cast<double>(x[i]));
            // first section
            __m128d u = _mm_sub_pd(in, s2a);
            __m128d bp = _mm_add_pd(_mm_mul_pd(a1, s1a), _mm_mul_pd(a2, u));
            __m128d lp = _mm_add_pd(_mm_add_pd(s2a, _mm_mul_pd(a2, s1a)), _mm_mul_pd(a3, u));
            s1a = _mm_sub_pd(_mm_mul_pd(twoD, bp), s1a);
            s2a = _mm_sub_pd(_mm_mul_pd(twoD, lp), s2a);
            __m128d kbp = _mm_mul_pd(k, bp);
            __m128d hp = _mm_sub_pd(_mm_sub_pd(in, kbp), lp);
            const __m128d y1 =
                _mm_or_pd(_mm_or_pd(_mm_and_pd(isLp, lp), _mm_and_pd(isBp, kbp)), _mm_and_pd(isHp, hp));
            if constexpr (!TwoSections) {
                const __m128d y = _mm_or_pd(_mm_and_pd(oneOrMore, y1), _mm_andnot_pd(oneOrMore, in));
                sum = _mm_add_pd(sum, _mm_mul_pd(y, y));
                continue;
            }
            // second section, fed the first one's output
            u = _mm_sub_pd(y1, s2b);
            bp = _mm_add_pd(_mm_mul_pd(a1, s1b), _mm_mul_pd(a2, u));
            lp = _mm_add_pd(_mm_add_pd(s2b, _mm_mul_pd(a2, s1b)), _mm_mul_pd(a3, u));
            s1b = _mm_sub_pd(_mm_mul_pd(twoD, bp), s1b);
            s2b = _mm_sub_pd(_mm_mul_pd(twoD, lp), s2b);
            kbp = _mm_mul_pd(k, bp);
            hp = _mm_sub_pd(_mm_sub_pd(y1, kbp), lp);
            const __m128d y2 =
                _mm_or_pd(_mm_or_pd(_mm_and_pd(isLp, lp), _mm_and_pd(isBp, kbp)), _mm_and_pd(isHp, hp));
            const __m128d y1orIn = _mm_or_pd(_mm_and_pd(oneOrMore, y1), _mm_andnot_pd(oneOrMore, in));
            const __m128d y = _mm_or_pd(_mm_and_pd(two, y2), _mm_andnot_pd(two, y1orIn));
            sum = _mm_add_pd(sum, _mm_mul_pd(y, y));
        }
        if (block < blocks) {
            const auto c = static_cast<double>(end - begin);
            alignas(16) double sums[2];
            _mm_store_pd(sums, sum);
            out0[block] = static_cast<float>(sums[0] / c);
            if (out1 != nullptr)
                out1[block] = static_cast<float>(sums[1] / c);
        }
    }
}

// The frame mean squares of measureAfterWalk, a sample at a time: K-weighted over
// the first `weighted` samples, plain over all of them, in the same order of sums.
class FrameSums {
public:
    FrameSums(const std::vector<float>& mono, double sampleRate, std::int32_t hop, std::size_t weighted,
              std::vector<double>& weightedMs, std::vector<double>& plainMs)
        : x_(mono.data()), n_(mono.size()), frame_(static_cast<std::size_t>(std::max(1, hop))),
          weighted_(std::min({weighted, mono.size(), weightedMs.size() * frame_})), weighting_(sampleRate),
          weightedMs_(weightedMs.data()), plainMs_(plainMs.data())
    {
    }

    void operator()(std::size_t t) noexcept { step(t, t < weighted_ ? weighting_.process(x_[t]) : 0.0f); }

    // operator() with the K-weighting's shelf run elsewhere: shelved is its output
    // for sample t, read only for t below weighted().
    void afterShelf(std::size_t t, float shelved) noexcept
    {
        step(t, t < weighted_ ? weighting_.highPass(shelved) : 0.0f);
    }

    std::size_t weighted() const noexcept { return weighted_; }

private:
    void step(std::size_t t, float kWeighted) noexcept
    {
        if (t < weighted_) {
            const double z = kWeighted;
            kSum_ += z * z;
            ++kCount_;
            if (kCount_ == frame_ || t + 1 == weighted_) {
                weightedMs_[t / frame_] = kSum_ / static_cast<double>(kCount_);
                kSum_ = 0.0;
                kCount_ = 0;
            }
        }
        plainSum_ += static_cast<double>(x_[t]) * x_[t];
        ++plainCount_;
        if (plainCount_ == frame_ || t + 1 == n_) {
            plainMs_[t / frame_] = plainSum_ / static_cast<double>(plainCount_);
            plainSum_ = 0.0;
            plainCount_ = 0;
        }
    }

    const float* x_;
    std::size_t n_, frame_, weighted_;
    KWeighting weighting_;
    double* weightedMs_;
    double* plainMs_;
    double kSum_ = 0.0, plainSum_ = 0.0;
    std::size_t kCount_ = 0, plainCount_ = 0;
};

void bandLevelsWalk(const std::vector<float>& mono, double sampleRate, const ControlGrid& grid,
                    const BandLevelRequest* bands, std::size_t count);

// The walks below as pipelines over segments of the signal, for a pool with threads:
// a band's first sections, its second sections with the block sums, the K-weighting's
// shelf, its high-pass with the frame sums, each a step of its own (runStages). Every
// step runs its recursion over the samples in order with the operations of the
// one-walk forms above, so each value is theirs to the bit.
constexpr std::size_t kSegment = std::size_t{1} << 15;

// One state-variable section in each lane of an SSE2 register with the output each
// lane's band takes, as bandPair forms them.
struct SectionLanes {
    __m128d k, a1, a2, a3, isLp, isBp, isHp;
    __m128d s1 = _mm_setzero_pd(), s2 = _mm_setzero_pd();

    __m128d tick(__m128d in) noexcept
    {
        const __m128d two = _mm_set1_pd(2.0);
        const __m128d u = _mm_sub_pd(in, s2);
        const __m128d bp = _mm_add_pd(_mm_mul_pd(a1, s1), _mm_mul_pd(a2, u));
        const __m128d lp = _mm_add_pd(_mm_add_pd(s2, _mm_mul_pd(a2, s1)), _mm_mul_pd(a3, u));
        s1 = _mm_sub_pd(_mm_mul_pd(two, bp), s1);
        s2 = _mm_sub_pd(_mm_mul_pd(two, lp), s2);
        const __m128d kbp = _mm_mul_pd(k, bp);
        const __m128d hp = _mm_sub_pd(_mm_sub_pd(in, kbp), lp);
        return _mm_or_pd(_mm_or_pd(_mm_and_pd(isLp, lp), _mm_and_pd(isBp, kbp)), _mm_and_pd(isHp, hp));
    }
};

__m128d laneMask(bool first, bool second) noexcept
{
    return _mm_castsi128_pd(_mm_set_epi64x(second ? -1 : 0, first ? -1 : 0));
}

SectionLanes sectionLanes(double sampleRate, const BandLevelRequest& first, const BandLevelRequest& second)
{
    const StateVariableSection a(sampleRate, first.frequencyHz, first.q);
    const StateVariableSection b(sampleRate, second.frequencyHz, second.q);
    SectionLanes lanes;
    lanes.k = _mm_set_pd(b.k, a.k);
    lanes.a1 = _mm_set_pd(b.a1, a.a1);
    lanes.a2 = _mm_set_pd(b.a2, a.a2);
    lanes.a3 = _mm_set_pd(b.a3, a.a3);
    lanes.isLp = laneMask(first.type == 0, second.type == 0);
    lanes.isBp = laneMask(first.type == 1, second.type == 1);
    lanes.isHp = laneMask(first.type != 0 && first.type != 1, second.type != 0 && second.type != 1);
    return lanes;
}

// The K-weighting's shelf over [begin, end) of x into out, up to `weighted` samples.
void shelfStep(KWeighting& shelf, const float* x, std::size_t begin, std::size_t end, std::size_t weighted,
               float* out) noexcept
{
    KWeighting local = shelf;
    for (std::size_t i = begin; i < std::min(end, weighted); ++i)
        out[i - begin] = local.shelf(x[i]);
    shelf = local;
}

// bandPair of two bands, with the frame sums of bandPairAndFrames when sums is given:
// the first sections, the second sections with the output each band takes, the
// block sums with the K-weighting's shelf, the frame sums.
void pairInStages(const std::vector<float>& mono, double sampleRate, const ControlGrid& grid,
                  const BandLevelRequest* bands, std::vector<float>* const* outs, FrameSums* sums, WorkPool* pool,
                  const std::function<bool()>& stop)
{
    const std::size_t n = mono.size();
    const float* x = mono.data();
    SectionLanes first = sectionLanes(sampleRate, bands[0], bands[1]);
    SectionLanes second = first;
    const auto passes = [](const BandLevelRequest& b) { return b.type == 3 ? 0 : (b.sections > 1 ? 2 : 1); };
    const __m128d oneOrMore = laneMask(passes(bands[0]) >= 1, passes(bands[1]) >= 1);
    const __m128d two = laneMask(passes(bands[0]) == 2, passes(bands[1]) == 2);
    const std::size_t step = static_cast<std::size_t>(std::max(1, grid.step));
    const std::size_t blocks = outs[0]->size();
    float* out0 = outs[0]->data();
    float* out1 = outs[1]->data();
    // Two slots a step: what a step leaves for segment s is read in the next round.
    std::vector<double> firstOut[2], bandOut[2];
    std::vector<float> shelved[2];
    for (int slot = 0; slot < 2; ++slot) {
        firstOut[slot].resize(2 * kSegment);
        bandOut[slot].resize(2 * kSegment);
        if (sums != nullptr)
            shelved[slot].resize(kSegment);
    }
    KWeighting shelf(sampleRate);
    // Read here once: the last step writes *sums while the shelf step runs.
    const std::size_t weighted = sums != nullptr ? sums->weighted() : 0;
    __m128d sum = _mm_setzero_pd();
    std::size_t inBlock = 0, block = 0;
    runStages(pool, sums != nullptr ? 4 : 3, (n + kSegment - 1) / kSegment, [&](std::size_t stage, std::size_t segment) {
        const std::size_t begin = segment * kSegment, end = std::min(n, begin + kSegment);
        double* y1 = firstOut[segment % 2].data();
        double* y = bandOut[segment % 2].data();
        float* k = shelved[segment % 2].data();
        switch (stage) {
        case 0: {
            // The states are worked on in locals, which the stores below cannot reach,
            // so that the recursions stay in registers.
            SectionLanes lanes = first;
            for (std::size_t i = begin; i < end; ++i)
                _mm_storeu_pd(y1 + 2 * (i - begin), lanes.tick(_mm_set1_pd(static_cast<double>(x[i]))));
            first = lanes;
            break;
        }
        case 1: {
            SectionLanes lanes = second;
            for (std::size_t i = begin; i < end; ++i) {
                const __m128d in = _mm_set1_pd(static_cast<double>(x[i]));
                const __m128d f = _mm_loadu_pd(y1 + 2 * (i - begin));
                const __m128d y2 = lanes.tick(f);
                const __m128d y1orIn = _mm_or_pd(_mm_and_pd(oneOrMore, f), _mm_andnot_pd(oneOrMore, in));
                _mm_storeu_pd(y + 2 * (i - begin), _mm_or_pd(_mm_and_pd(two, y2), _mm_andnot_pd(two, y1orIn)));
            }
            second = lanes;
            break;
        }
        case 2: {
            __m128d total = sum;
            std::size_t count = inBlock, at = block;
            for (std::size_t i = begin; i < end; ++i) {
                const __m128d v = _mm_loadu_pd(y + 2 * (i - begin));
                total = _mm_add_pd(total, _mm_mul_pd(v, v));
                if (++count == step || i + 1 == n) {
                    if (at < blocks) {
                        const auto c = static_cast<double>(count);
                        alignas(16) double both[2];
                        _mm_store_pd(both, total);
                        out0[at] = static_cast<float>(both[0] / c);
                        out1[at] = static_cast<float>(both[1] / c);
                    }
                    ++at;
                    total = _mm_setzero_pd();
                    count = 0;
                }
            }
            sum = total;
            inBlock = count;
            block = at;
            if (sums != nullptr)
                shelfStep(shelf, x, begin, end, weighted, k);
            break;
        }
        default: {
            FrameSums local = *sums;
            for (std::size_t i = begin; i < end; ++i)
                local.afterShelf(i, i < local.weighted() ? k[i - begin] : 0.0f);
            *sums = local;
            break;
        }
        }
    }, stop);
}

} // namespace

void bandPairAndFrames(const std::vector<float>& mono, double sampleRate, const ControlGrid& grid,
                       const BandLevelRequest* bands, std::int32_t hop, std::size_t weighted,
                       std::vector<double>& weightedMs, std::vector<double>& plainMs, WorkPool* pool,
                       const std::function<bool()>& stop)
{
    const std::size_t frame = static_cast<std::size_t>(std::max(1, hop));
    plainMs.assign((mono.size() + frame - 1) / frame, 0.0);
    FrameSums sums(mono, sampleRate, hop, weighted, weightedMs, plainMs);
    if (grid.blocks == 0 || bands[0].type == 3 || bands[1].type == 3) {
        for (std::size_t t = 0; t < mono.size(); ++t)
            sums(t);
        bandLevelsDb(mono, sampleRate, grid, bands, 2);
        return;
    }
    std::vector<float>* outs[2] = {bands[0].out, bands[1].out};
    for (std::vector<float>* out : outs)
        out->assign(static_cast<std::size_t>(grid.blocks), 0.0f);
    const bool twoSections = bands[0].sections > 1 || bands[1].sections > 1;
    if (pool != nullptr && pool->threads() > 1) {
        pairInStages(mono, sampleRate, grid, bands, outs, &sums, pool, stop);
    } else if (twoSections) {
        bandPair<true>(mono, sampleRate, grid, bands, 2, outs, sums);
    } else {
        bandPair<false>(mono, sampleRate, grid, bands, 2, outs, sums);
    }
    finishBandLevelsPair(grid, bands[0], bands[1]);
}

void bandLevelsDb(const std::vector<float>& mono, double sampleRate, const ControlGrid& grid,
                  const BandLevelRequest* bands, std::size_t count, WorkPool* pool,
                  const std::function<bool()>& stop)
{
    std::vector<float>* outs[2] = {};
    for (std::size_t b = 0; b < count; ++b)
        bands[b].out->assign(static_cast<std::size_t>(grid.blocks), 0.0f);
    if (count == 0 || grid.blocks == 0)
        return;
    if (pool != nullptr && pool->threads() > 1) {
        // Two bands at a time through the pipeline; a band left alone goes with a copy
        // of itself whose levels are dropped (each lane's values are its own).
        std::vector<float> dropped;
        for (std::size_t b = 0; b < count; b += 2) {
            BandLevelRequest pair[2] = {bands[b], b + 1 < count ? bands[b + 1] : bands[b]};
            if (b + 1 >= count) {
                dropped.assign(static_cast<std::size_t>(grid.blocks), 0.0f);
                pair[1].out = &dropped;
            }
            outs[0] = pair[0].out;
            outs[1] = pair[1].out;
            pairInStages(mono, sampleRate, grid, pair, outs, nullptr, pool, stop);
        }
    } else {
        bandLevelsWalk(mono, sampleRate, grid, bands, count);
    }
    if (count == 2) {
        finishBandLevelsPair(grid, bands[0], bands[1]);
        return;
    }
    for (std::size_t b = 0; b < count; ++b)
        finishBandLevels(grid, bands[b].smoothMs, *bands[b].out);
}

namespace {

// The block mean squares of bandLevelsDb's bands, on the caller's thread.
void bandLevelsWalk(const std::vector<float>& mono, double sampleRate, const ControlGrid& grid,
                    const BandLevelRequest* bands, std::size_t count)
{
    std::vector<float>* outs[2] = {};
    // Filtered bands go in pairs; a band left alone, or one without a filter, runs
    // on its own (a lone band gains nothing from the second lane).
    std::size_t pending = count;
    for (std::size_t b = 0; b < count; ++b)
        if (bands[b].type == 3) {
            bandLevelAlone(mono, sampleRate, grid, bands[b]);
            --pending;
        }
    const BandLevelRequest* waiting = nullptr;
    for (std::size_t b = 0; b < count; ++b) {
        if (bands[b].type == 3)
            continue;
        if (waiting == nullptr) {
            if (pending == 1) {
                bandLevelAlone(mono, sampleRate, grid, bands[b]);
                --pending;
            } else {
                waiting = &bands[b];
            }
            continue;
        }
        const BandLevelRequest pair[2] = {*waiting, bands[b]};
        outs[0] = pair[0].out;
        outs[1] = pair[1].out;
        const auto nothing = [](std::size_t) {};
        if (pair[0].sections > 1 || pair[1].sections > 1)
            bandPair<true>(mono, sampleRate, grid, pair, 2, outs, nothing);
        else
            bandPair<false>(mono, sampleRate, grid, pair, 2, outs, nothing);
        waiting = nullptr;
        pending -= 2;
    }
}

} // namespace

void measureAfterWalk(const std::vector<float>& mono, double sampleRate, const ControlGrid& grid,
                      const BandLevelRequest& filtered, const BandLevelRequest& unfiltered, std::int32_t hop,
                      std::size_t weighted, std::vector<double>& weightedMs, std::vector<double>& plainMs,
                      WorkPool* pool, const std::function<bool()>& stop)
{
    const std::size_t n = mono.size();
    const std::size_t frame = static_cast<std::size_t>(std::max(1, hop));
    weighted = std::min({weighted, n, weightedMs.size() * frame});
    plainMs.assign((n + frame - 1) / frame, 0.0);
    filtered.out->assign(static_cast<std::size_t>(grid.blocks), 0.0f);
    unfiltered.out->assign(static_cast<std::size_t>(grid.blocks), 0.0f);
    const bool bands = grid.blocks > 0 && filtered.type != 3 && filtered.sections > 1 && unfiltered.type == 3;

    // One walk of the bands and of the frame sums, or of either alone: they share no
    // value, so on two threads each keeps its own order of sums.
    const auto walk = [&]<bool withBands, bool withFrames>() {
        // The filtered band's two sections in two lanes, the second a sample behind, as
        // in bandTwoSections.
        const StateVariableSection section(sampleRate, filtered.frequencyHz, filtered.q);
        const __m128d k = _mm_set1_pd(section.k), a1 = _mm_set1_pd(section.a1), a2 = _mm_set1_pd(section.a2),
                      a3 = _mm_set1_pd(section.a3), two = _mm_set1_pd(2.0);
        const int type = filtered.type;
        __m128d s1 = _mm_setzero_pd(), s2 = _mm_setzero_pd(), y = _mm_setzero_pd();
        FrameSums frameSums(mono, sampleRate, hop, weighted, weightedMs, plainMs);
        const std::size_t step = static_cast<std::size_t>(std::max(1, grid.step));
        float* high = filtered.out->data();
        float* broad = unfiltered.out->data();
        const std::size_t blocks = filtered.out->size();
        const float* x = mono.data();
        double highSum = 0.0, broadSum = 0.0;
        std::size_t highCount = 0, highBlock = 0, broadCount = 0, broadBlock = 0;
        for (std::size_t t = 0; t <= n; ++t) {
            if constexpr (withBands) {
                const __m128d in = _mm_unpacklo_pd(_mm_set_sd(t < n ? static_cast<double>(x[t]) : 0.0), y);
                const __m128d u = _mm_sub_pd(in, s2);
                const __m128d bp = _mm_add_pd(_mm_mul_pd(a1, s1), _mm_mul_pd(a2, u));
                const __m128d lp = _mm_add_pd(_mm_add_pd(s2, _mm_mul_pd(a2, s1)), _mm_mul_pd(a3, u));
                s1 = _mm_sub_pd(_mm_mul_pd(two, bp), s1);
                s2 = _mm_sub_pd(_mm_mul_pd(two, lp), s2);
                if (type == 0)
                    y = lp;
                else if (type == 1)
                    y = _mm_mul_pd(k, bp);
                else
                    y = _mm_sub_pd(_mm_sub_pd(in, _mm_mul_pd(k, bp)), lp);
                if (t > 0) {
                    const double v = _mm_cvtsd_f64(_mm_unpackhi_pd(y, y));
                    highSum += v * v;
                    ++highCount;
                    if (highCount == step || t == n) {
                        if (highBlock < blocks)
                            high[highBlock] = static_cast<float>(highSum / static_cast<double>(highCount));
                        ++highBlock;
                        highSum = 0.0;
                        highCount = 0;
                    }
                }
            }
            if (t == n)
                break;
            const double v = x[t];
            if constexpr (withBands) {
                broadSum += v * v;
                ++broadCount;
                if (broadCount == step || t + 1 == n) {
                    if (broadBlock < blocks)
                        broad[broadBlock] = static_cast<float>(broadSum / static_cast<double>(broadCount));
                    ++broadBlock;
                    broadSum = 0.0;
                    broadCount = 0;
                }
            }
            if constexpr (withFrames)
                frameSums(t);
        }
    };
    if (pool != nullptr && pool->threads() > 1 && bands) {
        // The unfiltered band is the second lane's plain sum of squares.
        const BandLevelRequest pair[2] = {filtered, unfiltered};
        std::vector<float>* outs[2] = {filtered.out, unfiltered.out};
        FrameSums frameSums(mono, sampleRate, hop, weighted, weightedMs, plainMs);
        pairInStages(mono, sampleRate, grid, pair, outs, &frameSums, pool, stop);
    } else if (bands) {
        walk.template operator()<true, true>();
    } else {
        walk.template operator()<false, true>();
    }
    if (bands) {
        finishBandLevelsPair(grid, filtered, unfiltered);
    } else {
        const BandLevelRequest both[] = {filtered, unfiltered};
        bandLevelsDb(mono, sampleRate, grid, both, 2);
    }
}

void bandLevelDb(const std::vector<float>& mono, double sampleRate, const ControlGrid& grid, int type,
                 double frequencyHz, double q, int sections, float smoothMs, std::vector<float>& out,
                 WorkPool* pool, const std::function<bool()>& stop)
{
    const BandLevelRequest band{type, frequencyHz, q, sections, smoothMs, &out};
    bandLevelsDb(mono, sampleRate, grid, &band, 1, pool, stop);
}

void riseAndRelease(std::vector<float>& curve, float riseMs, float releaseMs, double controlRate)
{
    const double r = std::exp(-1.0 / (std::max(releaseMs, 0.01f) * 0.001 * controlRate));
    const double a = std::exp(-1.0 / (std::max(riseMs, 0.01f) * 0.001 * controlRate));
    double y = 0.0;
    for (float& v : curve) {
        y = std::max(y * r, static_cast<double>(v));
        v = static_cast<float>(y);
    }
    y = 0.0;
    for (auto it = curve.rbegin(); it != curve.rend(); ++it) {
        y = std::max(y * a, static_cast<double>(*it));
        *it = static_cast<float>(y);
    }
}

void applyGainCurve(const std::vector<float>& curveDb, const ControlGrid& grid, bool skipUnity,
                    std::vector<float>& plane)
{
    float* x = plane.data();
    forEachGainSegment(blockCount(curveDb, grid), [&](std::size_t j) { return blockGain(curveDb[j]); }, grid.step,
                       samplesToTouch(grid, plane), [&](std::int64_t begin, std::int64_t end, float g0, float slope) {
                           if (skipUnity && g0 == 1.0f && slope == 0.0f)
                               return;
                           for (std::int64_t i = begin; i < end; ++i)
                               x[i] *= g0 + static_cast<float>(i - begin) * slope;
                       });
}

void runDynamicFilterSection(std::vector<float>& plane, const std::vector<float>& curveDb, const ControlGrid& grid,
                             double sampleRate, int type, double frequencyHz, double q)
{
    std::vector<float>* const planes[1] = {&plane};
    runDynamicSections<1>(planes, blockCount(curveDb, grid), [&](std::size_t j) { return blockGain(curveDb[j]); },
                          grid, sampleRate, type, frequencyHz, q, 1);
}

void applyDynamicFilter(AudioBuffer& buf, const std::vector<float>& curveDb, const ControlGrid& grid, int type,
                        double frequencyHz, double q, int sections, const std::function<bool()>& stop)
{
    const int count = std::max(1, sections);
    const auto gain = [&](std::size_t j) { return blockGain(perSectionDb(curveDb[j], count)); };
    const int channels = std::clamp(buf.channels, 0, static_cast<int>(buf.planes.size()));
    const std::int64_t nb = blockCount(curveDb, grid);
    // Two planes of the same length run side by side.
    if (channels == 2 && buf.planes[0].size() == buf.planes[1].size()) {
        std::vector<float>* const planes[2] = {&buf.planes[0], &buf.planes[1]};
        for (int done = 0; done < count; done += 4)
            runDynamicSections<2>(planes, nb, gain, grid, buf.sampleRate, type, frequencyHz, q,
                                  std::min(4, count - done), &stop);
        return;
    }
    for (int c = 0; c < channels; ++c) {
        std::vector<float>* const planes[1] = {&buf.planes[static_cast<std::size_t>(c)]};
        for (int done = 0; done < count; done += 4)
            runDynamicSections<1>(planes, nb, gain, grid, buf.sampleRate, type, frequencyHz, q,
                                  std::min(4, count - done), &stop);
    }
}

void fillOutsidePhrases(const std::vector<float>& curve, const FrameMap& map, float fallback,
                        std::vector<float>& out)
{
    out = curve;
    std::vector<std::uint8_t> keep(out.size(), 0);
    const std::size_t n = std::min(out.size(), map.phrase.size());
    for (std::size_t i = 0; i < n; ++i)
        keep[i] = map.phrase[i] >= 0 ? 1 : 0;
    fillFromNearest(out, keep, fallback);
}

void fillFromNearest(std::vector<float>& values, const std::vector<std::uint8_t>& keep, float fallback)
{
    const std::size_t n = values.size();
    auto kept = [&](std::size_t i) { return i < keep.size() && keep[i] != 0; };
    // Index of the nearest kept entry after each position, n when there is none.
    std::vector<std::size_t> next(n, n);
    for (std::size_t i = n; i-- > 0;)
        next[i] = kept(i) ? i : (i + 1 < n ? next[i + 1] : n);
    std::size_t previous = n;
    for (std::size_t i = 0; i < n; ++i) {
        if (kept(i)) {
            previous = i;
            continue;
        }
        const std::size_t after = next[i];
        if (previous == n && after == n)
            values[i] = fallback;
        else if (previous == n || (after != n && after - i < i - previous))
            values[i] = values[after];
        else
            values[i] = values[previous];
    }
}

} // namespace sk::prep
