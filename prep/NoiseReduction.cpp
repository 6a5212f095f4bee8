#include "prep/NoiseReduction.h"

#include "dsp/RealFft.h"
#include "dsp/CpuFeatures.h"
#include "dsp/PageMapping.h"
#include "dsp/SampleSpares.h"
#include "dsp/VectorLanes.h"
#include "prep/BufferMeasures.h"
#include "dsp/WorkPool.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <memory>
#include <mutex>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace sk::prep {

namespace {

constexpr std::int64_t kBlockFrames = 512;
constexpr std::int64_t kContextFrames = 24; // recursion run-in on each side of a block

// One step of the decision-directed recursion; prev carries G^2 gamma from the
// previous frame in the direction of travel.
inline float wienerGain(float gamma, float& prev, bool first, float alpha) noexcept
{
    const float evidence = std::max(gamma - 1.0f, 0.0f);
    const float xi = first ? evidence : (1.0f - alpha) * evidence + alpha * prev;
    const float g = xi / (xi + 1.0f);
    prev = g * g * gamma;
    return g;
}


// The larger of a and b as the SSE max picks it: a when a > b, else b (b when
// either is NaN), lane by lane.
template <class V>
[[gnu::always_inline]] inline void maxOf(V& out, const V& a, const V& b) noexcept
{
    out = a > b ? a : b;
}

// The row operations of one frame, on vectors of lanes V: each lane goes through the
// scalar form's operations in its order, so every path gives the same bits.
template <class V>
struct Rows {
    static constexpr std::size_t kLanes = static_cast<std::size_t>(lanes::count<V>);

    // wienerGain over one row of bins (max(0, x) as std::max(x, 0) picks, for a NaN
    // too). The backward run keeps the larger of the forward gain and its own.
    template <bool Backward>
    [[gnu::always_inline]] static void wiener(const float* gamma, float* prev, float* gain, std::size_t bins,
                                              bool first, float alpha) noexcept
    {
        const V one = V{} + 1.0f, zero = V{};
        const V keep = V{} + (1.0f - alpha), carry = V{} + alpha;
        std::size_t k = 0;
        for (; k + kLanes <= bins; k += kLanes) {
            V gm, p;
            lanes::load(gm, gamma + k);
            V evidence;
            maxOf(evidence, zero, V(gm - one));
            V xi = evidence;
            if (!first) {
                lanes::load(p, prev + k);
                xi = keep * evidence + carry * p;
            }
            const V g = xi / (xi + one);
            lanes::store(prev + k, V(g * g * gm));
            if constexpr (Backward) {
                V old;
                lanes::load(old, gain + k);
                V larger;
                maxOf(larger, g, old);
                lanes::store(gain + k, larger);
            } else {
                lanes::store(gain + k, g);
            }
        }
        for (; k < bins; ++k) {
            const float g = wienerGain(gamma[k], prev[k], first, alpha);
            gain[k] = Backward ? std::max(gain[k], g) : g;
        }
    }

    // out[k] = a[k] * b[k].
    [[gnu::always_inline]] static void multiply(const float* a, const float* b, float* out, std::size_t count) noexcept
    {
        std::size_t k = 0;
        for (; k + kLanes <= count; k += kLanes) {
            V x, y;
            lanes::load(x, a + k);
            lanes::load(y, b + k);
            lanes::store(out + k, V(x * y));
        }
        for (; k < count; ++k)
            out[k] = a[k] * b[k];
    }

    // The gains smoothed over neighbouring bins (edges repeat), held above the floor.
    [[gnu::always_inline]] static void smooth(const float* g, const float* floorGain, float* out, std::size_t bins) noexcept
    {
        const auto one = [&](std::size_t k) {
            const float below = g[k > 0 ? k - 1 : k], above = g[k + 1 < bins ? k + 1 : k];
            out[k] = std::max(floorGain[k], 0.25f * below + 0.5f * g[k] + 0.25f * above);
        };
        if (bins < kLanes + 2) {
            for (std::size_t k = 0; k < bins; ++k)
                one(k);
            return;
        }
        one(0);
        const V quarter = V{} + 0.25f, half = V{} + 0.5f;
        std::size_t k = 1;
        for (; k + kLanes + 1 <= bins; k += kLanes) {
            V below, at, above, floor;
            lanes::load(below, g + k - 1);
            lanes::load(at, g + k);
            lanes::load(above, g + k + 1);
            lanes::load(floor, floorGain + k);
            const V v = quarter * below + half * at + quarter * above;
            // std::max(floor, v) keeps the floor unless floor < v.
            V held;
            maxOf(held, v, floor);
            lanes::store(out + k, held);
        }
        for (; k < bins; ++k)
            one(k);
    }

