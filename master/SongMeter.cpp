/*
 * Measures a stereo song: K-weighted loudness and peaks through the loudness meter, plus
 * Hann-windowed mid and side power spectra every quarter frame. Each non-silent hop adds to
 * third-octave band energies, low-end and overall side/mid energy and a per-hop channel
 * correlation; loud hops also add to level histograms for three frequency ranges and for the tone
 * regions. `process` feeds live blocks through two rings, while `processSong` handles a whole
 * buffer in 16-hop stretches run as three stages, with the hop arithmetic shared through `addHop`.
 * `prepare` must run first, and `evaluate` turns the accumulators into the analysis array.
 */
#include "master/SongMeter.h"

#include "dsp/PowerSpectrum.h"
#include "dsp/WorkPool.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace sk::master {

namespace {

// Keeps every logarithm finite when an energy is zero.
constexpr double kFloor = 1e-30;

// Tonal-balance target of the 31 bands, dB.
constexpr float kTarget[SongMeter::kBands] = {-10, -6,   -2,   2,    5,    7,    8,    8,    7,    6,    5,
                                              4.3f, 3.6f, 3.0f, 2.3f, 1.5f, 0.8f, 0,    -0.8f, -1.7f, -2.6f, -3.5f,
                                              -4.4f, -5.3f, -6.3f, -7.5f, -9,   -11,  -13.5f, -17,  -22};

// Bands whose mean deviation from the target is the tonal offset.
constexpr int kOffsetFirst = 7;
constexpr int kOffsetLast = 26;

// Centre of the first bin where the running count reaches q of the total; empty
// when the histogram holds nothing.
template <std::size_t Bins>
float percentileBin(const std::array<std::uint32_t, Bins>& histogram, float q, float first, float empty) noexcept
{
    // Bins are half a decibel wide and `first` is the centre of bin 0. For counts {1, 3, …} and q
    // 0.5 the wanted count is 2, first reached at bin 1, giving first + 0.5.
    double total = 0.0;
    for (std::uint32_t c : histogram)
        total += c;
    if (!(total > 0.0))
        return empty;
    const double wanted = total * static_cast<double>(q);
    double running = 0.0;
    for (std::size_t b = 0; b < Bins; ++b) {
        running += histogram[b];
        if (running >= wanted)
            return static_cast<float>(b) * 0.5f + first;
    }
    // Reached only when the wanted count exceeds the total.
    return static_cast<float>(Bins - 1) * 0.5f + first;
}

inline double ratioDb(double num, double den) noexcept
{
    // Both sides are floored, so 0/0 gives 0 dB and a zero numerator over 1 gives −300 dB.
    return 10.0 * std::log10(std::max(kFloor, num) / std::max(kFloor, den));
}

} // namespace

double SongMeter::bandCentre(int band) noexcept { return 1000.0 * std::pow(2.0, (band - 17) / 3.0); }

