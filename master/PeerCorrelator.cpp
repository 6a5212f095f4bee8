/*
 * Cross-correlates the last window samples of two signals through one zero-padded FFT and picks
 * the lag of highest correlation within plus or minus maxLag. prepare sizes and clears every
 * buffer, so it must run before crossCorrelationDelay, which returns no match while fft is unset.
 * Each call overwrites the correlator's buffers, so one correlator serves one caller at a time.
 * The result carries the lag, the second signal's gain inside the first and a normalised peak.
 */
#include "master/PeerCorrelator.h"

#include <algorithm>
#include <cmath>

namespace sk {

void PeerCorrelator::prepare(unsigned windowSamples, unsigned maxLagSamples)
{
    window = static_cast<std::int32_t>(windowSamples);
    maxLag = static_cast<std::int32_t>(maxLagSamples);
    // The padding must hold the window plus maxLag zeros on each side, so that circular
    // wrap-around cannot fold one lag onto another. For example, window 1024 and maxLag 480 need
    // 1986, which rounds up to a size of 2048; the smallest size is 64.
    const std::int64_t need = static_cast<std::int64_t>(windowSamples) + 2 * static_cast<std::int64_t>(maxLagSamples) + 2;
    std::int64_t n = 64;
    while (n < need)
        n *= 2;
    size = static_cast<std::int32_t>(n);
    fft = std::make_unique<RealFft>(size);
    first.assign(static_cast<std::size_t>(size), 0.0f);
    second.assign(static_cast<std::size_t>(size), 0.0f);
    correlation.assign(static_cast<std::size_t>(size), 0.0f);
    const std::size_t bins = static_cast<std::size_t>(size / 2 + 1);
    firstRe.assign(bins, 0.0f);
    firstIm.assign(bins, 0.0f);
    secondRe.assign(bins, 0.0f);
    secondIm.assign(bins, 0.0f);
}

PeerMatch crossCorrelationDelay(PeerCorrelator& c, const std::vector<float>& first, const std::vector<float>& second,
                                bool interpolate)
{
    PeerMatch match;
    if (!c.fft || c.window <= 0)
        return match;
    const std::size_t w = static_cast<std::size_t>(c.window);
    if (first.size() < w || second.size() < w)
        return match;

    std::fill(c.first.begin(), c.first.end(), 0.0f);
    std::fill(c.second.begin(), c.second.end(), 0.0f);
    const std::size_t at = static_cast<std::size_t>(c.maxLag);
    // Both windows start at offset maxLag, so zeros lie on each side of them within the padded
    // buffer.
    std::copy(first.end() - static_cast<std::ptrdiff_t>(w), first.end(), c.first.begin() + static_cast<std::ptrdiff_t>(at));
    std::copy(second.end() - static_cast<std::ptrdiff_t>(w), second.end(),
              c.second.begin() + static_cast<std::ptrdiff_t>(at));
    double e1 = 0.0;
    double e2 = 0.0;
    for (std::size_t i = 0; i < w; ++i) {
        e1 += static_cast<double>(c.first[at + i]) * c.first[at + i];
        e2 += static_cast<double>(c.second[at + i]) * c.second[at + i];
    }
    // Mean square below 1e-6 for the second signal, or below 1e-9 for the first, counts as silence
    // and returns the default match with found false.
    if (e2 < 1e-6 * static_cast<double>(w) || e1 < 1e-9 * static_cast<double>(w))
        return match;

    c.fft->forward(c.first.data(), c.firstRe.data(), c.firstIm.data());
    c.fft->forward(c.second.data(), c.secondRe.data(), c.secondIm.data());
    // first x conj(second), kept in the first spectrum.
    for (std::size_t k = 0; k < c.firstRe.size(); ++k) {
        const double ar = c.firstRe[k], ai = c.firstIm[k];
        const double br = c.secondRe[k], bi = c.secondIm[k];
        c.firstRe[k] = static_cast<float>(ar * br + ai * bi);
        c.firstIm[k] = static_cast<float>(ai * br - ar * bi);
    }
    c.fft->inverse(c.firstRe.data(), c.firstIm.data(), c.correlation.data());

    const std::int32_t n = c.size;
    // Negative lags wrap to the end of the circular result, so lag -3 with n 2048 reads index
    // 2045.
    auto at_lag = [&](std::int32_t k) { return c.correlation[static_cast<std::size_t>((n + k) % n)]; };
    std::int32_t best = -c.maxLag;
    float peak = at_lag(best);
    // The comparison is strict, so on a tie the most negative lag is kept.
    for (std::int32_t k = -c.maxLag + 1; k <= c.maxLag; ++k) {
        const float v = at_lag(k);
        if (v > peak) {
            peak = v;
            best = k;
        }
    }
    double refined = peak;
    // Fits a parabola through the peak and its two neighbours; d < 0 means the curve is concave.
    // For a = 0.5, peak = 1 and b = 0.7, d = -0.8 and the vertex is 1 + 0.04 / 6.4 = 1.00625. The
    // refined value only ever raises the peak, and the lag stays an integer.
    if (interpolate && best > -c.maxLag && best < c.maxLag) {
        const double a = at_lag(best - 1);
        const double b = at_lag(best + 1);
        const double d = a - 2.0 * peak + b;
        if (d < 0.0) {
            const double p = peak - (a - b) * (a - b) / (8.0 * d);
            if (p > refined)
                refined = p;
        }
    }
    match.lag = best;
    // The peak is divided by the second signal's energy to give its gain inside the first. The
    // ratio is floored at 1e-6, so the level never reads below -120 dB.
    match.levelDb = static_cast<float>(20.0 * std::log10(std::max(1e-6, refined / e2)));
    match.peak = static_cast<float>(refined / std::sqrt(e1 * e2));
    // A normalised peak of 0.3 or less leaves found false, but the lag and levels are still filled
    // in.
    match.found = match.peak > 0.3f;
    return match;
}

} // namespace sk