    // The posterior SNR row: the channel powers summed (each / channels) onto g, which
    // holds 0, then divided by the noise power.
    [[gnu::always_inline]] static void addPower(const float* r, const float* q, float* g, std::size_t bins,
                                                float channels) noexcept
    {
        const V c = V{} + channels;
        std::size_t k = 0;
        for (; k + kLanes <= bins; k += kLanes) {
            V re, im, at;
            lanes::load(re, r + k);
            lanes::load(im, q + k);
            lanes::load(at, g + k);
            lanes::store(g + k, V(at + (re * re + im * im) / c));
        }
        for (; k < bins; ++k)
            g[k] += (r[k] * r[k] + q[k] * q[k]) / channels;
    }

    [[gnu::always_inline]] static void divide(float* g, const float* by, std::size_t bins) noexcept
    {
        std::size_t k = 0;
        for (; k + kLanes <= bins; k += kLanes) {
            V a, b;
            lanes::load(a, g + k);
            lanes::load(b, by + k);
            lanes::store(g + k, V(a / b));
        }
        for (; k < bins; ++k)
            g[k] /= by[k];
    }

    // acc[i] += frame[i] * 0.5 * window[i] (in that order) for i in [0, count).
    [[gnu::always_inline]] static void overlapAdd(float* acc, const float* frame, const float* window,
                                                  std::size_t count) noexcept
    {
        const V half = V{} + 0.5f;
        std::size_t i = 0;
        for (; i + kLanes <= count; i += kLanes) {
            V a, f, w;
            lanes::load(a, acc + i);
            lanes::load(f, frame + i);
            lanes::load(w, window + i);
            lanes::store(acc + i, V(a + f * half * w));
        }
        for (; i < count; ++i)
            acc[i] += frame[i] * 0.5f * window[i];
    }
};

// The row operations on one vector path, chosen once for a run.
struct RowKernels {
    void (*wienerForward)(const float*, float*, float*, std::size_t, bool, float) noexcept;
    void (*wienerBackward)(const float*, float*, float*, std::size_t, bool, float) noexcept;
    void (*multiply)(const float*, const float*, float*, std::size_t) noexcept;
    void (*smooth)(const float*, const float*, float*, std::size_t) noexcept;
    void (*addPower)(const float*, const float*, float*, std::size_t, float) noexcept;
    void (*divide)(float*, const float*, std::size_t) noexcept;
    void (*overlapAdd)(float*, const float*, const float*, std::size_t) noexcept;
};

// Each path's kernels, built for its instruction set.
#define SK_ROW_KERNELS(Name, Target, V)                                                                               \
    Target void Name##WienerForward(const float* gamma, float* prev, float* gain, std::size_t bins, bool first,      \
                                    float alpha) noexcept                                                             \
    {                                                                                                                 \
        Rows<V>::wiener<false>(gamma, prev, gain, bins, first, alpha);                                                \
    }                                                                                                                 \
    Target void Name##WienerBackward(const float* gamma, float* prev, float* gain, std::size_t bins, bool first,     \
                                     float alpha) noexcept                                                            \
    {                                                                                                                 \
        Rows<V>::wiener<true>(gamma, prev, gain, bins, first, alpha);                                                 \
    }                                                                                                                 \
    Target void Name##Multiply(const float* a, const float* b, float* out, std::size_t count) noexcept                \
    {                                                                                                                 \
        Rows<V>::multiply(a, b, out, count);                                                                          \
    }                                                                                                                 \
    Target void Name##Smooth(const float* g, const float* floorGain, float* out, std::size_t bins) noexcept          \
    {                                                                                                                 \
        Rows<V>::smooth(g, floorGain, out, bins);                                                                     \
    }                                                                                                                 \
    Target void Name##AddPower(const float* r, const float* q, float* g, std::size_t bins, float channels) noexcept  \
    {                                                                                                                 \
        Rows<V>::addPower(r, q, g, bins, channels);                                                                   \
    }                                                                                                                 \
    Target void Name##Divide(float* g, const float* by, std::size_t bins) noexcept                                    \
    {                                                                                                                 \
        Rows<V>::divide(g, by, bins);                                                                                 \
    }                                                                                                                 \
    Target void Name##OverlapAdd(float* acc, const float* frame, const float* window, std::size_t count) noexcept    \
    {                                                                                                                 \
        Rows<V>::overlapAdd(acc, frame, window, count);                                                               \
    }                                                                                                                 \
    constexpr RowKernels k##Name##Rows{Name##WienerForward, Name##WienerBackward, Name##Multiply, Name##Smooth,      \
                                       Name##AddPower,      Name##Divide,         Name##OverlapAdd};

