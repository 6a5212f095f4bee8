#include "prep/NoiseReduction.h"

#include "dsp/RealFft.h"

#include <algorithm>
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

} // namespace

bool reduceNoise(AudioBuffer& take, const NoiseSpectrum& noise, float depthDb, const Progress& progress,
                 float toneAmount)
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

    // Floor gains: the depth everywhere, deeper where a steady tone stands out.
    std::vector<float> floorGain(bins, static_cast<float>(std::pow(10.0, -0.05 * depthDb)));
    if (toneAmount > 0.0f) {
        std::vector<float> toneCut;
        noise.findSteadyTones(take.sampleRate, toneCut, nullptr);
        const double share = std::min(1.0f, toneAmount);
        for (std::size_t k = 0; k < bins && k < toneCut.size(); ++k)
            if (toneCut[k] > 0.0f)
                floorGain[k] = static_cast<float>(std::pow(10.0, -0.05 * depthDb - 0.05 * share * toneCut[k]));
    }
    std::vector<float> noisePower(bins);
    for (std::size_t k = 0; k < bins; ++k)
        noisePower[k] = static_cast<float>(std::max(noise.power[k], 1e-20));

    std::vector<float> window(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i)
        window[static_cast<std::size_t>(i)] =
            static_cast<float>(std::sqrt(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / n)));
    RealFft fft(static_cast<int>(n));

    // Frame t covers positions t H .. t H + N - 1 of the take placed at offset N in
    // silence; the silence is never stored: reads outside the take give 0 and
    // writes outside it are dropped, which leaves the result as it would be with
    // zero-padded copies.
    const std::int64_t hop = n / 4;
    const std::int64_t frames = (length + 2 * n - 1) / hop + 1;
    const float a = std::clamp(depthDb / 6.0f - 3.0f, 0.0f, 1.0f);
    const float alpha = 0.98f + 0.005f * a;

    const std::size_t span = static_cast<std::size_t>(kBlockFrames + 2 * kContextFrames);
    std::vector<std::vector<float>> out(static_cast<std::size_t>(channels));
    std::vector<std::vector<float>> re(static_cast<std::size_t>(channels)), im(static_cast<std::size_t>(channels));
    for (int c = 0; c < channels; ++c) {
        out[static_cast<std::size_t>(c)].assign(static_cast<std::size_t>(length), 0.0f);
        re[static_cast<std::size_t>(c)].resize(span * bins);
        im[static_cast<std::size_t>(c)].resize(span * bins);
    }
    std::vector<float> gamma(span * bins), gain(span * bins);
    std::vector<float> prev(bins), smoothed(bins);
    std::vector<float> frame(static_cast<std::size_t>(n)), binsRe(bins), binsIm(bins);

    for (std::int64_t s = 0; s <= frames - 1; s += kBlockFrames) {
        if (!progress.report(static_cast<float>(static_cast<double>(s) / static_cast<double>(frames))))
            return false;
        const std::int64_t e = std::min(s + kBlockFrames, frames);
        const std::int64_t from = std::max<std::int64_t>(0, s - kContextFrames);
        const std::int64_t to = std::min(e + kContextFrames, frames);

        // Analysis: spectra per channel, channel-mean power, posterior SNR.
        for (std::int64_t t = from; t < to; ++t) {
            const auto row = static_cast<std::size_t>(t - from) * bins;
            float* g = gamma.data() + row;
            std::fill(g, g + bins, 0.0f);
            for (int c = 0; c < channels; ++c) {
                const std::vector<float>& plane = take.planes[static_cast<std::size_t>(c)];
                const auto planeLength = std::min(length, static_cast<std::int64_t>(plane.size()));
                const std::int64_t first = t * hop - n; // take index of the frame's first sample
                for (std::int64_t i = 0; i < n; ++i) {
                    const std::int64_t at = first + i;
                    const float x = at >= 0 && at < planeLength ? plane[static_cast<std::size_t>(at)] : 0.0f;
                    frame[static_cast<std::size_t>(i)] = x * window[static_cast<std::size_t>(i)];
                }
                float* r = re[static_cast<std::size_t>(c)].data() + row;
                float* q = im[static_cast<std::size_t>(c)].data() + row;
                fft.forward(frame.data(), r, q);
                for (std::size_t k = 0; k < bins; ++k)
                    g[k] += (r[k] * r[k] + q[k] * q[k]) / static_cast<float>(channels);
            }
            for (std::size_t k = 0; k < bins; ++k)
                g[k] /= noisePower[k];
        }

        // The recursion forwards, then backwards; the larger gain is kept.
        for (std::int64_t t = from; t < to; ++t) {
            const auto row = static_cast<std::size_t>(t - from) * bins;
            for (std::size_t k = 0; k < bins; ++k)
                gain[row + k] = wienerGain(gamma[row + k], prev[k], t == from, alpha);
        }
        for (std::int64_t t = to - 1; t >= from; --t) {
            const auto row = static_cast<std::size_t>(t - from) * bins;
            for (std::size_t k = 0; k < bins; ++k)
                gain[row + k] = std::max(gain[row + k], wienerGain(gamma[row + k], prev[k], t == to - 1, alpha));
        }

        // Synthesis of the frames this block owns.
        for (std::int64_t t = s; t < e; ++t) {
            const auto row = static_cast<std::size_t>(t - from) * bins;
            const float* g = gain.data() + row;
            for (std::size_t k = 0; k < bins; ++k) {
                const float below = g[k > 0 ? k - 1 : k], above = g[k + 1 < bins ? k + 1 : k];
                smoothed[k] = std::max(floorGain[k], 0.25f * below + 0.5f * g[k] + 0.25f * above);
            }
            const std::int64_t first = t * hop - n;
            for (int c = 0; c < channels; ++c) {
                const float* r = re[static_cast<std::size_t>(c)].data() + row;
                const float* q = im[static_cast<std::size_t>(c)].data() + row;
                for (std::size_t k = 0; k < bins; ++k) {
                    binsRe[k] = r[k] * smoothed[k];
                    binsIm[k] = q[k] * smoothed[k];
                }
                fft.inverse(binsRe.data(), binsIm.data(), frame.data());
                std::vector<float>& acc = out[static_cast<std::size_t>(c)];
                // Square-root Hann twice at a quarter hop sums to 2, hence the 0.5.
                const std::int64_t lo = std::max<std::int64_t>(0, -first);
                const std::int64_t hi = std::min(n, length - first);
                for (std::int64_t i = lo; i < hi; ++i)
                    acc[static_cast<std::size_t>(first + i)] +=
                        frame[static_cast<std::size_t>(i)] * 0.5f * window[static_cast<std::size_t>(i)];
            }
        }
    }

    for (int c = 0; c < channels; ++c) {
        std::vector<float>& plane = take.planes[static_cast<std::size_t>(c)];
        const std::vector<float>& acc = out[static_cast<std::size_t>(c)];
        std::copy(acc.begin(), acc.begin() + static_cast<std::ptrdiff_t>(std::min(acc.size(), plane.size())),
                  plane.begin());
    }
    return true;
}

} // namespace sk::prep
