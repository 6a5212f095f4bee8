/*
 * Reduces hiss per band. Seven low-pass crossovers split the signal into eight bands: differences
 * of neighbouring low-passes, plus the rest above the top one, so at unity gain the bands sum back
 * to the input. analyse smooths each band's power on the mono key and compares it with a threshold
 * taken from the manual floor or from the band's tracked floor. It glides a per-band dB reduction
 * that passes through a delay ring into gainRows. process splits each channel with identical
 * filters, weights the bands by those rows and crossfades the result with the dry signal by the
 * ramp. Every blockLength samples, trackFloors updates the floors.
 */
#include "suite/Hiss.h"

#include "chain/NearestInt.h"
#include "dsp/FastMath.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>

namespace sk::suite {

namespace {

constexpr float kInfinity = std::numeric_limits<float>::infinity();

int ringSizeFor(long long needed) noexcept
{
    int size = 16;
    // The size doubles from 16 and stops at 2^30.
    while (size < needed && size < (1 << 30))
        size <<= 1;
    return size;
}

std::complex<double> responseAt(const BiquadCoeffs& c, double w) noexcept
{
    const std::complex<double> z1 = std::polar(1.0, -w);
    const std::complex<double> z2 = z1 * z1;
    // This is the biquad's complex response at the normalised angular frequency w.
    return (c.b0 + c.b1 * z1 + c.b2 * z2) / (1.0 + c.a1 * z1 + c.a2 * z2);
}

} // namespace

void Hiss::prepare(double sampleRate, int hostLatency, const ParamValues& defaults)
{
    rate = sampleRate;
    lookaheadSamples = std::max(hostLatency, 0);
    extraDelay = 0;
    // For example, at 48 kHz with no latency the sum is 1920 + 39 + 268 = 2227, which gives rings
    // of 4096.
    const long long most = static_cast<long long>(lookaheadSamples) + nearestInt(0.04 * rate) + 39 + 268;
    const int size = ringSizeFor(most);
    for (GainRing& ring : gainRings) {
        ring.values.assign(static_cast<std::size_t>(size), 0.0f);
        ring.mask = size - 1;
        ring.write = 0;
    }
    ramp.setTime(kRampSeconds, rate);

    BiquadCoeffs lowPasses[kCrossovers];
    for (int c = 0; c < kCrossovers; ++c) {
        // Each crossover is held at 0.45 of the rate or less.
        const double hz = std::min(0.45 * rate, static_cast<double>(kCrossoverHz[c]));
        lowPasses[c] = designBiquadCookbook(kBiquadLowPass, rate, hz, 0.7071, 0.0);
        analysisFilters[c].coeffs = lowPasses[c];
        processFilters[0][c].coeffs = lowPasses[c];
        processFilters[1][c].coeffs = lowPasses[c];
    }

    // Each band's share of white-noise power, so that a manual broadband floor becomes a
    // floor per band.
    double sums[kBands] = {};
    // Each band's squared response is averaged over 2048 points from 0 to Nyquist. A band passing
    // a quarter of the spectrum at unity gives about -6 dB.
    for (int i = 0; i < 2048; ++i) {
        const double w = (i + 0.5) * std::numbers::pi / 2048.0;
        std::complex<double> lp[kCrossovers];
        for (int c = 0; c < kCrossovers; ++c)
            lp[c] = responseAt(lowPasses[c], w);
        sums[0] += std::norm(lp[0]);
        for (int k = 1; k < kCrossovers; ++k)
            sums[k] += std::norm(lp[k] - lp[k - 1]);
        sums[7] += std::norm(1.0 - lp[6]);
    }
    for (int k = 0; k < kBands; ++k)
        bandOffsetDb[k] = static_cast<float>(10.0 * std::log10(std::max(sums[k] / 2048.0, 1e-12)));

    // Floors are tracked over 100 ms blocks, 4800 samples at 48 kHz.
    blockLength = std::max(32, static_cast<int>(0.1 * rate));
    // Band power is smoothed with a 4 ms time constant, and reductions shrink with about 1.5 ms.
    powerCoef = static_cast<float>(1.0 - std::exp(-250.0 / rate));
    openCoef = static_cast<float>(1.0 - std::exp(-666.667 / rate));

    apply(defaults, false);
    reset();
    // Only prepare clears the floors; reset keeps them.
    resetFloors();
}

void Hiss::apply(const ParamValues& v, bool enabled) noexcept
{
    auto value = [&](int r) { return valueOf(v, r); };
    ramp.target = enabled ? 1.0f : 0.0f;
    autoFloor = isOn(v, row::kHissAuto);
    depthDb = value(row::kHissDepth);
    sensitivityDb = value(row::kHissSens);
    const float release = value(row::kHissRel);
    // The release in ms becomes a per-sample step. Zero or less means instant.
    releaseCoef = release > 0.0f ? static_cast<float>(1.0 - std::exp(-1.0 / (release * 0.001 * rate))) : 1.0f;
    manualFloorDb = value(row::kHissFloor);
    fromHz = value(row::kHissFrom);
    const bool anyDepth = depthDb > 0.01f;
    // A band is active only when its upper crossover lies above fromHz. The top band is active
    // whenever there is any depth.
    for (int k = 0; k < kCrossovers; ++k)
        bandActive[k] = anyDepth && fromHz < kCrossoverHz[k];
    bandActive[7] = anyDepth;
}

int Hiss::gainDelay() const noexcept
{
    // Never more than the rings hold: the newest 256 entries are still being written.
    const long long d = static_cast<long long>(lookaheadSamples) + std::max(extraDelay, 0);
    return static_cast<int>(std::min<long long>(d, static_cast<long long>(gainRings[0].mask) + 1 - kMaxFrames));
}

void Hiss::analyse(const float* left, const float* right, int frames) noexcept
{
    const int n = std::clamp(frames, 0, kMaxFrames);
    const int delay = gainDelay();
    float blockPeak = 0.0f;
    for (int i = 0; i < n; ++i) {
        const double m = (static_cast<double>(left[i]) + static_cast<double>(right[i])) * 0.5;
        double lp[kCrossovers];
        for (int c = 0; c < kCrossovers; ++c)
            lp[c] = analysisFilters[c].process(m);
        float bands[kBands];
        bands[0] = static_cast<float>(lp[0]);
        for (int k = 1; k < kCrossovers; ++k)
            bands[k] = static_cast<float>(lp[k] - lp[k - 1]);
        bands[7] = static_cast<float>(m - lp[6]);

        float sampleReduction = 0.0f;
        for (int k = 0; k < kBands; ++k) {
            const float b = bands[k];
            bandPower[k] += (b * b - bandPower[k]) * powerCoef;
            blockSum[k] += bandPower[k];
            // 3.0103 is 10·log10(2), which turns the log2 of a power into dB.
            const float level = 3.0103f * fastLog2(bandPower[k] + 1e-30f);

            float target = 0.0f;
            bool thresholdKnown = true;
            float threshold = 0.0f;
            // In manual mode the broadband floor is shifted by the band's share. For example, a
            // -80 dB floor, a -6 dB offset and 0 dB sensitivity give -78. In auto mode, a band
            // without a valid floor is never reduced.
            if (!autoFloor)
                threshold = manualFloorDb + 8.0f + bandOffsetDb[k] + sensitivityDb;
            else if (floorValid[k])
                threshold = noiseFloorDb[k] + 8.0f + sensitivityDb;
            else
                thresholdKnown = false;
            // The reduction is two dB per dB under the threshold, capped at depthDb, so 3 dB under
            // gives 6 dB.
            if (thresholdKnown && level < threshold && threshold > -150.0f && bandActive[k])
                target = std::min(2.0f * (threshold - level), depthDb);

            float g = bandReductionDb[k];
            // A growing reduction moves at the release step and a shrinking one at openCoef.
            g += (target - g) * (g <= target ? releaseCoef : openCoef);
            if (g < 0.0001f && target <= 0.0f)
                g = 0.0f;
            bandReductionDb[k] = g;
            // 0.1660964 turns dB into a power-of-two exponent.
            const float gain = g == 0.0f ? 1.0f : fastPow2(-g * 0.1660964f);

            GainRing& ring = gainRings[k];
            ring.write = (ring.write + 1) & ring.mask;
            // Gain minus one is stored so that zeroed rings read back as unity gain. The read sits
            // delay entries behind the newest write.
            ring.values[static_cast<std::size_t>(ring.write)] = gain - 1.0f;
            gainRows[k][i] = 1.0f + ring.values[static_cast<std::size_t>((ring.write - delay) & ring.mask)];

            // The highest reduction per band is kept. peakReduction takes the block's highest only
            // while the ramp is active.
            bandPeakReduction[k] = std::max(bandPeakReduction[k], g);
            sampleReduction = std::max(sampleReduction, g);
        }
        blockPeak = std::max(blockPeak, sampleReduction);

        if (++blockCounter >= blockLength) {
            trackFloors();
            blockCounter = 0;
        }
    }
    if (ramp.active())
        peakReduction = std::max(peakReduction, blockPeak);
}

void Hiss::trackFloors() noexcept
{
    for (int k = 0; k < kBands; ++k) {
        // The block's mean smoothed power, in dB.
        const float h = static_cast<float>(10.0 * std::log10(std::max(blockSum[k] / blockLength, 1e-30)));
        blockSum[k] = 0.0;
        const float previous = lastBlockDb[k];
        lastBlockDb[k] = h;
        // A block under -110 dB still becomes the previous level but does not touch the tracker.
        if (h < -110.0f)
            continue;

        NoiseTracker& t = noiseTrackers[k];
        // A block within 4 dB of the previous one counts as steady. Its level joins the running
        // minimum, and after runTarget such blocks that minimum enters a ten-entry history.
        if (std::abs(h - previous) <= 4.0f) {
            t.runMinDb = std::min(t.runMinDb, h);
            ++t.stableCount;
            if (++t.runLength >= t.runTarget) {
                t.history[t.historyIndex] = t.runMinDb;
                t.historyIndex = (t.historyIndex + 1) % 10;
                t.runMinDb = kInfinity;
                t.runLength = 0;
            }
        }
        // The recent peak rises at once and falls 0.002 dB per block.
        recentPeakDb[k] = h > recentPeakDb[k] ? h : recentPeakDb[k] - 0.002f;

        float lowest = t.runMinDb;
        for (float entry : t.history)
            lowest = std::min(lowest, entry);
        // The candidate sits 1 dB above the lowest of the history and the current run.
        const float candidate = 1.0f + lowest;

        if (floorValid[k]) {
            // A valid floor moves halfway down toward a lower candidate. It rises by 0.3 dB per
            // block, never past the candidate, only after ten times runTarget steady blocks.
            if (candidate < noiseFloorDb[k])
                noiseFloorDb[k] += (candidate - noiseFloorDb[k]) * 0.5f;
            else if (t.stableCount >= 10 * t.runTarget)
                noiseFloorDb[k] = std::min(noiseFloorDb[k] + 0.3f, candidate);
        } else if (t.stableCount >= 5 && (recentPeakDb[k] - candidate > 12.0f || t.stableCount >= 80)) {
            // A first floor needs five steady blocks, plus either a gap of more than 12 dB to the
            // recent peak or 80 steady blocks.
            noiseFloorDb[k] = candidate;
            floorValid[k] = true;
        }
    }
}

void Hiss::process(const StereoBuffer& buffer, int frames) noexcept
{
    // While the ramp is inactive, the audio passes untouched, but analyse keeps tracking.
    if (!ramp.active())
        return;
    const int n = std::clamp(frames, 0, kMaxFrames);
    const RampMove w = ramp.advance(n);
    for (int c = 0; c < 2; ++c) {
        float* data = buffer.channels[c];
        BiquadSection* filters = processFilters[c];
        for (int i = 0; i < n; ++i) {
            const double x = data[i];
            double lp[kCrossovers];
            for (int f = 0; f < kCrossovers; ++f)
                lp[f] = filters[f].process(x);
            // When every row is 1, this sum rebuilds x up to rounding.
            double wet = lp[0] * gainRows[0][i];
            for (int k = 1; k < kCrossovers; ++k)
                wet += (lp[k] - lp[k - 1]) * gainRows[k][i];
            wet += (x - lp[6]) * gainRows[7][i];
            const float xf = data[i];
            // w.at(i) crossfades from dry toward the band-weighted signal.
            data[i] = xf + (static_cast<float>(wet) - xf) * w.at(i);
        }
    }
}

void Hiss::reset() noexcept
{
    for (BiquadSection& f : analysisFilters)
        f.reset();
    for (auto& channel : processFilters)
        for (BiquadSection& f : channel)
            f.reset();
    for (GainRing& ring : gainRings) {
        std::fill(ring.values.begin(), ring.values.end(), 0.0f);
        ring.write = 0;
    }
    // Signal state only. The tracked floors stay until resetFloors.
    blockCounter = 0;
    for (int k = 0; k < kBands; ++k) {
        blockSum[k] = 0.0;
        bandPower[k] = 0.0f;
        bandReductionDb[k] = 0.0f;
        std::fill(std::begin(gainRows[k]), std::end(gainRows[k]), 1.0f);
    }
}

void Hiss::resetFloors() noexcept
{
    for (int k = 0; k < kBands; ++k) {
        NoiseTracker& t = noiseTrackers[k];
        std::fill(std::begin(t.history), std::end(t.history), kInfinity);
        t.runMinDb = kInfinity;
        t.historyIndex = 0;
        t.runLength = 0;
        t.stableCount = 0;
        noiseFloorDb[k] = -120.0f;
        recentPeakDb[k] = -200.0f;
        lastBlockDb[k] = -200.0f;
        floorValid[k] = false;
    }
}

} // namespace sk::suite
