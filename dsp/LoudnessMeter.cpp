/*
 * Measures loudness and peaks sample by sample. process K-weights each channel through its own two
 * biquad stages and sums both channels' squares into 100 ms blocks. endBlock turns the ring of the
 * last 30 block powers into momentary and short-term loudness, filing each reading into a 0.1 LU
 * histogram. The gated readings read only those histograms, each through gateBin. True peak comes
 * either from truePeakStep in process or, with truePeakAside set, from truePeakOver and
 * addTruePeak.
 */
#include "dsp/LoudnessMeter.h"

#include "dsp/BiquadSection.h"
#include "dsp/KWeightingDesign.h"
#include "dsp/LimiterPeakDetector.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <numbers>

namespace sk {

namespace {

inline float runStage(LoudnessMeter::WeightingStage& s, float x) noexcept
{
    return static_cast<float>(BiquadSection::step<BiquadAddOrder::StateBeforeFeedback>(s, s.s1, s.s2, x));
}

// Floors the mean square at 1e-30, so silence reads about -300.7 rather than minus infinity; a
// mean square of 1 reads -0.691.
float loudnessOf(double meanSquare) noexcept
{
    return static_cast<float>(10.0 * std::log10(std::max(1e-30, meanSquare)) - 0.691);
}

// First bin of the relative gate over one histogram; -1 when nothing was entered.
int gateBin(const double* energy, const std::int32_t* count, double relativeGate) noexcept
{
    // A mean at -23 LUFS with a gate of 10 gives -33, bin floor(-330 + 700) = 370. Callers sum
    // from that whole bin, so blocks in the gate's own bin count even when slightly below it.
    double e = 0.0;
    double c = 0.0;
    for (int b = 0; b < LoudnessMeter::kBins; ++b) {
        e += energy[b];
        c += count[b];
    }
    if (!(c > 0.0))
        return -1;
    const float gate = static_cast<float>(10.0 * std::log10(e / c) - 0.691) - static_cast<float>(relativeGate);
    // a NaN gate (no usable energy) opens the gate fully rather than index anything
    const float g = std::isnan(gate) ? -70.0f : std::max(gate, -70.0f);
    const float bin = std::floor(10.0f * g + 700.0f);
    return static_cast<int>(std::clamp(bin, 0.0f, static_cast<float>(LoudnessMeter::kBins - 1)));
}

} // namespace

// Zeroes both stages' state along with the coefficients, so a redesign also clears the filter
// memory.
void LoudnessMeter::designKWeighting(double fs, WeightingStage& shelf, WeightingStage& highPass) noexcept
{
    const KWeightingDesign d = KWeightingDesign::at(fs, KWeightingDesign::Rounding::FoldedFactors);
    shelf = {d.shelf.b0, d.shelf.b1, d.shelf.b2, d.shelf.a1, d.shelf.a2, 0.0, 0.0};
    highPass = {d.highPass.b0, d.highPass.b1, d.highPass.b2, d.highPass.a1, d.highPass.a2, 0.0, 0.0};
}

void LoudnessMeter::prepare(double rate)
{
    (void)buildLimiterPeakTable();
    sampleRate = rate;
    // A block is 100 ms rounded, at least 16 samples: 48000 Hz gives 4800, 44100 Hz gives 4410.
    blockLength = static_cast<std::int32_t>(std::max<long long>(16, std::llround(0.1 * rate)));
    samplesInBlock = 0;
    blocksClosed = 0;
    ringIndex = 0;
    blockSum = 0.0;
    std::fill(std::begin(blockPower), std::end(blockPower), 0.0);
    designKWeighting(rate, weighting[0][0], weighting[0][1]);
    weighting[1][0] = weighting[0][0];
    weighting[1][1] = weighting[0][1];
    peakRing[0] = PeakRing{};
    peakRing[1] = PeakRing{};
    std::fill(std::begin(momentaryEnergy), std::end(momentaryEnergy), 0.0);
    std::fill(std::begin(momentaryCount), std::end(momentaryCount), 0);
    momentaryBlocks = 0;
    std::fill(std::begin(shortTermEnergy), std::end(shortTermEnergy), 0.0);
    std::fill(std::begin(shortTermCount), std::end(shortTermCount), 0);
    shortTermBlocks = 0;
    momentary = shortTerm = maxMomentary = maxShortTerm = kSilenceLufs;
    truePeakMax = samplePeakMax = lastBlockTruePeak = blockTruePeak = 0.0f;
    dcSum[0] = dcSum[1] = 0.0;
    totalSamples = 0;
}

float LoudnessMeter::truePeakStep(PeakRing& ring, float sample) noexcept
{
    // The same 48-tap, four-times interpolator as the limiters' quick estimate.
    const auto& h = buildLimiterPeakTable().four;
    // The three phases read the newest 12 of the 16 frames, and the sample compared is the one 6
    // back; each phase sums in k order, the order truePeakOver keeps.
    const int a = ring.index;
    ring.samples[a] = sample;
    float p[3] = {0.0f, 0.0f, 0.0f};
    for (int k = 0; k < 12; ++k) {
        const float v = ring.samples[(a - k) & 15];
        p[0] += h[0][k] * v;
        p[1] += h[1][k] * v;
        p[2] += h[2][k] * v;
    }
    ring.index = (a + 1) & 15;
    return std::max({std::abs(ring.samples[(a - 6) & 15]), std::abs(p[0]), std::abs(p[1]), std::abs(p[2])});
}

void LoudnessMeter::advanceRing(PeakRing& ring, const float* x, std::size_t n) noexcept
{
    // Only the last 16 frames stay in the ring.
    for (std::size_t i = n > 16 ? n - 16 : 0; i < n; ++i) {
        ring.samples[ring.index] = x[i];
        ring.index = (ring.index + 1) & 15;
    }
}

float LoudnessMeter::truePeakOver(PeakRing left, PeakRing right, const float* l, const float* r, std::size_t n) noexcept
{
    if (r == nullptr)
        r = l;
    const auto& h = buildLimiterPeakTable().four;
    // Frames in order behind 11 of history, so that the interpolator runs over whole
    // blocks of frames in the lanes of a vector; each reading sums its taps in the
    // order truePeakStep does, so every value is the same to the bit.
    constexpr std::size_t kHistory = 11;
    constexpr std::size_t kSpan = 256;
    float line[2][kHistory + kSpan];
    // Slot k holds the frame 11 - k back, so slot 10 is the newest frame held, and x[i - k] for k
    // up to 11 stays inside the line.
    for (std::size_t k = 0; k < kHistory; ++k) {
        line[0][k] = left.samples[(left.index - static_cast<std::int32_t>(kHistory - k)) & 15];
        line[1][k] = right.samples[(right.index - static_cast<std::int32_t>(kHistory - k)) & 15];
    }
    float peak = 0.0f;
    for (std::size_t done = 0; done < n; done += kSpan) {
        const std::size_t count = std::min(kSpan, n - done);
        std::copy(l + done, l + done + count, line[0] + kHistory);
        std::copy(r + done, r + done + count, line[1] + kHistory);
        float reading[2][kSpan];
        for (int c = 0; c < 2; ++c) {
            const float* x = line[c] + kHistory;
            float p[3][kSpan];
            for (int j = 0; j < 3; ++j) {
                for (std::size_t i = 0; i < count; ++i)
                    p[j][i] = 0.0f;
                for (std::ptrdiff_t k = 0; k < 12; ++k) {
                    const float tap = h[j][k];
                    for (std::size_t i = 0; i < count; ++i)
                        p[j][i] += tap * x[static_cast<std::ptrdiff_t>(i) - k];
                }
            }
            for (std::size_t i = 0; i < count; ++i)
                reading[c][i] = std::max({std::abs(x[static_cast<std::ptrdiff_t>(i) - 6]), std::abs(p[0][i]),
                                          std::abs(p[1][i]), std::abs(p[2][i])});
        }
        for (std::size_t i = 0; i < count; ++i)
            peak = std::max({peak, reading[0][i], reading[1][i]});
        // The last frames become the next block's history.
        std::copy(line[0] + count, line[0] + count + kHistory, line[0]);
        std::copy(line[1] + count, line[1] + count + kHistory, line[1]);
    }
    return peak;
}

void LoudnessMeter::addTruePeak(float peak) noexcept { truePeakMax = std::max(truePeakMax, peak); }

int LoudnessMeter::process(const float* left, const float* right, int n) noexcept
{
    // With left null and n positive, n is reported as taken but nothing is measured and
    // totalSamples stays put.
    if (left == nullptr || n <= 0)
        return n > 0 ? n : 0;
    for (int i = 0; i < n; ++i) {
        const float l = left[i];
        // With right null, the left signal counts twice, in the block power and in channel 1's DC
        // sum.
        const float r = right != nullptr ? right[i] : l;
        const double kl = runStage(weighting[0][1], runStage(weighting[0][0], l));
        const double kr = runStage(weighting[1][1], runStage(weighting[1][0], r));
        blockSum += kl * kl + kr * kr;
        if (!truePeakAside) {
            const float tl = truePeakStep(peakRing[0], l);
            const float tr = truePeakStep(peakRing[1], r);
            truePeakMax = std::max({truePeakMax, tl, tr});
            blockTruePeak = std::max({blockTruePeak, tl, tr});
        }
        samplePeakMax = std::max({samplePeakMax, std::abs(l), std::abs(r)});
        dcSum[0] += l;
        dcSum[1] += r;
        if (++samplesInBlock >= blockLength)
            endBlock();
    }
    totalSamples += static_cast<std::uint64_t>(n);
    return n;
}

int LoudnessMeter::histogramBin(float lufs) noexcept
{
    // Bins are 0.1 LU wide from -70: -23.05 LUFS gives floor(-230.5 + 700) = 469, and 10 LUFS or
    // louder falls into the top bin, 799.
    if (!(lufs >= -70.0f)) // below the absolute gate, or NaN
        return -1;
    const float bin = std::floor(10.0f * lufs + 700.0f);
    if (bin < 0.0f)
        return -1;
    return bin > static_cast<float>(kBins - 1) ? kBins - 1 : static_cast<int>(bin);
}

void LoudnessMeter::endBlock() noexcept
{
    // ringIndex advances before the reads below, so k = 1..4 are the last four blocks written.
    blockPower[ringIndex] = blockSum / blockLength;
    blockSum = 0.0;
    samplesInBlock = 0;
    lastBlockTruePeak = blockTruePeak;
    blockTruePeak = 0.0f;
    ringIndex = (ringIndex + 1) % kRingBlocks;
    ++blocksClosed;
    // Momentary needs 4 blocks (400 ms) and short-term all 30 (3 s); until then each keeps
    // kSilenceLufs from prepare. A reading enters its histogram only at -70 LUFS or above.
    if (blocksClosed >= 4) {
        double m = 0.0;
        for (int k = 1; k <= 4; ++k)
            m += blockPower[(ringIndex - k + kRingBlocks) % kRingBlocks];
        m *= 0.25;
        momentary = loudnessOf(m);
        maxMomentary = std::max(maxMomentary, momentary);
        const int bin = histogramBin(momentary);
        if (bin >= 0) {
            momentaryEnergy[bin] += m;
            momentaryCount[bin] += 1;
            ++momentaryBlocks;
        }
    }
    if (blocksClosed >= kRingBlocks) {
        double s = 0.0;
        for (double p : blockPower)
            s += p;
        s /= kRingBlocks;
        shortTerm = loudnessOf(s);
        maxShortTerm = std::max(maxShortTerm, shortTerm);
        const int bin = histogramBin(shortTerm);
        if (bin >= 0) {
            shortTermEnergy[bin] += s;
            shortTermCount[bin] += 1;
            ++shortTermBlocks;
        }
    }
}

float LoudnessMeter::integratedLoudness() const noexcept
{
    if (momentaryBlocks == 0)
        return kSilenceLufs;
    // The answer is the loudness of the mean energy of the momentary blocks from the gate bin up,
    // the gate 10 LU below their overall mean.
    const int gate = gateBin(momentaryEnergy, momentaryCount, 10.0);
    if (gate < 0)
        return kSilenceLufs;
    double e = 0.0;
    double c = 0.0;
    for (int b = gate; b < kBins; ++b) {
        e += momentaryEnergy[b];
        c += momentaryCount[b];
    }
    if (c == 0.0)
        return kSilenceLufs;
    return loudnessOf(e / c);
}

double LoudnessMeter::gatedDurationSeconds() const noexcept
{
    if (momentaryBlocks == 0)
        return 0.0;
    const int gate = gateBin(momentaryEnergy, momentaryCount, 10.0);
    if (gate < 0)
        return 0.0;
    double c = 0.0;
    for (int b = gate; b < kBins; ++b)
        c += momentaryCount[b];
    // Each momentary block stands for one 100 ms hop, so 600 blocks above the gate read as 60 s.
    return c * 0.1;
}

float LoudnessMeter::loudnessRange() const noexcept
{
    if (shortTermBlocks < 2)
        return 0.0f;
    const int gate = gateBin(shortTermEnergy, shortTermCount, 20.0);
    if (gate < 0)
        return 0.0f;
    double c = 0.0;
    for (int b = gate; b < kBins; ++b)
        c += shortTermCount[b];
    if (c < 2.0)
        return 0.0f;
    // Walks the bins up from the 20 LU gate: low is the centre of the bin where the count first
    // reaches 10 %, high where it reaches 95 %; bin 470's centre is -22.95.
    double running = 0.0;
    float low = 0.0f;
    float high = 0.0f;
    bool haveLow = false;
    for (int b = gate; b < kBins; ++b) {
        running += shortTermCount[b];
        const float centre = 0.1f * static_cast<float>(b) - 69.95f;
        if (!haveLow && running >= 0.1 * c) {
            low = centre;
            haveLow = true;
        }
        if (running >= 0.95 * c) {
            high = centre;
            break;
        }
    }
    return std::max(0.0f, high - low);
}

float LoudnessMeter::truePeakDb() const noexcept
{
    // Floors at 1e-15, so a zero peak reads -300 dB.
    return static_cast<float>(20.0 * std::log10(std::max(1e-15, static_cast<double>(truePeakMax))));
}

float LoudnessMeter::samplePeakDb() const noexcept
{
    return static_cast<float>(20.0 * std::log10(std::max(1e-15, static_cast<double>(samplePeakMax))));
}

double LoudnessMeter::dcOffset(int channel) const noexcept
{
    if (totalSamples == 0 || channel < 0 || channel > 1)
        return 0.0;
    return dcSum[channel] / static_cast<double>(totalSamples);
}

float LoudnessMeter::dcOffsetDb(int channel) const noexcept
{
    return static_cast<float>(20.0 * std::log10(std::max(1e-15, std::abs(dcOffset(channel)))));
}

} // namespace sk