void SongMeter::prepare(double rate)
{
    sampleRate = rate;
    loudness.prepare(rate);
    // K-weighting for the rate, the same for both channels.
    LoudnessMeter::designKWeighting(rate, loudness.weighting[0][0], loudness.weighting[0][1]);
    loudness.weighting[1][0] = loudness.weighting[0][0];
    loudness.weighting[1][1] = loudness.weighting[0][1];

    // The frame length roughly tracks the rate (8192 frames at 48 kHz, about 0.17 s). The
    // quarter-frame hop gives 75 % overlap, 2048 frames at 48 kHz.
    size = rate <= 50000.0 ? 8192 : (rate <= 100000.0 ? 16384 : 32768);
    hop = size / 4;
    fft = std::make_unique<RealFft>(size);
    const auto n = static_cast<std::size_t>(size);
    const std::size_t bins = n / 2 + 1;
    window.resize(n);
    // Hann window sampled at half-sample offsets (i + 0.5), so it is symmetric with no zero end
    // points.
    for (std::size_t i = 0; i < n; ++i)
        window[i] = static_cast<float>(
            0.5 - 0.5 * std::cos((2.0 * std::numbers::pi * static_cast<double>(i) + std::numbers::pi) / size));
    leftRing.assign(n, 0.0f);
    rightRing.assign(n, 0.0f);
    midFrame.assign(n, 0.0f);
    sideFrame.assign(n, 0.0f);
    midPower.assign(bins, 0.0);
    sidePower.assign(bins, 0.0);
    binBands.assign(bins, BinBands{});
    binRange.assign(bins, -1);

    const double binWidth = rate / size;
    const double halfWidth = rate / (2.0 * size);
    // Bin 0 (DC) gets no band. Each bin is spread over up to three bands by the share of its width
    // that falls inside the band's ±1/6-octave edges; at 48000/8192 a bin lying fully inside
    // 891–1122 Hz gives band 17 weight 1.
    for (std::size_t i = 1; i < bins; ++i) {
        const double f = static_cast<double>(i) * binWidth;
        BinBands& bb = binBands[i];
        for (int b = 0; b < kBands && bb.count < 3; ++b) {
            const double centre = bandCentre(b);
            const double lower = centre * std::pow(2.0, -1.0 / 6.0);
            const double upper = centre * std::pow(2.0, 1.0 / 6.0);
            const double overlap = std::min(upper, f + halfWidth) - std::max(lower, f - halfWidth);
            if (overlap > 0.0) {
                bb.band[bb.count] = b;
                bb.weight[bb.count] = static_cast<float>(overlap / binWidth);
                ++bb.count;
            }
        }
        // Ranges are 20–120 Hz, 120 Hz–3 kHz and 3–20 kHz; bins outside 20 Hz–20 kHz stay −1 and
        // are left out of the range histograms.
        if (f >= 20.0 && f <= 20000.0)
            binRange[i] = f < 120.0 ? 0 : (f < 3000.0 ? 1 : 2);
    }
    for (std::size_t r = 0; r < kToneRegionCount; ++r) {
        // First bin at or above the region's low edge and last at or below its high edge, capped
        // at the Nyquist bin.
        regionFirst[r] = static_cast<std::int32_t>(std::ceil(static_cast<double>(kToneRegions[r].lowHz) * size / rate));
        regionLast[r] =
            std::min(size / 2, static_cast<std::int32_t>(std::floor(static_cast<double>(kToneRegions[r].highHz) * size / rate)));
    }
    // Highest bin of the low-end side/mid sums: floor(8192 · 120 / 48000) = 20 at 48 kHz.
    lowBin = static_cast<std::int32_t>(std::floor(size * 120.0 / rate));

    ringPosition = 0;
    sinceHop = 0;
    clearAccumulators();
}

void SongMeter::clearAccumulators() noexcept
{
    midBandEnergy.fill(0.0);
    sideBandEnergy.fill(0.0);
    midEnergy = sideEnergy = lowMidEnergy = lowSideEnergy = 0.0;
    correlationSum = 0.0;
    correlationCount = 0;
    countedHops = loudHops = 0;
    for (auto& h : rangeHistogram)
        h.fill(0);
    for (auto& h : regionHistogram)
        h.fill(0);
    hopLeftSquares = hopRightSquares = hopCross = 0.0;
}

void SongMeter::process(const float* left, const float* right, int count) noexcept
{
    if (!fft || left == nullptr || count < 1)
        return;
    // The loudness meter is fed up to each hop before the hop is analysed, so that a
    // hop's loudness test reads the loudness at that hop whatever the call's length.
    int done = 0;
    while (done < count) {
        // Each piece stops at the next hop boundary. Mono input reuses the left channel for the
        // rings and sums but gives the loudness meter no right channel.
        const int n = std::min(count - done, hop - sinceHop);
        const float* l = left + done;
        const float* r = right != nullptr ? right + done : l;
        loudness.process(l, right != nullptr ? r : nullptr, n);
        for (int i = 0; i < n; ++i) {
            leftRing[static_cast<std::size_t>(ringPosition)] = l[i];
            rightRing[static_cast<std::size_t>(ringPosition)] = r[i];
            hopLeftSquares += static_cast<double>(l[i]) * l[i];
            hopRightSquares += static_cast<double>(r[i]) * r[i];
            hopCross += static_cast<double>(l[i]) * r[i];
            ringPosition = ringPosition + 1 == size ? 0 : ringPosition + 1;
        }
        done += n;
        sinceHop += n;
        if (sinceHop >= hop) {
            sinceHop = 0;
            spectrumStep();
        }
    }
}

float SongMeter::loudHopThreshold() const noexcept
{
    // 15 LU under the gated loudness so far; -85 (held at -50) before any block passes the gate.
    const double threshold =
        loudness.gatedDurationSeconds() > 0.0 ? static_cast<double>(loudness.integratedLoudness()) - 15.0 : -85.0;
    return static_cast<float>(std::max(threshold, -50.0));
}

