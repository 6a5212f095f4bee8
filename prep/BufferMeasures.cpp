#include "prep/BufferMeasures.h"

#include "dsp/BiquadSection.h"
#include "dsp/CpuFeatures.h"
#include "dsp/Decibels.h"
#include "dsp/HalfbandTables.h"
#include "dsp/PageMapping.h"
#include "dsp/SectionCascade.h"
#include "dsp/VectorLanes.h"
#include "dsp/WorkPool.h"
#include "prep/KWeighting.h"

#include <algorithm>
#include <mutex>
#include <atomic>
#include <cstdint>
#include <cmath>
#include <functional>

namespace sk::prep {

namespace {

int usedPlanes(const AudioBuffer& buffer) noexcept
{
    return std::clamp(buffer.channels, 0, 2);
}

// out[j] = 2 sum_k taps[k] src[j - k] for j < n, each sum formed from 0 in the order
// k = 0..31, exactly as Upsampler2x forms it. src (the samples widened to double,
// once) has 31 samples of history in front, and is readable for kHalfbandOverrun
// values past its last. Each sum waits on its last add, so four vectors of outputs
// are formed side by side; the last round forms a whole four too and keeps those
// below n, which spares a short stretch the plain loop's one-by-one sums.
constexpr std::size_t kHalfbandVectors = 4;
constexpr std::size_t kHalfbandOverrun = kHalfbandVectors * 8;

template <class D>
[[gnu::always_inline]] inline void halfbandBlockBody(const double* taps, const double* src, std::size_t n,
                                                     float* out, std::size_t outStride) noexcept
{
    constexpr auto lanesOf = static_cast<std::size_t>(lanes::count<D>);
    constexpr std::size_t width = kHalfbandVectors * lanesOf;
    static_assert(width <= kHalfbandOverrun);
    for (std::size_t j = 0; j < n; j += width) {
        D a[kHalfbandVectors] = {};
        for (std::size_t k = 0; k < 32; ++k) {
            const double* p = src + 31 + j - k;
            for (std::size_t v = 0; v < kHalfbandVectors; ++v) {
                D x;
                lanes::load(x, p + v * lanesOf);
                a[v] += taps[k] * x;
            }
        }
        alignas(64) double r[width];
        for (std::size_t v = 0; v < kHalfbandVectors; ++v)
            lanes::store(r + v * lanesOf, a[v]);
        const std::size_t kept = std::min(width, n - j);
        for (std::size_t i = 0; i < kept; ++i)
            out[(j + i) * outStride] = static_cast<float>(2.0 * r[i]);
    }
}

// The largest of e and |x[i]| for i < n, as std::max(e, std::fabs(x[i])) walks them (a
// NaN is passed over): in lanes, whose maxima meet at the end in the same way, which
// gives the same value, a maximum being one of its inputs whatever the order.
template <class F>
[[gnu::always_inline]] inline float largestOfBody(const float* x, std::size_t n, float e) noexcept
{
    constexpr auto lanesOf = static_cast<std::size_t>(lanes::count<F>);
    using Bits = decltype(F{} < F{});
    const Bits magnitude = Bits{} + 0x7fffffff; // every bit but the sign
    F m = {};
    std::size_t i = 0;
    for (; i + lanesOf <= n; i += lanesOf) {
        F v;
        lanes::load(v, x + i);
        v = __builtin_bit_cast(F, __builtin_bit_cast(Bits, v) & magnitude);
        m = m < v ? v : m;
    }
    for (std::size_t l = 0; l < lanesOf; ++l)
        e = std::max(e, m[l]);
    for (; i < n; ++i)
        e = std::max(e, std::fabs(x[i]));
    return e;
}

void halfbandBlock(const double* taps, const double* src, std::size_t n, float* out, std::size_t outStride) noexcept
{
    halfbandBlockBody<lanes::Doubles4>(taps, src, n, out, outStride);
}

[[gnu::target("avx")]] void halfbandBlockAvx(const double* taps, const double* src, std::size_t n, float* out,
                                             std::size_t outStride) noexcept
{
    halfbandBlockBody<lanes::Doubles4>(taps, src, n, out, outStride);
}

[[gnu::target("avx512f")]] void halfbandBlockAvx512(const double* taps, const double* src, std::size_t n, float* out,
                                                    std::size_t outStride) noexcept
{
    halfbandBlockBody<lanes::Doubles8>(taps, src, n, out, outStride);
}

float largestOf(const float* x, std::size_t n, float e) noexcept { return largestOfBody<lanes::Floats4>(x, n, e); }

[[gnu::target("avx")]] float largestOfAvx(const float* x, std::size_t n, float e) noexcept
{
    return largestOfBody<lanes::Floats8>(x, n, e);
}

[[gnu::target("avx512f")]] float largestOfAvx512(const float* x, std::size_t n, float e) noexcept
{
    return largestOfBody<lanes::Floats16>(x, n, e);
}

// largestOf(x, n, e) (the largest of e and the magnitudes of x[0, n), a NaN passed
// over) on a vector path, chosen once by the caller of a walk that asks it often.
using LargestOf = float (*)(const float*, std::size_t, float) noexcept;

LargestOf largestOfOn(VectorPath path) noexcept
{
    switch (path) {
    case VectorPath::Avx512:
        return largestOfAvx512;
    case VectorPath::Avx:
        return largestOfAvx;
    case VectorPath::Baseline:
        break;
    }
    return largestOf;
}

float largestMagnitude(const AudioBuffer& buffer) noexcept
{
    const LargestOf largest = largestOfOn(vectorPath());
    float peak = 0.0f;
    const std::size_t n = frameCount(buffer);
    for (int c = 0; c < usedPlanes(buffer); ++c) {
        const auto& plane = buffer.planes[static_cast<std::size_t>(c)];
        peak = largest(plane.data(), std::min(n, plane.size()), peak);
    }
    return peak;
}

// Largest magnitude of the 4x-oversampled stretch, as two Upsampler2x stages
// starting from silence give it: the same sums in the same order, so the same
// answer to the bit, formed block by block several outputs at a time.
constexpr std::size_t kHistory = 31;
constexpr std::size_t kBlock = 4096;

// The working buffers of stretchTruePeak, made once for all the stretches of a take.
struct StretchBuffers {
    // Inputs of each stage with the last 31 of the previous block in front.
    std::vector<float> in1 = std::vector<float>(kHistory + kBlock, 0.0f);
    std::vector<float> in2 = std::vector<float>(kHistory + 2 * kBlock, 0.0f);
    std::vector<float> out2 = std::vector<float>(2 * kBlock);
    // Each stage's input widened to double, once for all its taps, with room for the
    // filter's reads past it.
    std::vector<double> wide = std::vector<double>(kHistory + 2 * kBlock + kHalfbandOverrun);
};

float stretchTruePeak(const float* x, std::size_t count, StretchBuffers& buffers)
{
    const double* taps = designHalfband63();
    auto& in1 = buffers.in1;
    auto& in2 = buffers.in2;
    auto& out2 = buffers.out2;
    double* const wide = buffers.wide.data();
    const auto widened = [wide](const std::vector<float>& from, std::size_t values) {
        for (std::size_t i = 0; i < values; ++i)
            wide[i] = from[i];
        return wide;
    };
    // Both stages start from silence.
    std::fill(in1.begin(), in1.begin() + kHistory, 0.0f);
    std::fill(in2.begin(), in2.begin() + kHistory, 0.0f);
    const VectorPath path = vectorPath();
    const auto block = path == VectorPath::Avx512 ? halfbandBlockAvx512
                       : path == VectorPath::Avx  ? halfbandBlockAvx
                                                  : halfbandBlock;
    const LargestOf largest = largestOfOn(path);
    float e = 0.0f;
    for (std::size_t done = 0; done < count; done += kBlock) {
        const std::size_t n = std::min(kBlock, count - done);
        std::copy(x + done, x + done + n, in1.begin() + kHistory);
        float* z = in2.data() + kHistory;
        block(taps, widened(in1, kHistory + n), n, z, 2);
        for (std::size_t j = 0; j < n; ++j)
            z[2 * j + 1] = in1[kHistory + j - 15];
        const std::size_t m = 2 * n;
        block(taps, widened(in2, kHistory + m), m, out2.data(), 1);
        e = largest(out2.data(), m, e);
        e = largest(in2.data() + kHistory - 15, m, e);
        std::copy(in1.begin() + static_cast<std::ptrdiff_t>(n), in1.begin() + static_cast<std::ptrdiff_t>(n + kHistory),
                  in1.begin());
        std::copy(in2.begin() + static_cast<std::ptrdiff_t>(m), in2.begin() + static_cast<std::ptrdiff_t>(m + kHistory),
                  in2.begin());
    }
    return e;
}

} // namespace

std::size_t frameCount(const AudioBuffer& buffer) noexcept
{
    return buffer.channels >= 1 ? buffer.planes[0].size() : 0;
}

void reserveSamples(std::vector<float>& v, std::size_t n, WorkPool* pool)
{
    reserveMapped(v, n, pool);
}

void scaleSamples(float* x, std::size_t n, float gain, WorkPool* pool)
{
    constexpr std::size_t kRange = std::size_t{1} << 16;
    runPieces(pool, (n + kRange - 1) / kRange, [&](std::size_t r) {
        const std::size_t end = std::min(n, (r + 1) * kRange);
        for (std::size_t i = r * kRange; i < end; ++i)
            x[i] *= gain;
    });
}

namespace {

// to = from[0, n). Storage already holding n values (a pass's buffer the next pass
// fills again) is written in ranges side by side; a vector that must change its size
// clears what it adds first, and that one walk would cost as much as the copy.
void copySamples(const float* from, std::size_t n, std::vector<float>& to, WorkPool* pool)
{
    if (to.size() != n) {
        reserveSamples(to, n, pool);
        to.assign(from, from + n);
        return;
    }
    constexpr std::size_t kRange = std::size_t{1} << 16;
    float* const into = to.data();
    runPieces(pool, (n + kRange - 1) / kRange, [&](std::size_t r) {
        const std::size_t begin = r * kRange, end = std::min(n, begin + kRange);
        std::copy(from + begin, from + end, into + begin);
    });
}

} // namespace

void copyBuffer(const AudioBuffer& buffer, AudioBuffer& out, WorkPool* pool)
{
    out.sampleRate = buffer.sampleRate;
    out.channels = buffer.channels;
    for (std::size_t p = 0; p < buffer.planes.size(); ++p)
        copySamples(buffer.planes[p].data(), buffer.planes[p].size(), out.planes[p], pool);
}

void monoMix(const AudioBuffer& buffer, std::vector<float>& out, WorkPool* pool)
{
    const std::size_t n = frameCount(buffer);
    if (n == 0) {
        out.clear();
        return;
    }
    const auto& left = buffer.planes[0];
    if (buffer.channels == 1) {
        copySamples(left.data(), n, out, pool);
        return;
    }
    if (out.size() != n) {
        reserveSamples(out, n, pool);
        out.resize(n);
    }
    const auto& right = buffer.planes[1];
    const std::size_t m = std::min(n, right.size());
    constexpr std::size_t kRange = std::size_t{1} << 16;
    float* const mix = out.data();
    runPieces(pool, (n + kRange - 1) / kRange, [&](std::size_t r) {
        const std::size_t begin = r * kRange, end = std::min(n, begin + kRange);
        for (std::size_t i = begin; i < std::min(end, m); ++i)
            mix[i] = 0.5f * (left[i] + right[i]);
        for (std::size_t i = std::max(begin, m); i < end; ++i)
            mix[i] = 0.5f * left[i];
    });
}

float samplePeakDb(const AudioBuffer& buffer) noexcept
{
    return gainToDb(largestMagnitude(buffer));
}

namespace {

// largestMagnitude in ranges on pool's threads.
float largestMagnitude(const AudioBuffer& buffer, WorkPool* pool)
{
    // The largest of the ranges' largest: a NaN never counts, so the order in which
    // they are compared changes nothing.
    constexpr std::size_t kRange = std::size_t{1} << 16;
    const std::size_t n = frameCount(buffer);
    const std::size_t ranges = (n + kRange - 1) / kRange;
    const int planes = usedPlanes(buffer);
    std::vector<float> peaks(ranges * static_cast<std::size_t>(std::max(planes, 0)), 0.0f);
    const LargestOf largestOfRange = largestOfOn(vectorPath());
    runPieces(pool, peaks.size(), [&](std::size_t k) {
        const auto& plane = buffer.planes[k / ranges];
        const std::size_t begin = (k % ranges) * kRange;
        const std::size_t end = std::min({n, plane.size(), begin + kRange});
        peaks[k] = begin < end ? largestOfRange(plane.data() + begin, end - begin, 0.0f) : 0.0f;
    });
    float largest = 0.0f;
    for (const float v : peaks)
        if (v > largest)
            largest = v;
    return largest;
}

} // namespace

float samplePeakDb(const AudioBuffer& buffer, WorkPool* pool) { return gainToDb(largestMagnitude(buffer, pool)); }

float truePeakDb(const AudioBuffer& buffer) noexcept
{
    const float c = static_cast<float>(std::pow(10.0, gainToDb(static_cast<double>(largestMagnitude(buffer))) / 20.0));
    float e = c;
    const float t = 0.7071f * c;
    const std::size_t n = frameCount(buffer);
    StretchBuffers buffers;
    for (int ch = 0; ch < usedPlanes(buffer); ++ch) {
        const auto& plane = buffer.planes[static_cast<std::size_t>(ch)];
        const std::size_t len = std::min(n, plane.size());
        std::size_t scan = 0;
        while (scan < len) {
            std::size_t first = scan;
            while (first < len && !(std::fabs(plane[first]) >= t))
                ++first;
            if (first >= len)
                break;
            std::size_t last = first;
            for (std::size_t i = first + 1; i < len && i <= last + 160; ++i)
                if (std::fabs(plane[i]) >= t)
                    last = i;
            const std::size_t begin = first >= 80 ? first - 80 : 0;
            const std::size_t end = std::min(len, last + 80);
            e = std::max(e, stretchTruePeak(plane.data() + begin, end - begin, buffers));
            if (last + 80 >= len)
                break;
            scan = end;
        }
    }
    return gainToDb(e);
}

float truePeakDb(const AudioBuffer& buffer, WorkPool* pool)
{
    if (pool == nullptr || pool->threads() < 2)
        return truePeakDb(buffer);
    // The stretches the plain walk oversamples are the chains of samples at or above
    // t whose gaps are at most 160 samples, widened by 80 on each side. Chains are
    // found per range and joined across the ranges' edges; every stretch is then
    // oversampled from silence as the plain walk does it, and the maxima combine in
    // any order to the same value (no NaN ever enters them).
    constexpr std::size_t kRange = std::size_t{1} << 18;
    struct Range {
        int plane;
        std::size_t begin, end;
    };
    struct Chain {
        std::size_t first, last;
    };
    const std::size_t n = frameCount(buffer);
    std::vector<Range> ranges;
    std::size_t planeLength[2] = {0, 0};
    for (int ch = 0; ch < usedPlanes(buffer); ++ch) {
        const std::size_t len = std::min(n, buffer.planes[static_cast<std::size_t>(ch)].size());
        planeLength[ch] = len;
        for (std::size_t b = 0; b < len; b += kRange)
            ranges.push_back({ch, b, std::min(len, b + kRange)});
    }
    const auto samples = [&](const Range& r) { return buffer.planes[static_cast<std::size_t>(r.plane)].data(); };
    const float largest = largestMagnitude(buffer, pool);
    const float c = static_cast<float>(std::pow(10.0, gainToDb(static_cast<double>(largest)) / 20.0));
    const float t = 0.7071f * c;

    std::vector<std::vector<Chain>> chains(ranges.size());
    const LargestOf largestOfRun = largestOfOn(vectorPath());
    pool->run(ranges.size(), [&](std::size_t k) {
        const float* x = samples(ranges[k]);
        auto& found = chains[k];
        // Most samples lie below t: a run of them is passed over at the pace of its
        // largest magnitude, which is below t exactly when none of them reaches it.
        constexpr std::size_t kRun = 64;
        for (std::size_t i = ranges[k].begin; i < ranges[k].end;) {
            const std::size_t runEnd = std::min(ranges[k].end, i + kRun);
            if (largestOfRun(x + i, runEnd - i, 0.0f) < t) {
                i = runEnd;
                continue;
            }
            for (; i < runEnd; ++i) {
                if (!(std::fabs(x[i]) >= t))
                    continue;
                if (!found.empty() && i <= found.back().last + 160)
                    found.back().last = i;
                else
                    found.push_back({i, i});
            }
        }
    });
    struct Stretch {
        int plane;
        std::size_t begin, end;
    };
    std::vector<Stretch> stretches;
    for (std::size_t k = 0; k < ranges.size();) {
        const int plane = ranges[k].plane;
        std::vector<Chain> joined;
        for (; k < ranges.size() && ranges[k].plane == plane; ++k)
            for (const Chain& chain : chains[k]) {
                if (!joined.empty() && chain.first <= joined.back().last + 160)
                    joined.back().last = chain.last;
                else
                    joined.push_back(chain);
            }
        const std::size_t len = planeLength[plane];
        for (const Chain& chain : joined)
            stretches.push_back({plane, chain.first >= 80 ? chain.first - 80 : 0, std::min(len, chain.last + 80)});
    }
    // Pieces of whole stretches, each some 64k samples or one longer stretch.
    std::vector<std::size_t> pieceStart;
    std::size_t filled = 0;
    for (std::size_t s = 0; s < stretches.size(); ++s) {
        if (pieceStart.empty() || filled >= (std::size_t{1} << 16)) {
            pieceStart.push_back(s);
            filled = 0;
        }
        filled += stretches[s].end - stretches[s].begin;
    }
    pieceStart.push_back(stretches.size());
    std::vector<float> pieceMax(pieceStart.size() - 1, 0.0f);
    pool->run(pieceMax.size(), [&](std::size_t k) {
        StretchBuffers buffers;
        float e = 0.0f;
        for (std::size_t s = pieceStart[k]; s < pieceStart[k + 1]; ++s) {
            const Stretch& st = stretches[s];
            const float* x = buffer.planes[static_cast<std::size_t>(st.plane)].data();
            e = std::max(e, stretchTruePeak(x + st.begin, st.end - st.begin, buffers));
        }
        pieceMax[k] = e;
    });
    float e = c;
    for (const float v : pieceMax)
        e = std::max(e, v);
    return gainToDb(e);
}

namespace {

// Subtracts the plane's mean, then a 45 Hz second-order high-pass.
void removeDcAndRumbleOf(AudioBuffer& buffer, int ch, WorkPool* pool)
{
    const double rate = buffer.sampleRate;
    const double f = std::min(0.4995 * rate, 45.0);
    const double w = 2.0 * M_PI * f / rate;
    const SectionCascade highPass({cookbookSection(kBiquadHighPass, std::cos(w), std::sin(w) * 0.7071067811865476)});
    const std::size_t n = frameCount(buffer);
    auto& plane = buffer.planes[static_cast<std::size_t>(ch)];
    const std::size_t len = std::min(n, plane.size());
    // The mean from sums of fixed blocks, side by side, added in order: the same
    // value for any count of threads, where one running sum took a dependent add per
    // sample.
    constexpr std::size_t kBlock = std::size_t{1} << 16;
    std::vector<double> sums((len + kBlock - 1) / kBlock, 0.0);
    runPieces(pool, sums.size(), [&](std::size_t b) {
        double part = 0.0;
        for (std::size_t i = b * kBlock; i < std::min(len, (b + 1) * kBlock); ++i)
            part += plane[i];
        sums[b] = part;
    });
    double sum = 0.0;
    for (const double part : sums)
        sum += part;
    const auto mean = static_cast<float>(sum / static_cast<double>(std::max<std::size_t>(1, n)));
    highPass.run(plane.data(), len, pool, {}, mean);
}

} // namespace

void removeDcAndRumble(AudioBuffer& buffer)
{
    for (int ch = 0; ch < usedPlanes(buffer); ++ch)
        removeDcAndRumbleOf(buffer, ch, nullptr);
}

void removeDcAndRumble(AudioBuffer& buffer, WorkPool* pool)
{
    forEachPlane(buffer, pool, [&](int ch) { removeDcAndRumbleOf(buffer, ch, pool); });
}

void forEachPlane(const AudioBuffer& buffer, WorkPool* pool, const std::function<void(int)>& work)
{
    const int planes = usedPlanes(buffer);
    if (pool == nullptr || pool->threads() < 2 || planes < 2) {
        for (int ch = 0; ch < planes; ++ch)
            work(ch);
        return;
    }
    pool->run(static_cast<std::size_t>(planes), [&](std::size_t ch) { work(static_cast<int>(ch)); });
}

namespace {

// blockLevelsDb over `size` values, sample(j) giving value j; groups of blocks side
// by side on pool, each block's sum still formed alone in order.
template <class Sample>
void blockLevels(std::size_t size, const Sample& sample, std::int32_t blockLength, std::vector<float>& out,
                 WorkPool* pool)
{
    const std::size_t b = static_cast<std::size_t>(std::max<std::int32_t>(1, blockLength));
    const std::size_t n = (size + b - 1) / b;
    std::vector<double> power(n, 0.0);
    const std::size_t group = std::max<std::size_t>(1, (std::size_t{1} << 18) / b);
    runPieces(pool, (n + group - 1) / group, [&](std::size_t g) {
        for (std::size_t i = g * group; i < std::min(n, (g + 1) * group); ++i) {
            const std::size_t begin = i * b, end = std::min(size, begin + b);
            double sum = 0.0;
            for (std::size_t j = begin; j < end; ++j) {
                const float v = sample(j);
                sum += static_cast<double>(v) * v;
            }
            power[i] = sum / static_cast<double>(std::max<std::size_t>(1, end - begin));
        }
    });
    blockLevelsFromPower(power, out);
}

} // namespace

void blockLevelsFromPower(const std::vector<double>& power, std::vector<float>& out)
{
    const std::size_t n = power.size();
    out.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t lo = i > 0 ? i - 1 : 0, hi = std::min(n - 1, i + 1);
        double sum = 0.0;
        for (std::size_t j = lo; j <= hi; ++j)
            sum += power[j];
        out[i] = static_cast<float>(powerToDb(sum / static_cast<double>(hi - lo + 1)));
    }
}

