// Judges for the rack's time-based effects, written apart from the modules: plain
// cookbook cut filters, a windowed-DFT peak finder and Schroeder's backward
// integration of an impulse response.
#pragma once

#include "dsp/StereoBuffer.h"
#include "suite/ParamValues.h"
#include "suite/Rack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>
#include <random>
#include <utility>
#include <vector>

namespace sk::test {

// The rows with Suite On and one module's on row set.
inline suite::ParamValues rowsWith(int onRow)
{
    suite::ParamValues v = suite::defaultValues();
    v[suite::row::kSuiteOn] = 1.0f;
    v[static_cast<std::size_t>(onRow)] = 1.0f;
    return v;
}

// Plain direct-form cookbook filter (Q 0.7071), double precision throughout.
struct PlainCut {
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;

    PlainCut(bool highPass, double hz, double rate)
    {
        const double w = 2.0 * 3.141592653589793 * hz / rate;
        const double alpha = std::sin(w) / (2.0 * 0.7071);
        const double c = std::cos(w);
        const double a0 = 1.0 + alpha;
        if (highPass) {
            b0 = b2 = (1.0 + c) / 2.0 / a0;
            b1 = -(1.0 + c) / a0;
        } else {
            b0 = b2 = (1.0 - c) / 2.0 / a0;
            b1 = (1.0 - c) / a0;
        }
        a1 = -2.0 * c / a0;
        a2 = (1.0 - alpha) / a0;
    }
    double operator()(double x)
    {
        const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

// x through a high-pass at lowHz and a low-pass at highHz.
inline std::vector<double> plainBand(const std::vector<float>& x, double lowHz, double highHz, double rate)
{
    PlainCut hp(true, lowHz, rate), lp(false, highHz, rate);
    std::vector<double> y(x.size());
    for (std::size_t i = 0; i < x.size(); ++i)
        y[i] = lp(hp(x[i]));
    return y;
}

// The frequency of the strongest component near `guessHz`: a Hann-windowed DFT on a
// fine grid, then a parabola through the log magnitudes around the best point.
inline double peakFrequency(const std::vector<float>& x, std::size_t from, std::size_t count, double rate,
                            double guessHz, double spanHz = 20.0)
{
    std::vector<double> windowed(count);
    for (std::size_t i = 0; i < count; ++i)
        windowed[i] = (0.5 - 0.5 * std::cos(2.0 * 3.141592653589793 * static_cast<double>(i) /
                                           static_cast<double>(count - 1))) *
                      static_cast<double>(x[from + i]);
    auto magnitude = [&](double hz) {
        std::complex<double> sum = 0.0;
        std::complex<double> phasor = 1.0;
        const std::complex<double> turn = std::polar(1.0, -2.0 * 3.141592653589793 * hz / rate);
        for (std::size_t i = 0; i < count; ++i) {
            sum += windowed[i] * phasor;
            phasor *= turn;
        }
        return std::log(std::abs(sum) + 1e-300);
    };
    const double resolution = rate / static_cast<double>(count);
    double delta = resolution / 4.0;
    double best = guessHz;
    double bestValue = magnitude(best);
    for (double f = guessHz - spanHz; f <= guessHz + spanHz; f += delta) {
        const double m = magnitude(f);
        if (m > bestValue) {
            bestValue = m;
            best = f;
        }
    }
    // Refine: halve the grid around the best point a few times, then a parabola.
    for (int round = 0; round < 6; ++round) {
        delta *= 0.5;
        const double lo = magnitude(best - delta), hi = magnitude(best + delta);
        if (lo > bestValue) {
            best -= delta;
            bestValue = lo;
        } else if (hi > bestValue) {
            best += delta;
            bestValue = hi;
        }
    }
    const double lo = magnitude(best - delta), hi = magnitude(best + delta);
    const double denominator = lo - 2.0 * bestValue + hi;
    return denominator < 0.0 ? best + 0.5 * delta * (lo - hi) / denominator : best;
}

// Reverberation time from an impulse response: Schroeder's backward-integrated energy,
// a straight line fitted between the -5 dB and -25 dB points, extended to -60 dB.
inline double schroederDecaySeconds(const std::vector<double>& energy, double rate)
{
    std::vector<double> curve(energy.size());
    double sum = 0.0;
    for (std::size_t i = energy.size(); i-- > 0;) {
        sum += energy[i];
        curve[i] = sum;
    }
    const double total = curve.front();
    double sx = 0, sy = 0, sxx = 0, sxy = 0, n = 0;
    for (std::size_t i = 0; i < curve.size(); ++i) {
        const double db = 10.0 * std::log10(curve[i] / total);
        if (db > -5.0 || db < -25.0)
            continue;
        const double t = static_cast<double>(i) / rate;
        sx += t;
        sy += db;
        sxx += t * t;
        sxy += t * db;
        n += 1.0;
    }
    const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
    return -60.0 / slope;
}

inline double energyOf(const std::vector<float>& x, std::size_t from, std::size_t to)
{
    double e = 0.0;
    for (std::size_t i = from; i < std::min(to, x.size()); ++i)
        e += static_cast<double>(x[i]) * x[i];
    return e;
}

inline double db(double ratio) { return 10.0 * std::log10(ratio); }

inline StereoBuffer bufferOf(std::vector<float>& left, std::vector<float>& right, std::size_t at = 0)
{
    StereoBuffer b;
    b.channels[0] = left.data() + at;
    b.channels[1] = right.data() + at;
    return b;
}

// Two channels of uniform noise in [-level, level), drawn left, right, left, ...
inline void noise(std::vector<float>& left, std::vector<float>& right, std::size_t frames, unsigned seed,
                  float level = 0.3f)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-level, level);
    left.resize(frames);
    right.resize(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        left[i] = u(rng);
        right[i] = u(rng);
    }
}

using ChannelPair = std::pair<std::vector<float>, std::vector<float>>;

// Whether two renders agree bit for bit from frame `from` on.
inline bool sameFrom(const ChannelPair& a, const ChannelPair& b, std::size_t from)
{
    bool same = true;
    for (std::size_t i = from; i < a.first.size() && same; ++i)
        same = a.first[i] == b.first[i] && a.second[i] == b.second[i];
    return same;
}

// The 80th block of 256 frames out of a rack running `rows` with the host's wet amount
// held at 0 all along, the same input in every block.
inline ChannelPair rackBlockAtWetZero(const suite::ParamValues& rows, const std::vector<float>& left,
                                      const std::vector<float>& right, double rate)
{
    auto rack = std::make_unique<suite::Rack>();
    rack->prepare(rate, 0, 48);
    rack->setParameters(rows);
    ChannelPair last;
    for (int b = 0; b < 80; ++b) {
        rack->setWetAmount(0.0f);
        std::vector<float> bl = left, br = right;
        StereoBuffer buffer = bufferOf(bl, br);
        rack->process(buffer, 256);
        if (b == 79)
            last = {std::move(bl), std::move(br)};
    }
    return last;
}

// Runs an in-place module over whole channels in calls of `block` frames.
template <class Module>
void runInBlocks(Module& module, std::vector<float>& left, std::vector<float>& right, int block)
{
    for (std::size_t at = 0; at < left.size(); at += static_cast<std::size_t>(block)) {
        const int n = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(block), left.size() - at));
        module.process(bufferOf(left, right, at), n);
    }
}

