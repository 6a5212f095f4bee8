#include "prep/CurveSmoothing.h"

#include "dsp/RecursionMemory.h"

#include <algorithm>
#include <cmath>

namespace sk::prep {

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
    for (std::size_t i = 0; i < n; ++i) {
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
    }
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
    walkCurveInPieces(curve, false, memory, 0.0, static_cast<double>(curve.front()), pool, glide);
    walkCurveInPieces(curve, true, memory, 0.0, static_cast<double>(curve.back()), pool, glide);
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