void blockLevelsDb(const std::vector<float>& signal, std::int32_t blockLength, std::vector<float>& out,
                   WorkPool* pool)
{
    const float* x = signal.data();
    blockLevels(signal.size(), [x](std::size_t j) { return x[j]; }, blockLength, out, pool);
}

void mixBlockLevelsDb(const AudioBuffer& buffer, std::int32_t blockLength, std::vector<float>& out, WorkPool* pool)
{
    const std::size_t n = frameCount(buffer);
    if (n == 0 || buffer.channels == 1) {
        blockLevels(n, [&](std::size_t j) { return buffer.planes[0][j]; }, blockLength, out, pool);
        return;
    }
    const float* left = buffer.planes[0].data();
    const float* right = buffer.planes[1].data();
    const std::size_t m = std::min(n, buffer.planes[1].size());
    blockLevels(n, [=](std::size_t j) { return j < m ? 0.5f * (left[j] + right[j]) : 0.5f * left[j]; }, blockLength,
                out, pool);
}

float loudBlockLevelDb(std::vector<float>& levels) noexcept
{
    if (levels.empty())
        return -120.0f;
    const std::size_t n = levels.size();
    const auto k = std::min({static_cast<std::size_t>(0.05 * static_cast<double>(n - 1) + 0.5), n - 1,
                             static_cast<std::size_t>(300)});
    std::nth_element(levels.begin(), levels.begin() + static_cast<std::ptrdiff_t>(k), levels.end(),
                     std::greater<float>());
    return levels[k];
}