// A module run over a copy of `signal` in calls of `block` frames, `later` applied at
// frame `changeAt`; calls never straddle that frame, so every split applies it there.
template <class Module>
ChannelPair renderChangingAt(Module& module, const suite::ParamValues& later, ChannelPair signal,
                             std::size_t changeAt, int block)
{
    auto& [left, right] = signal;
    for (std::size_t at = 0; at < left.size();) {
        if (at == changeAt)
            module.apply(later, true);
        const std::size_t end = at < changeAt ? changeAt : left.size();
        const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(block), end - at);
        module.process(bufferOf(left, right, at), static_cast<int>(n));
        at += n;
    }
    return signal;
}

// Controls stepped on a grid of 32 frames of the running total make any split of the same
// frames agree bit for bit with the 32-frame render from `from` on (once the on ramp, which
// moves per call, has settled).
template <class Render>
void expectBlockSizesAgree(Render render, std::size_t from)
{
    const ChannelPair reference = render(32);
    for (int block : {1, 7, 33, 256})
        EXPECT_TRUE(sameFrom(reference, render(block), from)) << "blocks of " << block;
}

// The largest change a render made to either channel of its input.
inline float largestChange(const ChannelPair& out, const std::vector<float>& left, const std::vector<float>& right)
{
    float most = 0.0f;
    for (std::size_t i = 0; i < left.size(); ++i)
        most = std::max({most, std::fabs(out.first[i] - left[i]), std::fabs(out.second[i] - right[i])});
    return most;
}

} // namespace sk::test