void SongMeter::spectrumStep() noexcept
{
    const int n = size;
    const int half = n / 2;
    // Starts at the oldest frame in the ring, so the frame is in time order.
    for (int i = 0; i < n; ++i) {
        int k = ringPosition + i;
        if (k >= n)
            k -= n;
        const float l = leftRing[static_cast<std::size_t>(k)];
        const float r = rightRing[static_cast<std::size_t>(k)];
        midFrame[static_cast<std::size_t>(i)] = (l + r) * 0.5f;
        sideFrame[static_cast<std::size_t>(i)] = (l - r) * 0.5f;
    }
    PowerSpectrum::compute(*fft, midFrame.data(), window.data(), midPower.data());
    PowerSpectrum::compute(*fft, sideFrame.data(), window.data(), sidePower.data());

    double total = 0.0;
    // The DC bin is left out of the total, as it is everywhere in `addHop`.
    for (int i = 1; i <= half; ++i)
        total += midPower[static_cast<std::size_t>(i)] + sidePower[static_cast<std::size_t>(i)];
    addHop(midPower, sidePower, total, loudness.momentary, loudHopThreshold());
}

void SongMeter::addHop(const std::vector<double>& midPowers, const std::vector<double>& sidePowers, double total,
                       float momentary, float loudThreshold) noexcept
{
    const int n = size;
    const int half = n / 2;
    // One-sided power of a Hann-windowed frame as a mean square.
    const double scale = (16.0 / 3.0) / (static_cast<double>(n) * n);
    // The silence test is on the whole hop's mean square, −70 dB relative to full scale.
    if (10.0 * std::log10(std::max(kFloor, scale * total)) < -70.0)
        return; // silent: the open hop's sums carry over

    // Counts only non-silent hops; `evaluate` needs four of them for a valid result.
    ++countedHops;
    double midSum = 0.0;
    double sideSum = 0.0;
    for (int i = 1; i <= half; ++i) {
        const double m = midPowers[static_cast<std::size_t>(i)];
        const double s = sidePowers[static_cast<std::size_t>(i)];
        const BinBands& bb = binBands[static_cast<std::size_t>(i)];
        for (int j = 0; j < bb.count; ++j) {
            midBandEnergy[static_cast<std::size_t>(bb.band[j])] += m * bb.weight[j];
            sideBandEnergy[static_cast<std::size_t>(bb.band[j])] += s * bb.weight[j];
        }
        if (i <= lowBin) {
            lowMidEnergy += m;
            lowSideEnergy += s;
        }
        midSum += m;
        sideSum += s;
    }
    midEnergy += midSum;
    sideEnergy += sideSum;

    // Adds the hop's normalised left/right correlation, skipped when either channel is near
    // silent; `evaluate` averages these.
    if (hopLeftSquares > 1e-12 && hopRightSquares > 1e-12) {
        correlationSum += hopCross / std::sqrt(std::max(kFloor, hopLeftSquares * hopRightSquares));
        ++correlationCount;
    }
    hopLeftSquares = hopRightSquares = hopCross = 0.0;

    // A NaN momentary reading also fails this test, so the hop is not counted as loud.
    if (!(momentary >= loudThreshold))
        return;
    ++loudHops;
    double rangePower[kRanges] = {0.0, 0.0, 0.0};
    for (int i = 1; i <= half; ++i) {
        const std::int32_t range = binRange[static_cast<std::size_t>(i)];
        if (range >= 0)
            rangePower[range] += midPowers[static_cast<std::size_t>(i)] + sidePowers[static_cast<std::size_t>(i)];
    }
    for (int r = 0; r < kRanges; ++r) {
        const double level = 10.0 * std::log10(std::max(kFloor, rangePower[r] * scale));
        // Half-decibel bins starting at −110 dB: −110 dB falls in bin 0 and 0 dB in bin 220, with
        // out-of-range levels clamped to the end bins.
        const int bin = static_cast<int>(std::clamp(std::floor(2.0 * level + 220.0), 0.0, kRangeBins - 1.0));
        ++rangeHistogram[static_cast<std::size_t>(r)][static_cast<std::size_t>(bin)];
    }
    for (std::size_t r = 0; r < kToneRegionCount; ++r) {
        double power = 0.0;
        for (int i = std::max(regionFirst[r], 1); i <= regionLast[r]; ++i)
            power += midPowers[static_cast<std::size_t>(i)] + sidePowers[static_cast<std::size_t>(i)];
        const double level = ratioDb(power, total);
        // Region level relative to the hop's total power: −70 dB falls in bin 0 and 0 dB in bin
        // 140.
        const int bin = static_cast<int>(std::clamp(std::floor(2.0 * level + 140.0), 0.0, kRegionBins - 1.0));
        ++regionHistogram[r][static_cast<std::size_t>(bin)];
    }
}