namespace {

// Four weightings in the lanes of a vector, each with KWeighting::process's
// operations in their order (separate multiplies and adds), so each lane gives the
// scalar bits: `count` whole frames of `frame` samples from each of xs, their mean
// squares into outs.
[[gnu::always_inline]] inline void weighFourBody(const float* const* xs, std::size_t count, std::size_t frame,
                                                 const KWeighting::Coefficients& c, KWeighting::State* states,
                                                 double* const* outs)
{
    using D = lanes::Doubles4;
    KWeighting::Lanes w(c, states);
    for (std::size_t f = 0; f < count; ++f) {
        D sum = D{};
        for (std::size_t i = f * frame; i < (f + 1) * frame; ++i) {
            D z;
            w.step(D{xs[0][i], xs[1][i], xs[2][i], xs[3][i]}, z);
            sum += z * z;
        }
        for (int k = 0; k < 4; ++k)
            outs[k][f] = sum[k] / static_cast<double>(frame);
    }
    w.save(states);
}

void weighFour(const float* const* xs, std::size_t count, std::size_t frame, const KWeighting::Coefficients& c,
               KWeighting::State* states, double* const* outs)
{
    weighFourBody(xs, count, frame, c, states, outs);
}

// Eight weightings as two fours in step: the recursions of one four wait on their
// last outputs while the other's work fills the time.
[[gnu::target("avx")]] void weighEightAvx(const float* const* xs, std::size_t count, std::size_t frame,
                                         const KWeighting::Coefficients& c, KWeighting::State* states,
                                         double* const* outs)
{
    using D = lanes::Doubles4;
    KWeighting::Lanes w(c, states), v(c, states + 4);
    for (std::size_t f = 0; f < count; ++f) {
        D sum = D{}, other = D{};
        for (std::size_t i = f * frame; i < (f + 1) * frame; ++i) {
            D z, y;
            w.step(D{xs[0][i], xs[1][i], xs[2][i], xs[3][i]}, z);
            v.step(D{xs[4][i], xs[5][i], xs[6][i], xs[7][i]}, y);
            sum += z * z;
            other += y * y;
        }
        for (int k = 0; k < 4; ++k) {
            outs[k][f] = sum[k] / static_cast<double>(frame);
            outs[k + 4][f] = other[k] / static_cast<double>(frame);
        }
    }
    w.save(states);
    v.save(states + 4);
}

[[gnu::target("avx")]] void weighFourAvx(const float* const* xs, std::size_t count, std::size_t frame,
                                        const KWeighting::Coefficients& c, KWeighting::State* states,
                                        double* const* outs)
{
    weighFourBody(xs, count, frame, c, states, outs);
}

} // namespace

