/*
 * Measures the per-bin noise power of a take and finds steady tones in it. Frame starts come
 * either from frames lying wholly in blocks flagged as noise or from an even spread over the whole
 * take. FramePowers forms each frame's channel-averaged windowed power spectrum, and each bin's
 * list of values over the frames is reduced to one rank value. Bins are handled in slices sized to
 * the statistics budget, and every frame's spectrum is formed again for each slice.
 */
#include "prep/NoiseSpectrum.h"

#include "dsp/PageMapping.h"
#include "dsp/PowerSpectrum.h"
#include "dsp/RealFft.h"
#include "dsp/WorkPool.h"
#include "prep/BufferMeasures.h"

#include <algorithm>
#include <cmath>

namespace sk::prep {

namespace {

// Channel-averaged windowed power spectra of frames, computed again for each
// slice of bins: recomputing is cheaper than holding frames x bins values.
class FramePowers {
public:
    FramePowers(const AudioBuffer& buffer, int fftSize)
        : buffer_(buffer), plan_(fftSize), window_(static_cast<std::size_t>(fftSize)),
          power_(static_cast<std::size_t>(fftSize / 2 + 1)), sum_(power_.size())
    {
        // Square root of a periodic Hann window, since it divides by fftSize rather than fftSize -
        // 1.
        for (int i = 0; i < fftSize; ++i)
            window_[static_cast<std::size_t>(i)] =
                static_cast<float>(std::sqrt(0.5 - 0.5 * std::cos(2.0 * M_PI * i / fftSize)));
    }