SK_ROW_KERNELS(baseline, , lanes::Floats4)
SK_ROW_KERNELS(avx, [[gnu::target("avx")]], lanes::Floats8)
SK_ROW_KERNELS(avx512, [[gnu::target("avx512f")]], lanes::Floats16)
#undef SK_ROW_KERNELS

const RowKernels& rowKernels() noexcept
{
    switch (vectorPath()) {
    case VectorPath::Avx512:
        return kavx512Rows;
    case VectorPath::Avx:
        return kavxRows;
    case VectorPath::Baseline:
        break;
    }
    return kbaselineRows;
}

// Storage for n floats whose pages are mapped in one call, not one fault at a time as
// a walk reaches them. Left uncleared: every row of a block's planes is written before
// it is read.
std::unique_ptr<float[]> mappedPlane(std::size_t n)
{
    std::unique_ptr<float[]> p(new float[n]);
    mapPages(p.get(), p.get() + n);
    return p;
}

// What one thread works a block with: each channel's spectra, the posterior SNR and
// the gains of a block's rows of bins, and the rows of one frame.
struct Scratch {
    RealFft fft;
    std::vector<std::unique_ptr<float[]>> spectra; // re, then im, of each channel
    std::unique_ptr<float[]> gamma, gain;
    std::vector<float> prev, smoothed, frame, binsRe, binsIm;
    // The frames [analysedFrom, analysedTo) whose spectra and SNR the rows hold, row 0
    // being analysedFrom's; a block that follows on the same scratch takes over the
    // run-in frames the two share instead of transforming them again.
    std::int64_t analysedFrom = 0, analysedTo = 0;
    Scratch(std::int64_t size, int planes, std::size_t rows, std::size_t bins)
        : fft(static_cast<int>(size)), gamma(mappedPlane(rows * bins)), gain(mappedPlane(rows * bins)), prev(bins),
          smoothed(bins), frame(static_cast<std::size_t>(size)), binsRe(bins), binsIm(bins)
    {
        for (int c = 0; c < 2 * planes; ++c)
            spectra.push_back(mappedPlane(rows * bins));
    }
    float* re(int c) const noexcept { return spectra[2 * static_cast<std::size_t>(c)].get(); }
    float* im(int c) const noexcept { return spectra[2 * static_cast<std::size_t>(c) + 1].get(); }
};

// A block's first three frames reach back over the samples the previous block's
// last frames cover, whose sums those frames begin. When blocks run side by side,
// a block leaves those parts in `held` (per plane, in frame order) instead, and
// they are added after the previous block wrote its own, in the order the frames
// would have added them.
struct Held {
    std::int64_t from = 0;
    std::vector<float> terms;
};

// What every block of one run reads, and the output accumulators it writes. Frame t
// covers positions t H .. t H + N - 1 of the take placed at offset N in silence; the
// silence is never stored: reads outside the take give 0 and writes outside it are
// dropped, which leaves the result as it would be with zero-padded copies.
struct Reduction {
    const AudioBuffer& take;
    int channels;
    std::int64_t length;               // samples of the take
    std::int64_t n;                    // frame size N
    std::size_t bins;
    std::int64_t hop;                  // H = N / 4
    std::int64_t frames;
    float alpha;                       // weight of the recursion's carried estimate
    std::vector<float> floorGain, noisePower, window;
    const RowKernels& rows;
    std::vector<std::vector<float>>& out;
};

// Floor gains: the depth everywhere, deeper where a steady tone stands out.
std::vector<float> floorGains(const NoiseSpectrum& noise, double sampleRate, std::size_t bins, float depthDb,
                              float toneAmount)
{
    std::vector<float> floorGain(bins, static_cast<float>(std::pow(10.0, -0.05 * depthDb)));
    if (toneAmount > 0.0f) {
        std::vector<float> toneCut;
        noise.findSteadyTones(sampleRate, toneCut, nullptr);
        const double share = std::min(1.0f, toneAmount);
        for (std::size_t k = 0; k < bins && k < toneCut.size(); ++k)
            if (toneCut[k] > 0.0f)
                floorGain[k] = static_cast<float>(std::pow(10.0, -0.05 * depthDb - 0.05 * share * toneCut[k]));
    }
    return floorGain;
}

