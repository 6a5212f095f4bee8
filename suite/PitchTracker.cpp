/*
 * Estimates the fundamental of a mono stream. Samples go into a ring, and once the ring is full
 * the whole frame is unrolled oldest first and analysed every hop samples. The analysis builds a
 * normalised difference function from prefix energies and an FFT correlation, picks a dip, tries a
 * shorter period, refines the lag by a parabola and passes the frequency through a median of
 * three. prepare must run first, since it sizes every buffer and the FFT plan; f0, rawF0, period
 * and levelDb hold the last frame's results.
 */
#include "suite/PitchTracker.h"

#include <algorithm>
#include <cmath>

namespace sk::suite {

void PitchTracker::prepare(double rate)
{
    sampleRate = rate;
    // At 48 kHz: frame 2048, half 1024, hop 256, minLag floor(43.6) = 43 and maxLag min(1024,
    // 1067) = 1024, so lags cover about 47 Hz to 1116 Hz.
    frameLength = rate <= 50000.0 ? 2048 : (rate <= 100000.0 ? 4096 : 8192);
    half = frameLength / 2;
    hop = frameLength / 8;
    minLag = std::max(2, static_cast<int>(std::floor(rate / 1100.0)));
    maxLag = std::min(half, static_cast<int>(std::ceil(rate / 45.0)));
    ring.assign(static_cast<std::size_t>(frameLength), 0.0f);
    fft.plan(frameLength);
    fft.work.assign(static_cast<std::size_t>(frameLength), {});
    whole.assign(static_cast<std::size_t>(frameLength), {});
    frame.assign(static_cast<std::size_t>(frameLength), 0.0);
    difference.assign(static_cast<std::size_t>(half + 1), 0.0);
    energy.assign(static_cast<std::size_t>(frameLength + 1), 0.0);
    writeIndex = fillCount = hopCounter = 0;
    f0 = rawF0 = period = 0.0f;
    previousRaw = olderRaw = 0.0f;
    framesAnalysed = 0;
    levelDb = -120.0f;
}

bool PitchTracker::pushSample(float x)
{
    ring[static_cast<std::size_t>(writeIndex)] = x;
    writeIndex = (writeIndex + 1) % frameLength;
    if (fillCount < frameLength)
        ++fillCount;
    // The hop counter runs from the first sample, so the first analysis comes on the hop boundary
    // where the ring has just filled, sample 2048 at 48 kHz.
    if (++hopCounter < hop)
        return false;
    hopCounter = 0;
    if (fillCount < frameLength)
        return false;
    analyseFrame();
    return true;
}

void PitchTracker::analyseFrame()
{
    const int n = frameLength;
    // writeIndex points at the oldest sample, so the copy starts there and wraps to put the frame
    // in time order.
    for (int i = 0; i < n; ++i)
        frame[static_cast<std::size_t>(i)] = ring[static_cast<std::size_t>((writeIndex + i) % n)];
    // energy[k] is the sum of squares of the first k samples, so the energy of any run of samples
    // is a difference of two entries.
    energy[0] = 0.0;
    for (int i = 0; i < n; ++i)
        energy[static_cast<std::size_t>(i + 1)] =
            energy[static_cast<std::size_t>(i)] + frame[static_cast<std::size_t>(i)] * frame[static_cast<std::size_t>(i)];

    // Mean square of the first half in dB; the 1e-20 keeps log10 finite on silence, and a frame at
    // or below -60 dB leaves raw at 0, unvoiced.
    levelDb = static_cast<float>(10.0 * std::log10(energy[static_cast<std::size_t>(half)] / half + 1e-20));
    float raw = 0.0f;
    if (levelDb > -60.0f) {
        auto& part = fft.work;
        for (int i = 0; i < n; ++i) {
            const double x = frame[static_cast<std::size_t>(i)];
            // Only the first half goes into part and the rest stays zero, so for tau up to half, i
            // + tau stays inside the frame and the correlation never wraps.
            part[static_cast<std::size_t>(i)] = {i < half ? x : 0.0, 0.0};
            whole[static_cast<std::size_t>(i)] = {x, 0.0};
        }
        fft.transform(part.data(), false);
        fft.transform(whole.data(), false);
        for (int i = 0; i < n; ++i)
            part[static_cast<std::size_t>(i)] = std::conj(part[static_cast<std::size_t>(i)]) * whole[static_cast<std::size_t>(i)];
        // The difference below treats part[tau].real() as the sum over i < half of x[i]·x[i+tau].
        fft.transform(part.data(), true);

        const double eHalf = energy[static_cast<std::size_t>(half)];
        std::vector<double>& d = difference;
        d[0] = 1.0;
        double sum = 0.0;
        for (int tau = 1; tau <= half; ++tau) {
            const double r = part[static_cast<std::size_t>(tau)].real();
            // The sum over i < half of (x[i] − x[i+tau])² expands to the first half's energy, plus
            // the energy of samples tau..tau+half−1, minus twice the correlation; max with 0 drops
            // rounding below zero.
            const double value = std::max(0.0, eHalf + energy[static_cast<std::size_t>(half + tau)] -
                                                   energy[static_cast<std::size_t>(tau)] - 2.0 * r);
            sum += value;
            // Each value is divided by the running mean of values 1..tau, so a dip near 0 marks a
            // period and values near 1 mark none.
            d[static_cast<std::size_t>(tau)] = sum > 0.0 ? value * tau / sum : 1.0;
        }
        auto at = [&](int tau) { return d[static_cast<std::size_t>(tau)]; };

        int tau = -1;
        for (int t = minLag; t <= maxLag; ++t) {
            // The first lag under 0.12 is walked down to the bottom of its dip, so the earliest
            // good period wins over a later multiple.
            if (at(t) < 0.12) {
                tau = t;
                while (tau + 1 <= maxLag && at(tau + 1) < at(tau))
                    ++tau;
                break;
            }
        }
        if (tau < 0) {
            int best = minLag;
            for (int t = minLag + 1; t <= maxLag; ++t)
                if (at(t) < at(best))
                    best = t;
            // With no dip under 0.12, the lowest value in range counts only below 0.35; otherwise
            // tau stays −1 and the frame is unvoiced.
            if (at(best) < 0.35)
                tau = best;
        }
        if (tau > 0) {
            const int found = tau;
            // Tries a half and a third of the found lag: found 200 gives candidates near 100 and
            // 67, each walked to its local minimum; the first under 0.3 and within 0.08 of the
            // found dip replaces it.
            for (int divisor = 2; divisor <= 3; ++divisor) {
                int c = static_cast<int>(std::lround(found / static_cast<double>(divisor)));
                if (c < minLag + 1)
                    continue;
                while (c > minLag && at(c - 1) < at(c))
                    --c;
                while (c + 1 <= maxLag && at(c + 1) < at(c))
                    ++c;
                if (at(c) < 0.3 && at(c) < at(found) + 0.08) {
                    tau = c;
                    break;
                }
            }
            double lag = tau;
            // The parabola through the three values around tau has its vertex, held within half a
            // sample, as the fractional lag; tau < half keeps tau + 1 inside d.
            if (tau != 1 && tau < half) {
                const double a = at(tau - 1), b = at(tau), c = at(tau + 1);
                const double den = a - 2.0 * b + c;
                if (den > 1e-12)
                    lag = tau + std::clamp((a - c) / (2.0 * den), -0.5, 0.5);
            }
            raw = static_cast<float>(sampleRate / lag);
        }
    }

    rawF0 = raw;
    const float previous = previousRaw;
    const float older = olderRaw;
    if (framesAnalysed < 3)
        ++framesAnalysed;
    // Median of three: one voiced frame between unvoiced ones gives 0, one dropout in a
    // voiced run is bridged.
    f0 = framesAnalysed >= 3 ? std::max(std::min(raw, previous), std::min(std::max(raw, previous), older)) : raw;
    olderRaw = previous;
    previousRaw = raw;
    // Period in samples of the smoothed f0, or 0 when unvoiced.
    period = f0 > 0.0f ? static_cast<float>(sampleRate / f0) : 0.0f;
}

} // namespace sk::suite