void SongMeter::hopSpectrum(HopSpectrum& out, const float* left, const float* right, std::size_t end) const noexcept
{
    const auto n = static_cast<std::size_t>(size);
    // A frame ending before `size` frames of song is zero-padded at its start: `end` 2048 with
    // size 8192 gives 6144 zeros. Each spectrum uses its own transform, so spectra can be computed
    // side by side.
    const std::size_t silent = end < n ? n - end : 0; // frames before the song
    for (std::size_t i = 0; i < n; ++i) {
        float l = 0.0f;
        float r = 0.0f;
        if (i >= silent) {
            l = left[end - n + i];
            r = right[end - n + i];
        }
        out.mid[i] = (l + r) * 0.5f;
        out.side[i] = (l - r) * 0.5f;
    }
    PowerSpectrum::compute(*out.fft, out.mid.data(), window.data(), out.midPower.data());
    PowerSpectrum::compute(*out.fft, out.side.data(), window.data(), out.sidePower.data());
    double total = 0.0;
    for (std::size_t i = 1; i <= n / 2; ++i)
        total += out.midPower[i] + out.sidePower[i];
    out.total = total;
}

bool SongMeter::processSong(const float* left, const float* right, std::size_t frames, WorkPool* pool,
                            const std::function<bool(std::size_t)>& fed)
{
    // No input counts as success.
    if (!fft || left == nullptr || frames == 0)
        return true;
    if (right == nullptr)
        right = left;
    // Stretches of 16 hops: the hops of one stretch are transformed side by side, and two
    // stretches of spectra (one being filled, one being summed) are held at a time.
    constexpr std::size_t kHopsPerStretch = 16;
    const auto hopLength = static_cast<std::size_t>(hop);
    const std::size_t stretch = kHopsPerStretch * hopLength;
    // Stretches round up and hops round down. For 100000 frames at hop 2048 there are 48 hops and
    // 4 stretches; the last stretch has no hop, and its 1696 frames only feed loudness, peaks and
    // the open hop sums.
    const std::size_t stretches = (frames + stretch - 1) / stretch;
    const std::size_t hops = frames / hopLength;
    // The loudness readings each hop is analysed at, from the loudness walk.
    std::vector<float> momentaryAt(hops);
    std::vector<float> thresholdAt(hops);
    // Two rooms of 16 spectra; a stretch uses the room given by its parity.
    std::vector<HopSpectrum> spectra(2 * kHopsPerStretch);
    const auto bins = static_cast<std::size_t>(size / 2 + 1);
    for (HopSpectrum& h : spectra) {
        h.fft = std::make_unique<RealFft>(size);
        h.mid.resize(static_cast<std::size_t>(size));
        h.side.resize(static_cast<std::size_t>(size));
        h.midPower.resize(bins);
        h.sidePower.resize(bins);
    }
    const auto hopsIn = [&](std::size_t s, std::size_t& first, std::size_t& last) {
        first = s * kHopsPerStretch;
        last = std::min(hops, first + kHopsPerStretch);
    };
    // The loudness walk leaves the true peak to the hops' pieces, each reading its
    // frames from the frames before them (silence before the song).
    std::vector<float> peaks(stretches * kHopsPerStretch, 0.0f);
    // Primes a true-peak ring with up to 16 frames before `at`; fewer exist near the song's start.
    const auto ringBefore = [](const float* plane, std::size_t at) {
        LoudnessMeter::PeakRing ring;
        const std::size_t history = std::min<std::size_t>(at, 16);
        LoudnessMeter::advanceRing(ring, plane + (at - history), history);
        return ring;
    };
    const auto truePeakOver = [&](std::size_t from, std::size_t to) {
        if (from >= to)
            return 0.0f;
        return LoudnessMeter::truePeakOver(ringBefore(left, from), ringBefore(right, from), left + from, right + from,
                                           to - from);
    };
    // Set while the stages run and cleared afterwards, when the pieces' peaks are added in one
    // pass.
    loudness.truePeakAside = true;
    std::size_t done = 0;
    const auto work = [&](std::size_t stage, std::size_t s) {
        const std::size_t begin = s * stretch;
        const std::size_t end = std::min(frames, begin + stretch);
        std::size_t first, last;
        hopsIn(s, first, last);
        if (stage == 0) {
            // The loudness meter, fed up to each hop's end before the hop is read.
            std::size_t at = begin;
            for (std::size_t h = first; h < last; ++h) {
                // The momentary loudness and threshold are sampled at each hop's end, as `process`
                // would see them live.
                const std::size_t hopEnd = (h + 1) * hopLength;
                loudness.process(left + at, right + at, static_cast<int>(hopEnd - at));
                at = hopEnd;
                momentaryAt[h] = loudness.momentary;
                thresholdAt[h] = loudHopThreshold();
            }
            if (at < end)
                loudness.process(left + at, right + at, static_cast<int>(end - at));
        } else if (stage == 1) {
            // The hops' spectra, each with the true peak of the hop's new frames (the
            // last with the frames after the last hop too).
            HopSpectrum* room = spectra.data() + (s % 2) * kHopsPerStretch;
            const std::size_t spectraCount = last - first;
            // A stretch with no hops still gets one piece, so its trailing frames get a true peak.
            const std::size_t parts = std::max<std::size_t>(spectraCount, 1);
            runPieces(pool, parts, [&](std::size_t k) {
                if (k < spectraCount)
                    hopSpectrum(room[k], left, right, (first + k + 1) * hopLength);
                const std::size_t from = begin + k * hopLength;
                // The last piece runs to the stretch's end and takes in frames after the last hop.
                const std::size_t to = k + 1 == parts ? end : from + hopLength;
                peaks[s * kHopsPerStretch + k] = truePeakOver(from, to);
            });
        } else {
            const HopSpectrum* room = spectra.data() + (s % 2) * kHopsPerStretch;
            std::size_t at = begin;
            // Channel sums run in frame order up to each hop's end, as in `process`, and frames
            // after the last hop stay in the open sums.
            const auto addFrames = [&](std::size_t to) {
                for (; at < to; ++at) {
                    hopLeftSquares += static_cast<double>(left[at]) * left[at];
                    hopRightSquares += static_cast<double>(right[at]) * right[at];
                    hopCross += static_cast<double>(left[at]) * right[at];
                }
            };
            for (std::size_t h = first; h < last; ++h) {
                addFrames((h + 1) * hopLength);
                const HopSpectrum& spectrum = room[h - first];
                addHop(spectrum.midPower, spectrum.sidePower, spectrum.total, momentaryAt[h], thresholdAt[h]);
            }
            addFrames(end);
            // Frames fully summed so far, reported to `fed` as progress.
            done = end;
        }
    };
    bool stopped = false;
    const bool finished = runStages(pool, 3, stretches, work, [&] {
        // Progress is not reported until a stretch has been summed; a false return from `fed`
        // stops the stages.
        if (!fed || done == 0)
            return false;
        stopped = !fed(done);
        return stopped;
    });
    loudness.truePeakAside = false;
    // Peaks are added even when processing stopped early.
    for (float peak : peaks)
        loudness.addTruePeak(peak);
    // Leaves the peak rings holding the song's last 16 frames.
    loudness.peakRing[0] = ringBefore(left, frames);
    loudness.peakRing[1] = ringBefore(right, frames);
    if (!finished || stopped)
        return false;
    if (fed && !fed(frames))
        return false;
    // Sets the hop and ring positions `process` would have reached: 100000 frames give 1696 for
    // both at hop 2048 and size 8192.
    const auto rest = static_cast<std::int32_t>(frames % hopLength);
    sinceHop = rest;
    ringPosition = static_cast<std::int32_t>(frames % static_cast<std::size_t>(size));
    return true;
}