std::vector<float> noisePowers(const NoiseSpectrum& noise, std::size_t bins)
{
    std::vector<float> noisePower(bins);
    for (std::size_t k = 0; k < bins; ++k)
        noisePower[k] = static_cast<float>(std::max(noise.power[k], 1e-20));
    return noisePower;
}

std::vector<float> sqrtHannWindow(std::int64_t n)
{
    std::vector<float> window(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i)
        window[static_cast<std::size_t>(i)] =
            static_cast<float>(std::sqrt(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / n)));
    return window;
}

// Analysis of frames [from, to) into the rows of frames from base on: spectra per
// channel, channel-mean power, posterior SNR.
void analyseFrames(const Reduction& r, std::int64_t base, std::int64_t from, std::int64_t to, Scratch& w)
{
    const std::int64_t n = r.n;
    const std::size_t bins = r.bins;
    for (std::int64_t t = from; t < to; ++t) {
        const auto row = static_cast<std::size_t>(t - base) * bins;
        float* g = w.gamma.get() + row;
        std::fill(g, g + bins, 0.0f);
        for (int c = 0; c < r.channels; ++c) {
            const std::vector<float>& plane = r.take.planes[static_cast<std::size_t>(c)];
            const auto planeLength = std::min(r.length, static_cast<std::int64_t>(plane.size()));
            const std::int64_t first = t * r.hop - n; // take index of the frame's first sample
            if (first >= 0 && first + n <= planeLength) {
                r.rows.multiply(plane.data() + first, r.window.data(), w.frame.data(), static_cast<std::size_t>(n));
            } else {
                for (std::int64_t i = 0; i < n; ++i) {
                    const std::int64_t at = first + i;
                    const float x = at >= 0 && at < planeLength ? plane[static_cast<std::size_t>(at)] : 0.0f;
                    w.frame[static_cast<std::size_t>(i)] = x * r.window[static_cast<std::size_t>(i)];
                }
            }
            float* re = w.re(c) + row;
            float* im = w.im(c) + row;
            w.fft.forward(w.frame.data(), re, im);
            r.rows.addPower(re, im, g, bins, static_cast<float>(r.channels));
        }
        r.rows.divide(g, r.noisePower.data(), bins);
    }
}

// The recursion over frames [from, to) forwards, then backwards; the larger gain is
// kept.
void wienerGains(const Reduction& r, std::int64_t from, std::int64_t to, Scratch& w)
{
    for (std::int64_t t = from; t < to; ++t) {
        const auto row = static_cast<std::size_t>(t - from) * r.bins;
        r.rows.wienerForward(w.gamma.get() + row, w.prev.data(), w.gain.get() + row, r.bins, t == from, r.alpha);
    }
    for (std::int64_t t = to - 1; t >= from; --t) {
        const auto row = static_cast<std::size_t>(t - from) * r.bins;
        r.rows.wienerBackward(w.gamma.get() + row, w.prev.data(), w.gain.get() + row, r.bins, t == to - 1, r.alpha);
    }
}

// Synthesis of the frames [s, e) a block owns (its analysis began at frame from).
void synthesiseFrames(const Reduction& r, std::int64_t s, std::int64_t e, std::int64_t from, Scratch& w,
                      std::vector<Held>* held)
{
    const std::int64_t n = r.n;
    const std::size_t bins = r.bins;
    const std::vector<float>& window = r.window;
    const std::int64_t shared = held != nullptr && s > 0 ? (s - 1) * r.hop : std::numeric_limits<std::int64_t>::min();
    for (std::int64_t t = s; t < e; ++t) {
        const auto row = static_cast<std::size_t>(t - from) * bins;
        r.rows.smooth(w.gain.get() + row, r.floorGain.data(), w.smoothed.data(), bins);
        const std::int64_t first = t * r.hop - n;
        for (int c = 0; c < r.channels; ++c) {
            const float* re = w.re(c) + row;
            const float* im = w.im(c) + row;
            r.rows.multiply(re, w.smoothed.data(), w.binsRe.data(), bins);
            r.rows.multiply(im, w.smoothed.data(), w.binsIm.data(), bins);
            w.fft.inverse(w.binsRe.data(), w.binsIm.data(), w.frame.data());
            // Square-root Hann twice at a quarter hop sums to 2, hence the 0.5.
            std::int64_t lo = std::max<std::int64_t>(0, -first);
            const std::int64_t hi = std::min(n, r.length - first);
            if (first + lo < shared) {
                const std::int64_t until = std::min(hi, shared - first);
                Held part;
                part.from = first + lo;
                for (std::int64_t i = lo; i < until; ++i)
                    part.terms.push_back(w.frame[static_cast<std::size_t>(i)] * 0.5f *
                                         window[static_cast<std::size_t>(i)]);
                held[c].push_back(std::move(part));
                lo = std::max(lo, until);
            }
            if (hi > lo)
                r.rows.overlapAdd(r.out[static_cast<std::size_t>(c)].data() + (first + lo), w.frame.data() + lo,
                                  window.data() + lo, static_cast<std::size_t>(hi - lo));
        }
    }
}

