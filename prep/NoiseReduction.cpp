#include "prep/NoiseReduction.h"

#include "dsp/RealFft.h"
#include "dsp/SampleSpares.h"
#include "prep/BufferMeasures.h"
#include "dsp/WorkPool.h"

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <limits>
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


// wienerGain over one row of bins, four at a time in SSE registers with the same
// operations in the same order (max(0, x) as std::max(x, 0) picks, for a NaN too).
// The backward run keeps the larger of the forward gain and its own.
template <bool Backward>
void wienerRow(const float* gamma, float* prev, float* gain, std::size_t bins, bool first, float alpha) noexcept
{
    const __m128 one = _mm_set1_ps(1.0f), zero = _mm_setzero_ps();
    const __m128 keep = _mm_set1_ps(1.0f - alpha), carry = _mm_set1_ps(alpha);
    std::size_t k = 0;
    for (; k + 4 <= bins; k += 4) {
        const __m128 gm = _mm_loadu_ps(gamma + k);
        const __m128 evidence = _mm_max_ps(zero, _mm_sub_ps(gm, one));
        const __m128 xi =
            first ? evidence : _mm_add_ps(_mm_mul_ps(keep, evidence), _mm_mul_ps(carry, _mm_loadu_ps(prev + k)));
        const __m128 g = _mm_div_ps(xi, _mm_add_ps(xi, one));
        _mm_storeu_ps(prev + k, _mm_mul_ps(_mm_mul_ps(g, g), gm));
        // std::max(gain, g) keeps gain unless gain < g.
        _mm_storeu_ps(gain + k, Backward ? _mm_max_ps(g, _mm_loadu_ps(gain + k)) : g);
    }
    for (; k < bins; ++k) {
        const float g = wienerGain(gamma[k], prev[k], first, alpha);
        gain[k] = Backward ? std::max(gain[k], g) : g;
    }
}

// out[k] = a[k] * b[k].
void multiply(const float* a, const float* b, float* out, std::size_t count) noexcept
{
    std::size_t k = 0;
    for (; k + 4 <= count; k += 4)
        _mm_storeu_ps(out + k, _mm_mul_ps(_mm_loadu_ps(a + k), _mm_loadu_ps(b + k)));
    for (; k < count; ++k)
        out[k] = a[k] * b[k];
}

// The gains smoothed over neighbouring bins (edges repeat), held above the floor.
void smoothGains(const float* g, const float* floorGain, float* out, std::size_t bins) noexcept
{
    const auto one = [&](std::size_t k) {
        const float below = g[k > 0 ? k - 1 : k], above = g[k + 1 < bins ? k + 1 : k];
        out[k] = std::max(floorGain[k], 0.25f * below + 0.5f * g[k] + 0.25f * above);
    };
    if (bins < 6) {
        for (std::size_t k = 0; k < bins; ++k)
            one(k);
        return;
    }
    one(0);
    const __m128 quarter = _mm_set1_ps(0.25f), half = _mm_set1_ps(0.5f);
    std::size_t k = 1;
    for (; k + 5 <= bins; k += 4) {
        const __m128 v = _mm_add_ps(_mm_add_ps(_mm_mul_ps(quarter, _mm_loadu_ps(g + k - 1)),
                                               _mm_mul_ps(half, _mm_loadu_ps(g + k))),
                                    _mm_mul_ps(quarter, _mm_loadu_ps(g + k + 1)));
        // std::max(floor, v) keeps the floor unless floor < v.
        _mm_storeu_ps(out + k, _mm_max_ps(v, _mm_loadu_ps(floorGain + k)));
    }
    for (; k < bins; ++k)
        one(k);
}

// The posterior SNR row: the channel powers summed (each / channels) onto g, which
// holds 0, then divided by the noise power.
void addPower(const float* r, const float* q, float* g, std::size_t bins, float channels) noexcept
{
    const __m128 c = _mm_set1_ps(channels);
    std::size_t k = 0;
    for (; k + 4 <= bins; k += 4) {
        const __m128 re = _mm_loadu_ps(r + k), im = _mm_loadu_ps(q + k);
        const __m128 p = _mm_div_ps(_mm_add_ps(_mm_mul_ps(re, re), _mm_mul_ps(im, im)), c);
        _mm_storeu_ps(g + k, _mm_add_ps(_mm_loadu_ps(g + k), p));
    }
    for (; k < bins; ++k)
        g[k] += (r[k] * r[k] + q[k] * q[k]) / channels;
}