bool kWeightedMeanSquares(const float* x, std::size_t length, std::size_t frame, std::size_t piece, double sampleRate,
                          double* out, WorkPool* pool, const std::function<bool()>& stop)
{
    const KWeighting rest(sampleRate);
    const std::size_t memory = rest.memory();
    frame = std::max<std::size_t>(frame, 1);
    piece = std::max<std::size_t>(piece, 1);
    const std::size_t pieces = (length + piece - 1) / piece;
    // The frames of samples [begin, end), begin a whole frame in.
    const auto frames = [&](KWeighting& w, std::size_t begin, std::size_t end) {
        for (std::size_t from = begin; from < end; from += frame) {
            const std::size_t to = std::min(from + frame, end);
            double sum = 0.0;
            for (std::size_t i = from; i < to; ++i) {
                const double z = w.process(x[i]);
                sum += z * z;
            }
            out[from / frame] = sum / static_cast<double>(to - from);
        }
    };
    StopLatch halted(stop);
    if (memory >= piece || pieces == 1) {
        KWeighting w = rest;
        for (std::size_t p = 0; p < pieces; ++p) {
            if (halted())
                return false;
            frames(w, p * piece, std::min(length, (p + 1) * piece));
        }
        return true;
    }
    const bool wide = vectorPath() != VectorPath::Baseline;
    const KWeighting::Coefficients coefficients = rest.coefficients();
    // Four pieces a thread, in the lanes of a vector; a group of fewer repeats its
    // first piece in the lanes left over, whose results are dropped. When that leaves
    // threads more than one group each, eight go together, two fours in step; which
    // pieces share a group changes no value.
    constexpr std::size_t kMostLanes = 8;
    const std::size_t threads = pool != nullptr ? static_cast<std::size_t>(std::max(pool->threads(), 1)) : 1;
    const std::size_t width = wide && pieces >= 2 * 4 * threads ? 8 : 4;
    runPieces(pool, (pieces + width - 1) / width, [&](std::size_t g) {
        if (halted())
            return;
        const std::size_t p0 = g * width, lanes = std::min(width, pieces - p0);
        KWeighting w[kMostLanes] = {rest, rest, rest, rest, rest, rest, rest, rest};
        std::size_t full = piece / frame;
        for (std::size_t k = 0; k < lanes; ++k) {
            const std::size_t p = p0 + k;
            if (p > 0)
                for (std::size_t i = p * piece - memory; i < p * piece; ++i)
                    w[k].process(x[i]);
            full = std::min(full, (std::min(length, (p + 1) * piece) - p * piece) / frame);
        }
        const float* xs[kMostLanes];
        double* outs[kMostLanes];
        KWeighting::State states[kMostLanes];
        std::vector<double> dropped(full);
        for (std::size_t k = 0; k < width; ++k) {
            const bool real = k < lanes;
            xs[k] = x + (real ? p0 + k : p0) * piece;
            outs[k] = real ? out + (p0 + k) * piece / frame : dropped.data();
            states[k] = w[real ? k : 0].state();
        }
        if (width == 8)
            weighEightAvx(xs, full, frame, coefficients, states, outs);
        else
            (wide ? weighFourAvx : weighFour)(xs, full, frame, coefficients, states, outs);
        for (std::size_t k = 0; k < lanes; ++k) {
            const std::size_t p = p0 + k;
            w[k].setState(states[k]);
            frames(w[k], p * piece + full * frame, std::min(length, (p + 1) * piece));
        }
    });
    return !halted.raised();
}

