#include "prep/CurveSmoothing.h"

#include "dsp/CpuFeatures.h"
#include "dsp/RecursionMemory.h"
#include "dsp/VectorLanes.h"

#include <algorithm>
#include <cmath>

namespace sk::prep {

namespace {

using lanes::Doubles4;

// Smoothed points [from, to) of an unweighted curve, eight at a time in two vectors of
// four lanes, each lane one point: at every position j of the points' joint window a
// lane adds the kernel at its own distance, or an exact zero where j lies outside its
// window, then the point's value times that. A lane thus forms the sums of the plain
// loop below in its order, the zeros changing none of them (they only add to sums
// that are +0 or non-zero, on finite values), and gives its bits.
//   padded: the kernel from -radius to radius, with 8 zeros on either side.
template <class D>
[[gnu::always_inline]] inline void smoothLanesBody(const float* curve, std::size_t n, std::size_t radius,
                                                   const double* padded, std::size_t from, std::size_t to,
                                                   float* out) noexcept
{
    constexpr std::size_t kPad = 8;
    for (std::size_t i0 = from; i0 + 8 <= to; i0 += 8) {
        const std::size_t lo = i0 >= radius ? i0 - radius : 0, hi = std::min(n - 1, i0 + 7 + radius);
        D s0{}, t0{}, s1{}, t1{};
        for (std::size_t j = lo; j <= hi; ++j) {
            // Lane L of the first vector (point i0 + L) reads the kernel at distance
            // j - i0 - L: padded index j - i0 - L + radius + kPad.
            const std::size_t at = j + radius + kPad - i0;
            D w0, w1;
            lanes::loadReversed(w0, padded + at - 3);
            lanes::loadReversed(w1, padded + at - 7);
            const double c = static_cast<double>(curve[j]);
            s0 += w0;
            t0 += c * w0;
            s1 += w1;
            t1 += c * w1;
        }
        for (int l = 0; l < 4; ++l) {
            const std::size_t i = i0 + static_cast<std::size_t>(l);
            out[i] = s0[l] > 1e-12 ? static_cast<float>(t0[l] / s0[l]) : curve[i];
            out[i + 4] = s1[l] > 1e-12 ? static_cast<float>(t1[l] / s1[l]) : curve[i + 4];
        }
    }
}

void smoothLanes(const float* curve, std::size_t n, std::size_t radius, const double* padded, std::size_t from,
                 std::size_t to, float* out) noexcept
{
    smoothLanesBody<Doubles4>(curve, n, radius, padded, from, to, out);
}

[[gnu::target("avx")]] void smoothLanesAvx(const float* curve, std::size_t n, std::size_t radius,
                                           const double* padded, std::size_t from, std::size_t to,
                                           float* out) noexcept
{
    smoothLanesBody<Doubles4>(curve, n, radius, padded, from, to, out);
}

} // namespace

void gaussianSmooth(std::vector<float>& curve, float sigma, const std::vector<float>* weights)
{
    const std::size_t n = curve.size();
    if (!(sigma > 0.05f) || n < 2)
        return;
    const std::size_t radius = std::max<std::size_t>(1, static_cast<std::size_t>(std::ceil(3.0f * sigma)));
    std::vector<float> kernel(radius + 1);
    for (std::size_t d = 0; d <= radius; ++d) {
        const float x = static_cast<float>(d);
        kernel[d] = std::exp(-0.5f * x * x / (sigma * sigma));
    }
    const float* w = weights != nullptr && weights->size() >= n ? weights->data() : nullptr;
    std::vector<float> smoothed(n);
    const auto plain = [&](std::size_t i) {
        const std::size_t lo = i >= radius ? i - radius : 0;
        const std::size_t hi = std::min(n - 1, i + radius);
        double s = 0.0, t = 0.0;
        for (std::size_t j = lo; j <= hi; ++j) {
            const double k = kernel[j > i ? j - i : i - j];
            const double weight = w != nullptr ? w[j] * k : k;
            s += weight;
            t += static_cast<double>(curve[j]) * weight;
        }
        smoothed[i] = s > 1e-12 ? static_cast<float>(t / s) : curve[i];
    };
    std::size_t done = 0;
    // A weighted window, or a value that is not finite (whose product with a zero
    // would not be zero), goes the plain way.
    if (w == nullptr && n >= 8 && std::all_of(curve.begin(), curve.end(), [](float v) { return std::isfinite(v); })) {
        constexpr std::size_t kPad = 8;
        std::vector<double> padded(2 * radius + 1 + 2 * kPad, 0.0);
        for (std::size_t d = 0; d <= radius; ++d)
            padded[kPad + radius + d] = padded[kPad + radius - d] = static_cast<double>(kernel[d]);
        done = n / 8 * 8;
        (vectorPath() == VectorPath::Baseline ? smoothLanes : smoothLanesAvx)(curve.data(), n, radius, padded.data(),
                                                                             0, done, smoothed.data());
    }
    for (std::size_t i = done; i < n; ++i)
        plain(i);
    curve = std::move(smoothed);
}

void smoothZeroPhase(std::vector<float>& curve, float timeMs, double pointsPerSecond, WorkPool* pool)
{
    if (!(timeMs > 0.0f) || curve.empty())
        return;
    const double k = 1.0 - std::exp(-1.0 / (static_cast<double>(timeMs) * 0.001 * pointsPerSecond));
    const std::size_t memory = recursionMemory(1.0 - k, 0.0, 0.0, 0.0);
    const auto glide = [k](double& s, float v) {
        const auto out = static_cast<float>(s + (v - s) * k);
        s = out;
        return out;
    };
    const CurveStepLanes lanes{CurveStep::Glide, k};
    walkCurveInPieces(curve, false, memory, 0.0, static_cast<double>(curve.front()), pool, glide, lanes);
    walkCurveInPieces(curve, true, memory, 0.0, static_cast<double>(curve.back()), pool, glide, lanes);
}

void applyGainCurveToBuffer(AudioBuffer& take, std::vector<float>* mono, const std::vector<float>& curveDb,
                            const ControlGrid& grid, WorkPool* pool)
{
    const int channels = std::clamp(take.channels, 0, static_cast<int>(take.planes.size()));
    for (int c = 0; c < channels; ++c)
        applyGainCurve(curveDb, grid, true, take.planes[static_cast<std::size_t>(c)], pool);
    if (mono != nullptr)
        applyGainCurve(curveDb, grid, true, *mono, pool);
}

} // namespace sk::prep