    // Each call overwrites and returns the same sum_, so a result must be read before the next
    // call; start must leave fftSize samples in every plane read.
    const std::vector<double>& at(std::size_t start)
    {
        const int planes = std::clamp(buffer_.channels, 1, 2);
        std::fill(sum_.begin(), sum_.end(), 0.0);
        for (int ch = 0; ch < planes; ++ch) {
            PowerSpectrum::compute(plan_, buffer_.planes[static_cast<std::size_t>(ch)].data() + start,
                                   window_.data(), power_.data());
            for (std::size_t k = 0; k < sum_.size(); ++k)
                sum_[k] += power_[k];
        }
        // Halving turns the stereo sum into the mean of the two planes.
        if (planes == 2)
            for (auto& v : sum_)
                v *= 0.5;
        return sum_;
    }

private:
    const AudioBuffer& buffer_;
    RealFft plan_;
    std::vector<float> window_;
    std::vector<double> power_;
    std::vector<double> sum_;
};

// Bins whose lists of frames values fit the budget, at least 1 and at most all of them: a budget
// of 2^23 with 4000 frames gives 2097 bins a slice.
std::size_t sliceWidth(std::size_t bins, std::size_t frames, std::size_t budget)
{
    return std::clamp<std::size_t>(budget / std::max<std::size_t>(1, frames), 1, bins);
}

// Partly reorders values in place; rank must be below n.
double valueAtRank(double* values, std::size_t n, std::size_t rank)
{
    std::nth_element(values, values + rank, values + n);
    return values[rank];
}

} // namespace

void measureNoiseSpectrum(const AudioBuffer& buffer, const std::vector<std::uint8_t>& noiseBlocks,
                          std::int32_t blockLength, NoiseSpectrum& out, std::size_t statisticsBudget, WorkPool* pool)
{
    const double rate = buffer.sampleRate;
    // Smallest power of two from 256 to 32768 that reaches 30 ms: at 48 kHz, 1024 is under 1440
    // samples, so the frame is 2048.
    int n = 256;
    while (n < 32768 && n < 0.03 * rate)
        n *= 2;
    out.fftSize = n;
    // The profile is reset before the early return, so a take under two frames leaves zero power
    // and is unmeasured.
    out.power.assign(static_cast<std::size_t>(n / 2 + 1), 0.0);
    out.measured = false;
    out.frames = 0;
    const std::size_t size = static_cast<std::size_t>(n), hop = size / 4;
    const std::size_t total = frameCount(buffer);
    if (total < 2 * size || (buffer.channels == 2 && buffer.planes[1].size() < total))
        return;
    // A block length under 1 is taken as 1, which keeps the divisions below defined.
    const std::size_t block = static_cast<std::size_t>(std::max<std::int32_t>(1, blockLength));

    std::vector<std::size_t> quiet;
    if (!noiseBlocks.empty())
        for (std::size_t p = 0; p + size <= total; p += hop) {
            // A frame counts as quiet only when every block it touches is flagged and inside the
            // flag list: with blocks of 480 and a size of 2048, start 0 touches blocks 0 to 4.
            const std::size_t first = p / block, last = (p + size - 1) / block;
            bool ok = last < noiseBlocks.size();
            for (std::size_t b = first; ok && b <= last; ++b)
                ok = noiseBlocks[b] != 0;
            if (ok)
                quiet.push_back(p);
        }

    const bool fromPauses = quiet.size() >= 8;
    std::vector<std::size_t> starts;
    if (fromPauses) {
        // Thins the quiet frames to about 1500: 4500 quiet frames give stride 3, while 2999 give
        // stride 1 and are all kept.
        const std::size_t stride = std::max<std::size_t>(1, quiet.size() / 1500);
        for (std::size_t i = 0; i < quiet.size(); i += stride)
            starts.push_back(quiet[i]);
    } else {
        const std::size_t last = (total - size) / hop;
        const std::size_t stride = std::max<std::size_t>(1, (last + 1) / 4000);
        for (std::size_t i = 0; i <= last; i += stride)
            starts.push_back(i * hop);
    }
    const std::size_t count = starts.size();
    const std::size_t bins = out.power.size();
    const std::size_t width = sliceWidth(bins, count, statisticsBudget);
    // Pauses take each bin's median; the whole take takes its 4th percentile, its quietest
    // moments.
    const std::size_t rank = fromPauses ? count / 2 : count / 25;
    const double scale = fromPauses ? 1.4427932477276004 : 1.5;

    // With threads the frames' spectra are formed side by side in runs of frames, each
    // run on a copy of the plan, a run's frames side by side in each bin's list. Each
    // bin's list is then smoothed in frame order and its rank taken, the bins side by
    // side.
    const bool together = pool != nullptr && pool->threads() > 1;
    const std::size_t runFrames = together ? 32 : std::max<std::size_t>(1, count);
    const std::size_t runBins = together ? 64 : bins;
    const FramePowers plan(buffer, n);
    // Bin-major within the slice. Tens of megabytes on a long take: its pages are
    // mapped side by side before the clearing walks it, not one fault at a time.
    std::vector<double> values;
    reserveMapped(values, width * count, pool);
    values.resize(width * count);
    for (std::size_t k0 = 0; k0 < bins; k0 += width) {
        const std::size_t k1 = std::min(bins, k0 + width);
        runPieces(pool, (count + runFrames - 1) / runFrames, [&](std::size_t r) {
            // Each run works on its own copy of the plan, with its own scratch vectors.
            FramePowers powers = plan;
            for (std::size_t f = r * runFrames; f < std::min(count, (r + 1) * runFrames); ++f) {
                const std::vector<double>& p = powers.at(starts[f]);
                for (std::size_t k = k0; k < k1; ++k)
                    values[(k - k0) * count + f] = p[k];
            }
        });
        runPieces(pool, (k1 - k0 + runBins - 1) / runBins, [&](std::size_t r) {
            for (std::size_t k = k0 + r * runBins; k < std::min(k1, k0 + (r + 1) * runBins); ++k) {
                double* list = values.data() + (k - k0) * count;
                // Frames are in time order, so this one-pole average lets the low rank pick levels
                // held over several frames rather than single dips.
                if (!fromPauses)
                    for (std::size_t f = 1; f < count; ++f)
                        list[f] = 0.8 * list[f - 1] + 0.2 * list[f];
                out.power[k] = valueAtRank(list, count, rank) * scale;
            }
        });
    }
    out.measured = fromPauses;
    out.frames = static_cast<std::int32_t>(count);
}

std::int32_t NoiseSpectrum::findSteadyTones(double sampleRate, std::vector<float>& cutDb, float* strongestHz) const
{
    const std::size_t b = power.size();
    cutDb.assign(b, 0.0f);
    if (strongestHz != nullptr)
        *strongestHz = 0.0f;
    // cutDb and strongestHz are cleared before this return, so callers get zeros for an unmeasured
    // profile, fewer than 32 bins, or a rate that is not positive.
    if (b < 32 || !measured || !(sampleRate > 0.0))
        return 0;
    std::vector<double> level(b);
    for (std::size_t k = 0; k < b; ++k)
        level[k] = 10.0 * std::log10(std::max(1e-30, power[k]));
    const double binHz = sampleRate / fftSize;
    // Half-width of the neighbourhood, about 300 Hz in bins and held to 6 to 48: 48 kHz at 2048
    // gives 23.4 Hz bins, so 13.
    const auto c = static_cast<std::size_t>(std::clamp(std::round(300.0 / binHz), 6.0, 48.0));

    std::vector<double> around;
    for (std::size_t k = 1; k <= b - 2; ++k) {
        const std::size_t lo = std::max<std::size_t>(1, k > c ? k - c : 0), hi = std::min(k + c, b - 2);
        around.assign(level.begin() + static_cast<std::ptrdiff_t>(lo), level.begin() + static_cast<std::ptrdiff_t>(hi) + 1);
        const double median = valueAtRank(around.data(), around.size(), around.size() / 2);
        double excess = level[k] - median;
        if (excess > 4.0) {
            // An excess of 6 dB cuts 3, an excess of 10 cuts 8, and an excess of 30 is held to 24.
            excess = std::min(24.0, excess - std::max(2.0, 6.0 - 0.5 * excess));
            cutDb[k] = static_cast<float>(excess);
        }
    }

    std::int32_t groups = 0;
    std::size_t strongest = 0;
    double strongestLevel = 0.0;
    std::size_t k = 1;
    // A group starts at a bin cut by 6 dB or more and runs while bins cut by 3 dB or more come
    // within 6 of each other: with strong bins at 10 and 12 only, the group ends at 12 and the
    // search resumes at 19.
    while (k <= b - 2) {
        if (cutDb[k] < 6.0f) {
            ++k;
            continue;
        }
        std::size_t lastStrong = k;
        std::size_t j = k + 1;
        while (j <= b - 2 && j - lastStrong <= 6) {
            if (cutDb[j] >= 3.0f)
                lastStrong = j;
            ++j;
        }
        std::size_t peak = k;
        for (std::size_t i = k; i <= lastStrong; ++i)
            if (cutDb[i] >= 3.0f && level[i] > level[peak])
                peak = i;
        if (groups == 0 || level[peak] > strongestLevel) {
            strongest = peak;
            strongestLevel = level[peak];
        }
        ++groups;
        k = j; // the bin after the last one examined
    }
    if (groups > 0 && strongestHz != nullptr) {
        double offset = 0.0;
        if (strongest > 1 && strongest < b - 2) {
            const double a = level[strongest - 1], m = level[strongest], z = level[strongest + 1];
            const double den = a - 2.0 * m + z;
            // Only a downward curvature is interpolated, by at most half a bin: levels of -60, -50
            // and -56 move the peak 0.125 bin up.
            if (den < -1e-9)
                offset = std::clamp(0.5 * (a - z) / den, -0.5, 0.5);
        }
        *strongestHz = static_cast<float>((static_cast<double>(strongest) + offset) * binHz);
    }
    return groups;
}

} // namespace sk::prep