void divide(float* g, const float* by, std::size_t bins) noexcept
{
    std::size_t k = 0;
    for (; k + 4 <= bins; k += 4)
        _mm_storeu_ps(g + k, _mm_div_ps(_mm_loadu_ps(g + k), _mm_loadu_ps(by + k)));
    for (; k < bins; ++k)
        g[k] /= by[k];
}

// acc[i] += frame[i] * 0.5 * window[i] (in that order) for i in [0, count).
void overlapAdd(float* acc, const float* frame, const float* window, std::size_t count) noexcept
{
    const __m128 half = _mm_set1_ps(0.5f);
    std::size_t i = 0;
    for (; i + 4 <= count; i += 4)
        _mm_storeu_ps(acc + i, _mm_add_ps(_mm_loadu_ps(acc + i),
                                          _mm_mul_ps(_mm_mul_ps(_mm_loadu_ps(frame + i), half),
                                                     _mm_loadu_ps(window + i))));
    for (; i < count; ++i)
        acc[i] += frame[i] * 0.5f * window[i];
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

    // Frame t covers positions t H .. t H + N - 1 of the take placed at offset N in
    // silence; the silence is never stored: reads outside the take give 0 and
    // writes outside it are dropped, which leaves the result as it would be with
    // zero-padded copies.
    const std::int64_t hop = n / 4;
    const std::int64_t frames = (length + 2 * n - 1) / hop + 1;
    const float a = std::clamp(depthDb / 6.0f - 3.0f, 0.0f, 1.0f);
    const float alpha = 0.98f + 0.005f * a;

    const std::size_t span = static_cast<std::size_t>(kBlockFrames + 2 * kContextFrames);
    // The take is written only at the end, so that a run asked to stop leaves it as it was.
    std::vector<std::vector<float>> out(static_cast<std::size_t>(channels));
    for (int c = 0; c < channels; ++c) {
        if (progress.spares != nullptr)
            progress.spares->lend(out[static_cast<std::size_t>(c)], static_cast<std::size_t>(length));
        reserveSamples(out[static_cast<std::size_t>(c)], static_cast<std::size_t>(length), progress.pool);
        out[static_cast<std::size_t>(c)].assign(static_cast<std::size_t>(length), 0.0f);
    }
    // What one thread works a block with.
    struct Scratch {
        RealFft fft;
        std::vector<std::vector<float>> re, im;
        std::vector<float> gamma, gain, prev, smoothed, frame, binsRe, binsIm;
        Scratch(std::int64_t size, int planes, std::size_t rows, std::size_t bins)
            : fft(static_cast<int>(size)), re(static_cast<std::size_t>(planes)), im(static_cast<std::size_t>(planes)),
              gamma(rows * bins), gain(rows * bins), prev(bins), smoothed(bins), frame(static_cast<std::size_t>(size)),
              binsRe(bins), binsIm(bins)
        {
            for (auto& v : re)
                v.resize(rows * bins);
            for (auto& v : im)
                v.resize(rows * bins);
        }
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
    const auto runBlock = [&](std::int64_t s, Scratch& w, std::vector<Held>* held) {
        const std::int64_t e = std::min(s + kBlockFrames, frames);
        const std::int64_t from = std::max<std::int64_t>(0, s - kContextFrames);
        const std::int64_t to = std::min(e + kContextFrames, frames);
        // Analysis: spectra per channel, channel-mean power, posterior SNR.
        for (std::int64_t t = from; t < to; ++t) {
            const auto row = static_cast<std::size_t>(t - from) * bins;
            float* g = w.gamma.data() + row;
            std::fill(g, g + bins, 0.0f);
            for (int c = 0; c < channels; ++c) {
                const std::vector<float>& plane = take.planes[static_cast<std::size_t>(c)];
                const auto planeLength = std::min(length, static_cast<std::int64_t>(plane.size()));
                const std::int64_t first = t * hop - n; // take index of the frame's first sample
                if (first >= 0 && first + n <= planeLength) {
                    multiply(plane.data() + first, window.data(), w.frame.data(), static_cast<std::size_t>(n));
                } else {
                    for (std::int64_t i = 0; i < n; ++i) {
                        const std::int64_t at = first + i;
                        const float x = at >= 0 && at < planeLength ? plane[static_cast<std::size_t>(at)] : 0.0f;
                        w.frame[static_cast<std::size_t>(i)] = x * window[static_cast<std::size_t>(i)];
                    }
                }
                float* r = w.re[static_cast<std::size_t>(c)].data() + row;
                float* q = w.im[static_cast<std::size_t>(c)].data() + row;
                w.fft.forward(w.frame.data(), r, q);
                addPower(r, q, g, bins, static_cast<float>(channels));
            }
            divide(g, noisePower.data(), bins);
        }
        // The recursion forwards, then backwards; the larger gain is kept.
        for (std::int64_t t = from; t < to; ++t) {
            const auto row = static_cast<std::size_t>(t - from) * bins;
            wienerRow<false>(w.gamma.data() + row, w.prev.data(), w.gain.data() + row, bins, t == from, alpha);
        }
        for (std::int64_t t = to - 1; t >= from; --t) {
            const auto row = static_cast<std::size_t>(t - from) * bins;
            wienerRow<true>(w.gamma.data() + row, w.prev.data(), w.gain.data() + row, bins, t == to - 1, alpha);
        }
        // Synthesis of the frames this block owns.
        const std::int64_t shared = held != nullptr && s > 0 ? (s - 1) * hop : std::numeric_limits<std::int64_t>::min();
        for (std::int64_t t = s; t < e; ++t) {
            const auto row = static_cast<std::size_t>(t - from) * bins;
            smoothGains(w.gain.data() + row, floorGain.data(), w.smoothed.data(), bins);
            const std::int64_t first = t * hop - n;
            for (int c = 0; c < channels; ++c) {
                const float* r = w.re[static_cast<std::size_t>(c)].data() + row;
                const float* q = w.im[static_cast<std::size_t>(c)].data() + row;
                multiply(r, w.smoothed.data(), w.binsRe.data(), bins);
                multiply(q, w.smoothed.data(), w.binsIm.data(), bins);
                w.fft.inverse(w.binsRe.data(), w.binsIm.data(), w.frame.data());
                // Square-root Hann twice at a quarter hop sums to 2, hence the 0.5.
                std::int64_t lo = std::max<std::int64_t>(0, -first);
                const std::int64_t hi = std::min(n, length - first);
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
                    overlapAdd(out[static_cast<std::size_t>(c)].data() + (first + lo), w.frame.data() + lo,
                               window.data() + lo, static_cast<std::size_t>(hi - lo));
            }
        }
    };

    const std::int64_t blocks = (frames + kBlockFrames - 1) / kBlockFrames;
    WorkPool* const pool = progress.pool;
    if (pool == nullptr || pool->threads() < 2 || blocks < 2) {
        Scratch w(n, channels, span, bins);
        for (std::int64_t s = 0; s <= frames - 1; s += kBlockFrames) {
            if (!progress.report(static_cast<float>(static_cast<double>(s) / static_cast<double>(frames))))
                return false;
            runBlock(s, w, nullptr);
        }
    } else {
        // Each thread works whole blocks with its own scratch; the progress only rises.
        const auto workers = static_cast<std::size_t>(std::min<std::int64_t>(pool->threads(), blocks));
        std::vector<std::vector<Held>> held(static_cast<std::size_t>(blocks * channels));
        std::atomic<std::int64_t> next{0};
        std::atomic<bool> stopped{false};
        std::mutex reporting;
        std::int64_t started = 0;
        pool->run(workers, [&](std::size_t) {
            Scratch w(n, channels, span, bins);
            for (;;) {
                const std::int64_t b = next.fetch_add(1);
                if (b >= blocks || stopped.load())
                    return;
                {
                    std::lock_guard<std::mutex> lock(reporting);
                    started = std::max(started, b);
                    if (!progress.report(static_cast<float>(static_cast<double>(started * kBlockFrames) /
                                                            static_cast<double>(frames)))) {
                        stopped = true;
                        return;
                    }
                }
                runBlock(b * kBlockFrames, w, &held[static_cast<std::size_t>(b * channels)]);
            }
        });
        if (stopped.load())
            return false;
        for (std::int64_t b = 1; b < blocks; ++b)
            for (int c = 0; c < channels; ++c)
                for (const Held& part : held[static_cast<std::size_t>(b * channels + c)]) {
                    float* acc = out[static_cast<std::size_t>(c)].data() + part.from;
                    for (std::size_t i = 0; i < part.terms.size(); ++i)
                        acc[i] += part.terms[i];
                }
    }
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