float bufferLoudness(const AudioBuffer& buffer, float extraGainDb, WorkPool* pool)
{
    const double rate = buffer.sampleRate;
    const std::size_t frames = frameCount(buffer);
    const auto blockLen = static_cast<std::size_t>(std::max(1.0, std::round(0.1 * rate)));
    const std::size_t m = frames / blockLen;
    if (m == 0 || !(rate > 0.0))
        return -70.0f;

    // Each plane's weighting goes over the blocks in pieces of whole blocks
    // (kWeightedMeanSquares); each block adds the first plane's power before the
    // second's.
    std::vector<double> blockPower(m, 0.0), planePower(m);
    const std::size_t walked = m * blockLen;
    const std::size_t piece = walkPieceLength(walked, blockLen);
    for (int ch = 0; ch < usedPlanes(buffer); ++ch) {
        const auto& plane = buffer.planes[static_cast<std::size_t>(ch)];
        if (plane.size() < walked)
            continue;
        kWeightedMeanSquares(plane.data(), walked, blockLen, piece, rate, planePower.data(), pool);
        for (std::size_t k = 0; k < m; ++k)
            blockPower[k] += planePower[k];
    }
    if (extraGainDb != 0.0f) {
        const double g = std::pow(10.0, static_cast<double>(extraGainDb) / 10.0);
        for (auto& p : blockPower)
            p *= g;
    }
    std::vector<double> gating;
    if (m >= 4) {
        gating.resize(m - 3);
        for (std::size_t k = 0; k + 3 < m; ++k)
            gating[k] = (blockPower[k] + blockPower[k + 1] + blockPower[k + 2] + blockPower[k + 3]) * 0.25;
    } else {
        double sum = 0.0;
        for (const double p : blockPower)
            sum += p;
        gating.push_back(sum / static_cast<double>(m));
    }
    double absSum = 0.0;
    std::size_t absCount = 0;
    for (const double p : gating)
        if (p > 1.1724653045822981e-7) {
            absSum += p;
            ++absCount;
        }
    if (absCount == 0)
        return -70.0f;
    const double relGate = 0.1 * absSum / static_cast<double>(absCount);
    double relSum = 0.0;
    std::size_t relCount = 0;
    for (const double p : gating)
        if (p > 1.1724653045822981e-7 && p > relGate) {
            relSum += p;
            ++relCount;
        }
    if (relCount == 0)
        return -70.0f;
    return static_cast<float>(10.0 * std::log10(relSum / static_cast<double>(relCount)) - 0.691);
}

float percentile(std::vector<float>& values, float p) noexcept
{
    if (values.empty())
        return 0.0f;
    const double n1 = static_cast<double>(values.size() - 1);
    const double pos = std::clamp(static_cast<double>(p) / 100.0 * n1 + 0.5, 0.0, n1);
    const auto k = static_cast<std::size_t>(pos);
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(k), values.end());
    return values[k];
}

} // namespace sk::prep