void SongMeter::evaluate(SongAnalysis& out) const noexcept
{
    float* a = out.data();
    // Every slot starts at its default, and `sanitize` runs at the end.
    SongAnalysis::writeDefaults(a);
    const double rate = sampleRate;
    const auto samples = static_cast<double>(loudness.totalSamples);
    a[song::sampleRate] = static_cast<float>(rate);
    a[song::secondsHeard] = static_cast<float>(samples / rate);

    a[song::integratedLufs] = loudness.integratedLoudness();
    a[song::gatedSeconds] = static_cast<float>(loudness.gatedDurationSeconds());
    a[song::maxShortTermLufs] = loudness.maxShortTerm;
    a[song::maxMomentaryLufs] = loudness.maxMomentary;
    a[song::loudnessRange] = loudness.loudnessRange();

    // Peaks are floored at 1e-15, so silence reads −300 dB.
    a[song::truePeakDbtp] = static_cast<float>(20.0 * std::log10(std::max(1e-15, static_cast<double>(loudness.truePeakMax))));
    a[song::samplePeakDbfs] = static_cast<float>(20.0 * std::log10(std::max(1e-15, static_cast<double>(loudness.samplePeakMax))));
    a[song::peakToLoudness] = a[song::truePeakDbtp] - a[song::integratedLufs];

    for (int c = 0; c < 2; ++c) {
        if (samples > 0.0) {
            // DC is the mean sample value per channel; with nothing heard it reads −150.
            const double dc = std::abs(loudness.dcSum[c] / samples);
            a[song::dcDb + c] = dc < 1e-15 ? -300.0f : static_cast<float>(20.0 * std::log10(dc));
        } else {
            a[song::dcDb + c] = -150.0f;
        }
    }
    // Reads 1 when no hop had both channels above the silence floor.
    a[song::correlation] = correlationCount > 0 ? static_cast<float>(correlationSum / static_cast<double>(correlationCount)) : 1.0f;

    a[song::lowSideToMid] = static_cast<float>(ratioDb(lowSideEnergy, lowMidEnergy));
    a[song::sideToMid] = static_cast<float>(ratioDb(sideEnergy, midEnergy));
    a[song::midShare] = static_cast<float>(ratioDb(midEnergy, midEnergy + sideEnergy));
    for (std::size_t b = 0; b < kBands; ++b) {
        // Band levels are relative to the total mid+side energy and floored at −60; side-to-mid
        // per band is clamped to −60…20.
        a[song::bandLevels + b] = static_cast<float>(
            std::max(-60.0, ratioDb(midBandEnergy[b] + sideBandEnergy[b], midEnergy + sideEnergy)));
        a[song::bandSideToMid + b] = static_cast<float>(std::clamp(ratioDb(sideBandEnergy[b], midBandEnergy[b]), -60.0, 20.0));
    }

    constexpr float kRangeQ[4] = {0.1f, 0.5f, 0.9f, 0.99f};
    for (std::size_t q = 0; q < 4; ++q)
        for (std::size_t r = 0; r < kRanges; ++r)
            a[song::rangeP10 + kRanges * q + r] = percentileBin(rangeHistogram[r], kRangeQ[q], -109.75f, -110.0f);
    for (std::size_t r = 0; r < kToneRegionCount; ++r) {
        a[song::regionMedian + r] = percentileBin(regionHistogram[r], 0.5f, -69.75f, -70.0f);
        a[song::regionP95 + r] = percentileBin(regionHistogram[r], 0.95f, -69.75f, -70.0f);
    }

    if (loudness.momentaryBlocks > 0) {
        double total = 0.0;
        for (int b = 0; b < LoudnessMeter::kBins; ++b)
            total += loudness.momentaryCount[b];
        constexpr int kLastShare = static_cast<int>(song::loudnessShares.count) - 1;
        for (int b = 0; b < LoudnessMeter::kBins; ++b)
            a[song::loudnessShares + std::min(b / 5, kLastShare)] += static_cast<float>(loudness.momentaryCount[b] / total);
    }

    a[song::countedHops] = static_cast<float>(countedHops);
    a[song::loudHops] = static_cast<float>(loudHops);
    // Needs at least a second heard and four non-silent hops.
    a[song::valid] = a[song::secondsHeard] >= 1.0f && countedHops >= 4 ? 1.0f : 0.0f;

    double offset = 0.0;
    // Mean band deviation from the target over bands 7–26 (20 bands). If each sits 3 dB above
    // target, the offset is 3 and their deviations are 0.
    for (int b = kOffsetFirst; b <= kOffsetLast; ++b)
        offset += static_cast<double>(a[song::bandLevels + b]) - kTarget[b];
    offset /= kOffsetLast - kOffsetFirst + 1;
    a[song::tonalOffset] = static_cast<float>(offset);
    for (std::size_t b = 0; b < kBands; ++b)
        a[song::bandDeviations + b] = static_cast<float>(static_cast<double>(a[song::bandLevels + b]) - kTarget[b] - offset);

    SongAnalysis::sanitize(a);
}

} // namespace sk::master