// The block that owns frames from s on, analysed with its run-in on each side. The
// frames the scratch already holds from the block before are moved down, not
// transformed again: their rows are what the analysis would write. ready() runs before
// the first sum is written.
template <class Ready>
void runBlock(const Reduction& r, std::int64_t s, Scratch& w, std::vector<Held>* held, const Ready& ready)
{
    const std::int64_t e = std::min(s + kBlockFrames, r.frames);
    const std::int64_t from = std::max<std::int64_t>(0, s - kContextFrames);
    const std::int64_t to = std::min(e + kContextFrames, r.frames);
    std::int64_t fresh = from;
    if (w.analysedFrom < from && from < w.analysedTo) {
        fresh = std::min(w.analysedTo, to);
        const auto skip = static_cast<std::size_t>(from - w.analysedFrom) * r.bins;
        const auto count = static_cast<std::size_t>(fresh - from) * r.bins;
        const auto move = [&](float* p) { std::copy(p + skip, p + skip + count, p); };
        for (int c = 0; c < r.channels; ++c) {
            move(w.re(c));
            move(w.im(c));
        }
        move(w.gamma.get());
    }
    w.analysedFrom = w.analysedTo = 0;
    analyseFrames(r, from, fresh, to, w);
    w.analysedFrom = from;
    w.analysedTo = to;
    wienerGains(r, from, to, w);
    ready();
    synthesiseFrames(r, s, e, from, w, held);
}

// Every block in order, or runs of consecutive blocks side by side on the pool's
// threads. The output sums are cleared by clear(); false when the progress record
// asked to stop.
template <class Clear>
bool runBlocks(const Reduction& r, const Progress& progress, const Clear& clear)
{
    const std::size_t span = static_cast<std::size_t>(kBlockFrames + 2 * kContextFrames);
    const std::int64_t frames = r.frames;
    const int channels = r.channels;
    const std::int64_t blocks = (frames + kBlockFrames - 1) / kBlockFrames;
    WorkPool* const pool = progress.pool;
    if (pool == nullptr || pool->threads() < 2 || blocks < 2) {
        Scratch w(r.n, channels, span, r.bins);
        clear();
        for (std::int64_t s = 0; s <= frames - 1; s += kBlockFrames) {
            if (!progress.report(static_cast<float>(static_cast<double>(s) / static_cast<double>(frames))))
                return false;
            runBlock(r, s, w, nullptr, [] {});
        }
        return true;
    }
    // Each thread works a run of consecutive blocks with its own scratch, so that
    // every block but a run's first takes its run-in over from the one before and
    // adds its sums straight after that one's. A thread whose run is done takes the
    // last block left of the longest run, so that a thread held up elsewhere does not
    // hold up the rest; a block that does not follow its thread's previous one holds
    // back the sums it shares with the block before. The first run's thread clears the
    // sums first, while the others analyse their first blocks, and whoever would write
    // a sum before that is done waits for it (or clears them itself when the first run
    // has not been taken yet). The progress only rises, by one block's share for each
    // block begun.
    const auto runs = static_cast<std::size_t>(std::min<std::int64_t>(pool->threads(), blocks));
    std::vector<std::int64_t> front(runs), back(runs);
    for (std::size_t k = 0; k < runs; ++k) {
        front[k] = blocks * static_cast<std::int64_t>(k) / static_cast<std::int64_t>(runs);
        back[k] = blocks * static_cast<std::int64_t>(k + 1) / static_cast<std::int64_t>(runs);
    }
    std::vector<std::vector<Held>> held(static_cast<std::size_t>(blocks * channels));
    std::once_flag cleared;
    const auto ready = [&] { std::call_once(cleared, clear); };
    std::atomic<bool> stopped{false};
    std::mutex taking;
    std::int64_t started = 0;
    pool->run(runs, [&](std::size_t k) {
        if (k == 0)
            ready();
        Scratch w(r.n, channels, span, r.bins);
        for (std::int64_t previous = -1;;) {
            std::int64_t b = 0;
            {
                std::lock_guard<std::mutex> lock(taking);
                if (stopped.load())
                    return;
                std::size_t from = k;
                if (front[k] == back[k])
                    for (std::size_t j = 0; j < runs; ++j)
                        if (back[j] - front[j] > back[from] - front[from])
                            from = j;
                if (front[from] == back[from])
                    return;
                b = from == k ? front[k]++ : --back[from];
                // The blocks begun so far, not the farthest one: the runs start far
                // apart in the take.
                const std::int64_t begun = started++;
                if (!progress.report(static_cast<float>(static_cast<double>(begun * kBlockFrames) /
                                                        static_cast<double>(frames)))) {
                    stopped = true;
                    return;
                }
            }
            std::vector<Held>* parts = b == previous + 1 ? nullptr : &held[static_cast<std::size_t>(b * channels)];
            runBlock(r, b * kBlockFrames, w, parts, ready);
            previous = b;
        }
    });
    if (stopped.load())
        return false;
    for (std::int64_t b = 1; b < blocks; ++b)
        for (int c = 0; c < channels; ++c)
            for (const Held& part : held[static_cast<std::size_t>(b * channels + c)]) {
                float* acc = r.out[static_cast<std::size_t>(c)].data() + part.from;
                for (std::size_t i = 0; i < part.terms.size(); ++i)
                    acc[i] += part.terms[i];
            }
    return true;
}

} // namespace

