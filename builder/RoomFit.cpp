/*
 * Estimates how much room a dry take carries. The take is band-limited to 300 Hz–4 kHz and cut
 * into slices of about 5 ms; each slice's level in dB is tagged voiced or not by the analysis
 * frame it maps onto. Quiet gaps of at least 0.3 s that follow a loud slice within 0.15 s count as
 * phrase ends. At each end, the level 100 ms later gives a tail, and a line fitted to the levels
 * from 40 ms to 400 ms gives a decay time. Medians of these fill the estimate, which keeps its
 * defaults when the take is too short or too quiet, or has too few ends.
 */
#include "builder/ChainBuilder.h"

#include "builder/RankSelect.h"
#include "dsp/BiquadSection.h"
#include "dsp/FrameClass.h"

#include <algorithm>
#include <cmath>

namespace sk {

RoomEstimate ChainBuilder::fitRoom(RoomEstimate& out, const float* samples, std::uint64_t count, double rate,
                                   const TakeAnalysis& take)
{
    // Reset first, so every early return hands back the defaults: no decay, and a tail of -99 dB.
    out = RoomEstimate{};
    // Needs at least eight analysis frames, a positive hop and rate (a NaN rate fails too), and
    // two seconds of samples.
    if (samples == nullptr || take.frameClasses.size() < 8 || take.hop < 1 || !(rate > 0.0) ||
        static_cast<double>(count) < 2.0 * rate)
        return out;

    // Slice length is 5 ms but at least 8 samples, so 240 samples at 48 kHz; samples left over
    // that do not fill a slice are never measured.
    const auto s = static_cast<std::uint64_t>(std::max(8L, std::lround(0.005 * rate)));
    const auto n = static_cast<std::size_t>(count / s);
    BiquadSection highPass;
    BiquadSection lowPass;
    highPass.coeffs = designBiquadCookbook(kBiquadHighPass, rate, std::min(300.0, 0.4995 * rate), 0.7071, 0.0);
    lowPass.coeffs = designBiquadCookbook(kBiquadLowPass, rate, std::min(4000.0, 0.4995 * rate), 0.7071, 0.0);
    std::vector<float> level(n, -120.0f);
    std::vector<float> all;
    std::vector<float> voiced;
    const auto frames = static_cast<std::int64_t>(take.frameClasses.size());
    for (std::size_t i = 0; i < n; ++i) {
        double sum = 0.0;
        for (std::uint64_t j = i * s; j < (i + 1) * s; ++j) {
            const auto y = static_cast<float>(
                lowPass.process(static_cast<double>(static_cast<float>(highPass.process(samples[j])))));
            sum += static_cast<double>(y) * y;
        }
        // Mean power of the slice in dB, floored at -300 dB so that digital silence still gives a
        // finite level.
        level[i] = static_cast<float>(10.0 * std::log10(std::max(1e-30, sum / static_cast<double>(s))));
        // Slices at -110 dB or below stay in level but are kept out of the floor percentile.
        if (level[i] > -110.0f)
            all.push_back(level[i]);
        // Roughly the frame whose centre lies nearest the slice start, held inside the frame list.
        const std::int64_t frame = std::clamp<std::int64_t>(
            (static_cast<std::int64_t>(i * s) + take.hop / 2 - take.frameLength / 2) / take.hop, 0, frames - 1);
        if (take.frameClasses[static_cast<std::size_t>(frame)] == classByte(FrameClass::voiced))
            voiced.push_back(level[i]);
    }
    // Needs at least 20 voiced and 40 non-silent slices.
    if (voiced.size() < 20 || all.size() < 40)
        return out;
    const float floor = percentileOf(all, 5);
    const float voice = percentileOf(voiced, 50);
    // The median voice must stand 20 dB over the 5th-percentile floor; written negated so a NaN
    // level also returns.
    if (!(voice >= floor + 20.0f))
        return out;

    // Slices per second: at 48 kHz with 240-sample slices m is 200, giving u 4, o 20, r 60, back
    // 30, reach 80 and fitStart 8.
    const double m = rate / static_cast<double>(s);
    const auto slices = [m](double seconds) { return static_cast<std::int64_t>(std::lround(seconds * m)); };
    const std::int64_t u = slices(0.04) / 2;
    const std::int64_t o = slices(0.1);
    const std::int64_t r = slices(0.3);
    const std::int64_t back = slices(0.15);
    const std::int64_t reach = slices(0.4);
    const std::int64_t fitStart = slices(0.04);
    const float loud = percentileOf(voiced, 70) - 8.0f;
    const float decayFloor = floor + 6.0f;
    const float split = std::max(loud, decayFloor);
    const auto total = static_cast<std::int64_t>(n);
    const auto at = [&](std::int64_t i) { return level[static_cast<std::size_t>(i)]; };

    std::vector<float> tails;
    std::vector<float> decays;
    // Starting at 1 keeps start - 1 inside the list.
    std::int64_t i = 1;
    while (i < total) {
        if (at(i) >= split) {
            ++i;
            continue;
        }
        const std::int64_t start = i;
        while (i < total && at(i) < split)
            ++i;
        // A gap under 0.3 s is skipped; i already stands past it.
        if (i - start < r)
            continue;
        std::int64_t end = -1;
        // Looks back at most 0.15 s before the gap for the last slice at or above loud.
        for (std::int64_t j = start - 1; j >= std::max<std::int64_t>(0, start - back); --j)
            if (at(j) >= loud) {
                end = j;
                break;
            }
        // The end + reach bound also keeps every index read below, in the tail window and the fit,
        // inside the list.
        if (end < 0 || end + reach >= total)
            continue;
        const float phraseLevel = at(end);
        double power = 0.0;
        int used = 0;
        // Mean power, not mean dB, of the 2u + 1 slices centred 100 ms after the end.
        for (std::int64_t j = end + o - u; j <= end + o + u; ++j) {
            power += std::pow(10.0, at(j) / 10.0);
            ++used;
        }
        if (used >= 2)
            power /= used;
        const auto tail = static_cast<float>(10.0 * std::log10(std::max(1e-30, power)));
        // A tail within 6 dB of the phrase's own level is not counted as a decay.
        if (tail > phraseLevel - 6.0f)
            continue;
        tails.push_back(tail - voice);

        double st = 0.0;
        double stt = 0.0;
        double sl = 0.0;
        double stl = 0.0;
        int k = 0;
        // Least-squares line of level against seconds, from 40 ms after the end up to 400 ms,
        // stopping at the first slice below floor + 6 dB.
        for (std::int64_t j = end + fitStart; j <= end + reach && at(j) >= decayFloor; ++j) {
            const double t = static_cast<double>((j - end) * static_cast<std::int64_t>(s)) / rate;
            st += t;
            stt += t * t;
            sl += at(j);
            stl += t * at(j);
            ++k;
        }
        const double den = k * stt - st * st;
        // Needs six points and a slope between -600 and -20 dB/s, so T60 = -60 / slope falls
        // between 0.1 and 3 s; for example, -120 dB/s gives 0.5 s.
        if (k >= 6 && den > 1e-12) {
            const double slope = (k * stl - st * sl) / den;
            if (slope > -600.0 && slope < -20.0)
                decays.push_back(static_cast<float>(-60.0 / slope));
        }
    }

    // Counts the accepted tails; the decays may be fewer.
    out.offsetCount = static_cast<float>(tails.size());
    if (decays.size() >= 3) {
        out.t60Seconds = percentileOf(decays, 50);
        const float p75 = percentileOf(decays, 75);
        const float p25 = percentileOf(decays, 25);
        out.decaySpread = (p75 - p25) / std::max(out.t60Seconds, 0.05f);
    }
    if (tails.size() >= 3)
        out.tailDb = percentileOf(tails, 50);
    return out;
}

} // namespace sk
