/*
 * Estimates the fundamental of the mono sum. Two identical low-pass biquads band-limit the signal,
 * and only every factor-th output is kept. Once 512 decimated samples are buffered, analyse
 * compares the first 256 with lags up to maxLag by a cumulative-mean normalised difference. The
 * newer half is then kept, so analyses come every 256 decimated samples.
 */
#include "suite/F0Tracker.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <numbers>

namespace sk::suite {

void F0Tracker::prepare(double sampleRate) noexcept
{
    rate = sampleRate;
    // At 48 kHz, lround(12) = 12, so decimatedRate is 4000 Hz.
    factor = std::max(1, static_cast<int>(std::lround(0.00025 * rate)));
    decimatedRate = rate / factor;

    // The cutoff stays at most 1000 Hz, below 0.4 of the decimated rate and below the full-rate
    // Nyquist, with a 5 Hz floor. At 48 kHz it is 1000 Hz.
    double fc = std::min(std::min(0.4 * decimatedRate, 1000.0), 0.4995 * rate);
    if (fc < 5.0)
        fc = 5.0;
    const double w = 2.0 * std::numbers::pi * fc / rate;
    const double alpha = std::sin(w) * 0.7071;
    const double cw = std::cos(w);
    BiquadCoeffs c;
    c.b0 = (1.0 - cw) / 2.0 / (1.0 + alpha);
    c.b1 = (1.0 - cw) / (1.0 + alpha);
    c.b2 = c.b0;
    c.a1 = -2.0 * cw / (1.0 + alpha);
    c.a2 = (1.0 - alpha) / (1.0 + alpha);
    lowPass1 = BiquadSection{c};
    lowPass2 = BiquadSection{c};

    // At 4 kHz this gives lags 8 to 66, about 500 Hz down to 60 Hz. Capping maxLag at 255 keeps
    // buffer[j + i] inside 512 samples for every j below 256.
    minLag = std::max(2, static_cast<int>(0.002 * decimatedRate));
    maxLag = std::min(255, static_cast<int>(decimatedRate / 60.0));
    phase = 0;
    buffered = 0;
    std::fill(std::begin(buffer), std::end(buffer), 0.0f);
    result = 0.0f;
}

bool F0Tracker::process(const float* left, const float* right, int frames) noexcept
{
    bool found = false;
    for (int i = 0; i < frames; ++i) {
        const float m = (left[i] + right[i]) * 0.5f;
        const float y1 = static_cast<float>(lowPass1.process(static_cast<double>(m)));
        const float y2 = static_cast<float>(lowPass2.process(static_cast<double>(y1)));
        if (++phase < factor)
            continue;
        phase = 0;
        buffer[buffered++] = y2;
        if (buffered == kBufferLength) {
            if (analyse())
                found = true;
            std::copy(buffer + kWindow, buffer + kBufferLength, buffer);
            buffered = kWindow;
        }
    }
    return found;
}

bool F0Tracker::analyse() noexcept
{
    double power = 0.0;
    for (int j = 0; j < kWindow; ++j)
        power += static_cast<double>(buffer[j]) * buffer[j];
    if (power / kWindow < 1e-6)
        return false;

    // Cumulative-mean normalised difference, d'(i) at index i.
    double norm[kWindow] = {};
    double sum = 0.0;
    int best = -1;
    for (int i = 1; i <= maxLag; ++i) {
        double d = 0.0;
        for (int j = 0; j < kWindow; ++j) {
            const double e = static_cast<double>(buffer[j]) - buffer[j + i];
            d += e * e;
        }
        sum += d;
        // Each difference is divided by the mean of the differences so far. It falls back to 1.0
        // while all of them are zero.
        norm[i] = sum > 0.0 ? d * i / sum : 1.0;
        // Only lags from minLag whose value dips under 0.15 compete. The smallest wins, and the
        // search stops once a lag more than two past the best is higher than it.
        if (i < minLag || !(norm[i] < 0.15))
            continue;
        if (best < 0 || norm[i] < norm[best])
            best = i;
        else if (i > best + 2 && norm[i] > norm[best])
            break;
    }
    if (best < 0)
        return false;

    double lag = best;
    // A parabola through the two neighbours refines the lag. This is skipped at the edges, where a
    // neighbour is missing or was never computed.
    if (best > 1 && best < maxLag) {
        const double den = norm[best - 1] - 2.0 * norm[best] + norm[best + 1];
        if (std::fabs(den) > 1e-9)
            lag = best + (norm[best - 1] - norm[best + 1]) / (2.0 * den);
    }
    result = static_cast<float>(decimatedRate / lag);
    // result is stored even outside 55..550 Hz, but only a value inside that range reports
    // success.
    return result > 55.0f && result < 550.0f;
}

} // namespace sk::suite
