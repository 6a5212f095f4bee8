/*
 * Shifts the pitch and formants of a stereo stream by overlap-adding Hann grains. write appends
 * input to power-of-two rings. process places synthesis marks, picks an analysis position in the
 * input for each, adds the windowed grain into output rings with a running window sum, and emits
 * the block divided by that sum. Positions are 64-bit sample counts masked into the rings, so the
 * output position can start negative at −latency. prepare must come first; reset, setLatency and
 * idle re-align the output to latency behind the input, and the mark queue carries analysis marks
 * between blocks.
 */
#include "suite/PsolaShifter.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace sk::suite {

int PsolaShifter::longestFor(int latencySamples) noexcept
{
    // L = 1920 gives half 959 and longest 958, for which a 1916-sample grain makes the bound in
    // process min(0, 1919 − 958·2) = 0; any latency under 38 gives 16.
    const int half = (latencySamples - 2) / 2;
    return half < 18 ? 16 : half - 1;
}

void PsolaShifter::prepare(double sampleRate, int latencySamples, int longestPeriod)
{
    rate = sampleRate;
    latency = std::max(0, latencySamples);
    longest = longestPeriod > 0 ? longestPeriod : longestFor(latency);
    // The period used when none is valid is 10 ms of the rate with latency and 2.5 ms without,
    // never under 16: 480 or 120 samples at 48 kHz, where shortest is 40.
    fallback = std::max(16, static_cast<int>(std::lround((latency >= 1 ? 0.01 : 0.0025) * rate)));
    shortest = std::max(8, static_cast<int>(std::floor(rate / 1200.0)));
    // The size is rounded up to a power of two so that & mask wraps every position, negative ones
    // included; L = 1920 and longest 958 need 15912, giving 16384.
    const long long need = 2LL * (latency + 6LL * longest) + 576;
    long long size = 1024;
    while (size < need)
        size *= 2;
    mask = static_cast<std::int32_t>(size - 1);
    for (auto* ring : {&inLeft, &inRight, &outLeft, &outRight, &windowSum})
        ring->assign(static_cast<std::size_t>(size), 0.0f);
    reset();
}

void PsolaShifter::reset() noexcept
{
    for (auto* ring : {&inLeft, &inRight, &outLeft, &outRight, &windowSum})
        std::fill(ring->begin(), ring->end(), 0.0f);
    inputPosition = 0;
    realign();
    active = false;
}

void PsolaShifter::realign() noexcept
{
    // The output starts latency behind the input, with the first synthesis mark there, no offset
    // and an empty queue.
    outputPosition = inputPosition - latency;
    nextMark = static_cast<double>(outputPosition);
    offset = 0.0;
    bound = 0.0;
    queueCount = 0;
    queueHead = 0;
}

void PsolaShifter::clearOutput() noexcept
{
    std::fill(outLeft.begin(), outLeft.end(), 0.0f);
    std::fill(outRight.begin(), outRight.end(), 0.0f);
    std::fill(windowSum.begin(), windowSum.end(), 0.0f);
    active = false;
}

void PsolaShifter::setLatency(int latencySamples) noexcept
{
    latency = std::max(0, latencySamples);
    fallback = std::max(16, static_cast<int>(std::lround((latency >= 1 ? 0.01 : 0.0025) * rate)));
    realign();
    clearOutput();
}

void PsolaShifter::write(const float* left, const float* right, int frames) noexcept
{
    for (int i = 0; i < frames; ++i) {
        const auto k = static_cast<std::size_t>((inputPosition + i) & mask);
        inLeft[k] = left[i];
        inRight[k] = right[i];
    }
    inputPosition += frames;
}

void PsolaShifter::idle() noexcept
{
    realign();
    if (active)
        clearOutput();
}

void PsolaShifter::pushMark(double mark) noexcept
{
    // When the queue is full, the newest mark overwrites the oldest and the head moves on, so the
    // queue keeps the last 16.
    if (queueCount < kQueueSize) {
        queue[(queueHead + queueCount) % kQueueSize] = mark;
        ++queueCount;
    } else {
        queue[queueHead] = mark;
        queueHead = (queueHead + 1) % kQueueSize;
    }
}