bool reduceNoise(AudioBuffer& take, const NoiseSpectrum& noise, float depthDb, const Progress& progress,
                 float toneAmount, std::vector<float>* firstPlane)
{
    if (!(depthDb >= 0.5f))
        return true;
    const std::int64_t n = noise.fftSize;
    if (n < 4 || (n & (n - 1)) != 0)
        return true;
    const auto bins = static_cast<std::size_t>(n / 2 + 1);
    if (noise.power.size() != bins)
        return true;
    const int channels = std::clamp(take.channels, 0, static_cast<int>(take.planes.size()));
    const auto length = channels > 0 ? static_cast<std::int64_t>(take.planes[0].size()) : std::int64_t{0};
    if (length < n)
        return true;

    // The take is written only at the end, so that a run asked to stop leaves it as it was.
    std::vector<std::vector<float>> out(static_cast<std::size_t>(channels));
    const std::int64_t hop = n / 4;
    const float a = std::clamp(depthDb / 6.0f - 3.0f, 0.0f, 1.0f);
    const Reduction reduction{take,
                              channels,
                              length,
                              n,
                              bins,
                              hop,
                              (length + 2 * n - 1) / hop + 1,
                              0.98f + 0.005f * a,
                              floorGains(noise, take.sampleRate, bins, depthDb, toneAmount),
                              noisePowers(noise, bins),
                              sqrtHannWindow(n),
                              rowKernels(),
                              out};
    for (int c = 0; c < channels; ++c) {
        if (progress.spares != nullptr)
            progress.spares->lend(out[static_cast<std::size_t>(c)], static_cast<std::size_t>(length));
        reserveSamples(out[static_cast<std::size_t>(c)], static_cast<std::size_t>(length), progress.pool);
    }
    // The storage is there already, so the clearing allocates nothing and may run
    // beside the first analyses.
    const auto clear = [&out, length] {
        for (auto& acc : out)
            acc.assign(static_cast<std::size_t>(length), 0.0f);
    };
    if (!runBlocks(reduction, progress, clear))
        return false;
    // The sums become the planes, the first always (the take's length is its); a
    // plane of another length (which a take does not have) takes what fits.
    for (int c = 0; c < channels; ++c) {
        std::vector<float>& plane = take.planes[static_cast<std::size_t>(c)];
        std::vector<float>& acc = out[static_cast<std::size_t>(c)];
        if (plane.size() == acc.size())
            plane.swap(acc);
        else
            std::copy(acc.begin(), acc.begin() + static_cast<std::ptrdiff_t>(std::min(acc.size(), plane.size())),
                      plane.begin());
    }
    if (firstPlane != nullptr && channels > 0)
        *firstPlane = std::move(out[0]);
    if (progress.spares != nullptr)
        for (auto& replaced : out)
            progress.spares->keep(replaced);
    return true;
}

} // namespace sk::prep