void PsolaShifter::process(float* left, float* right, int frames, float period, float ratio, float formant) noexcept
{
    const std::int64_t o0 = outputPosition;
    // For a zero or out-of-range period, the grains use the fallback period and the pitch ratio is
    // forced to 1.
    const bool valid = period > 0.0f && period <= static_cast<float>(longest);
    double grainPeriod = fallback;
    if (!valid)
        ratio = 1.0f;
    else
        grainPeriod = std::max(static_cast<double>(shortest), static_cast<double>(period));
    const int grain = std::max(4, static_cast<int>(std::lround(2.0 * grainPeriod)));
    const int half = grain / 2;
    const float f = std::clamp(formant, 0.5f, 2.0f);
    const float r = std::clamp(ratio, 0.5f, 4.0f);
    // This is the highest offset of analysis from synthesis mark. With it, the farthest sample a
    // grain reads, about a + half·max(f,1), stays at or before t − half + latency − 1. A formant
    // above 1 widens the read and pulls the bound back; the bound is never positive.
    double b = std::min(0.0, (latency - 1) - half * (std::max(static_cast<double>(f), 1.0) + 1.0));
    if (!valid)
        b = std::min(b, bound);
    else
        bound = b;
    active = true;

    const bool plainFormant = std::fabs(f - 1.0f) < 1e-5f;
    const bool plainRatio = std::fabs(r - 1.0f) < 1e-5f;
    const double hop = grainPeriod / r;
    const double twoPi = 2.0 * std::numbers::pi;
    // Places grains until one would start at or past the end of this block; later marks wait for
    // the next call.
    while (nextMark - half < static_cast<double>(o0 + frames)) {
        const double t = nextMark;
        double a = 0.0;
        if (!valid || plainRatio) {
            if (!valid) {
                // Eases back toward the bound instead of jumping when the voice drops out.
                const double w = (offset - b) * 0.5;
                // The gap to the bound halves at each mark, snapping once under half a sample: an
                // offset of −100 toward b = −20 goes −60, −40, −30 and so on.
                offset = std::fabs(w) < 0.5 ? b : b + w;
            } else {
                offset = std::min(b, offset);
            }
            a = t + offset;
            // Unshifted, the queue holds only this mark, so a later shift builds on from this
            // analysis position.
            queueHead = 0;
            queueCount = 1;
            queue[0] = a;
        } else {
            // Analysis marks one grain period apart are extended past the target, and the latest
            // at or before it is used. Since synthesis marks advance by period / r, a ratio above
            // 1 reuses marks and a ratio below 1 skips them.
            const double target = t + b;
            if (queueCount == 0)
                pushMark(target);
            while (markAt(queueCount - 1) < target)
                pushMark(markAt(queueCount - 1) + grainPeriod);
            a = markAt(0);
            for (int k = 1; k < queueCount && markAt(k) <= target + 1e-9; ++k)
                a = markAt(k);
            offset = std::min(a - t, b);
            // Marks more than two periods behind the target are dropped, keeping at least one to
            // build on.
            while (queueCount > 1 && markAt(0) < target - 2.0 * grainPeriod) {
                queueHead = (queueHead + 1) % kQueueSize;
                --queueCount;
            }
        }

        const std::int64_t centre = std::llround(t);
        if (plainFormant) {
            const std::int64_t source = std::llround(a) - half;
            for (int i = 0; i < grain; ++i) {
                const std::int64_t at = centre - half + i;
                // Samples before o0 were already emitted by an earlier block and are skipped.
                if (at < o0)
                    continue;
                // Hann weight sampled at sample centres; the running sum divides the overlap back
                // out, whatever the hop.
                const float w = static_cast<float>(0.5 - 0.5 * std::cos(twoPi * (i + 0.5) / grain));
                const auto k = static_cast<std::size_t>(at & mask);
                const auto s = static_cast<std::size_t>((source + i) & mask);
                outLeft[k] += inLeft[s] * w;
                outRight[k] += inRight[s] * w;
                windowSum[k] += w;
            }
        } else {
            addResampledGrain(a, centre, grain, f, o0);
        }
        nextMark += hop;
    }

    for (int i = 0; i < frames; ++i) {
        const auto k = static_cast<std::size_t>((o0 + i) & mask);
        const float w = windowSum[k];
        // The gain is the inverse window sum. Sums up to 0.05 get a fixed 20, that is 1/0.05, so
        // thin grain edges are not blown up, and a zero sum gives silence.
        const float g = w > 0.05f ? 1.0f / w : (w > 0.0f ? 20.0f : 0.0f);
        left[i] = outLeft[k] * g;
        right[i] = outRight[k] * g;
        // Cleared after reading, so the slot is empty when the ring comes round again.
        outLeft[k] = outRight[k] = windowSum[k] = 0.0f;
    }
    outputPosition += frames;
}

void PsolaShifter::addResampledGrain(double analysisPosition, std::int64_t centre, int grainLength, float formant,
                                     std::int64_t outputStart) noexcept
{
    const int half = grainLength / 2;
    const double twoPi = 2.0 * std::numbers::pi;
    for (int i = 0; i < grainLength; ++i) {
        const std::int64_t at = centre - half + i;
        if (at < outputStart)
            continue;
        // Input is read at formant times the output rate around the analysis position: f = 2 spans
        // twice the input under the same window.
        const double s = (i - half) * static_cast<double>(formant) + analysisPosition;
        const double fl = std::floor(s);
        const double d = s - fl;
        const auto k = static_cast<std::int64_t>(fl);
        const float w = static_cast<float>(0.5 - 0.5 * std::cos(twoPi * (i + 0.5) / grainLength));
        const auto cubic = [&](const std::vector<float>& ring) {
            const double ym = ring[static_cast<std::size_t>((k - 1) & mask)];
            const double y0 = ring[static_cast<std::size_t>(k & mask)];
            const double y1 = ring[static_cast<std::size_t>((k + 1) & mask)];
            const double y2 = ring[static_cast<std::size_t>((k + 2) & mask)];
            // Four-point cubic (Catmull-Rom form): d = 0 gives y0 and d = 1 gives y1.
            return y0 + 0.5 * d * (y1 - ym) + d * d * (ym - 2.5 * y0 + 2.0 * y1 - 0.5 * y2) +
                   d * d * d * (1.5 * (y0 - y1) + 0.5 * (y2 - ym));
        };
        const auto o = static_cast<std::size_t>(at & mask);
        outLeft[o] += static_cast<float>(cubic(inLeft)) * w;
        outRight[o] += static_cast<float>(cubic(inRight)) * w;
        windowSum[o] += w;
    }
}

} // namespace sk::suite
