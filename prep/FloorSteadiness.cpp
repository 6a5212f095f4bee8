/*
 * Tests how steady the stretches near a given floor are. Runs of more than 7 blocks within [floor
 * - 6, floor + tolerance] are cut into pieces of about 40 blocks. Each piece gives a mean level
 * and a drift from a least-squares slope, and these set levelSpreadDb and medianSlopeDb. When a
 * signal is given, each piece's averaged power spectrum is summed into up to six bands and made
 * relative to their mean. The spread of each band across pieces then gives the shape deviations.
 */
#include "prep/FloorSteadiness.h"

#include "dsp/PowerSpectrum.h"
#include "dsp/RealFft.h"
#include "prep/BufferMeasures.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace sk::prep {

namespace {

struct Piece {
    std::size_t first = 0; // first block
    std::size_t end = 0;   // one past the last block
};

} // namespace

FloorSteadiness& measureFloorSteadiness(FloorSteadiness& out, const std::vector<float>& levels, float floorDb,
                                        const std::vector<float>* signal, double sampleRate,
                                        std::int32_t blockLength, float toleranceDb)
{
    out = FloorSteadiness{};
    const float lo = floorDb - 6.0f, hi = floorDb + toleranceDb;
    std::vector<Piece> pieces;
    std::vector<float> means, drifts;
    const std::size_t n = levels.size();
    std::size_t i = 0;
    while (i < n) {
        const auto inRun = [&](std::size_t j) { return levels[j] > -105.0f && levels[j] >= lo && levels[j] <= hi; };
        if (!inRun(i)) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < n && inRun(j))
            ++j;
        const std::size_t r = j - i;
        if (r > 7) {
            out.blocks += static_cast<std::int32_t>(r);
            // p = round(r / 40), at least 1. E.g. r = 130 gives 3 pieces of 43, 43 and 44 blocks.
            const auto p = static_cast<std::size_t>(std::max(1.0, std::round(0.025 * static_cast<double>(r))));
            for (std::size_t k = 0; k < p; ++k) {
                Piece piece{i + r * k / p, i + r * (k + 1) / p};
                const std::size_t len = piece.end - piece.first;
                double sum = 0.0, weighted = 0.0;
                const double centre = (static_cast<double>(len) - 1.0) / 2.0;
                for (std::size_t b = 0; b < len; ++b) {
                    const double l = levels[piece.first + b];
                    sum += l;
                    weighted += (static_cast<double>(b) - centre) * l;
                }
                const double nl = static_cast<double>(len);
                means.push_back(static_cast<float>(sum / nl));
                // weighted / (n(n^2 - 1) / 12) is the least-squares slope in dB per block. Times
                // 10 it is dB per 10 blocks, kept as a magnitude.
                drifts.push_back(static_cast<float>(std::fabs(10.0 * weighted / std::max(1e-9, nl * (nl * nl - 1.0) / 12.0))));
                pieces.push_back(piece);
            }
        }
        i = j;
    }
    out.pieces = static_cast<std::int32_t>(pieces.size());
    if (pieces.empty()) {
        out.blocks = 0;
        return out;
    }
    // Three or more pieces give the 90th minus the 10th percentile of their means, two give their
    // difference, and one leaves the spread at 0. The vectors are copied because percentile takes
    // a non-const vector.
    if (pieces.size() > 2) {
        std::vector<float> a = means, b = means;
        out.levelSpreadDb = percentile(a, 90.0f) - percentile(b, 10.0f);
    } else if (pieces.size() == 2) {
        out.levelSpreadDb = std::fabs(means[0] - means[1]);
    }
    out.medianSlopeDb = percentile(drifts, 50.0f);

    // The shape test needs the signal, at least two pieces and a positive rate. Otherwise the
    // shape deviations stay 0.
    if (signal == nullptr || pieces.size() < 2 || !(sampleRate > 0.0))
        return out;
    // Smallest power of two of at least 20 ms, e.g. 1024 at 48 kHz (960 samples).
    int fftSize = 256;
    while (fftSize < 0.02 * sampleRate)
        fftSize *= 2;
    constexpr std::array<std::array<double, 2>, 6> kBands{{{100, 300}, {300, 700}, {700, 1500},
                                                          {1500, 3000}, {3000, 6000}, {6000, 12000}}};
    std::vector<std::array<int, 2>> bands;
    for (const auto& band : kBands) {
        // Band edges become FFT bins: the lowest is at least bin 1, and the top is capped at 0.45
        // of the rate and at the Nyquist bin. Bands narrower than 2 bins are dropped; fewer than
        // two usable bands ends the test.
        const int blo = std::max(1, static_cast<int>(std::round(band[0] * fftSize / sampleRate)));
        const int bhi = std::min(static_cast<int>(std::round(std::min(0.45 * sampleRate, band[1]) * fftSize / sampleRate)),
                                 fftSize / 2);
        if (bhi - blo >= 2)
            bands.push_back({blo, bhi});
    }
    if (bands.size() < 2)
        return out;

    RealFft plan(fftSize);
    const std::vector<float> window = PowerSpectrum::hannWindow(fftSize);
    std::vector<double> power(static_cast<std::size_t>(fftSize / 2 + 1)), sum(power.size());
    std::vector<std::vector<double>> relative(bands.size());
    const auto block = static_cast<std::size_t>(std::max<std::int32_t>(1, blockLength));
    const auto size = static_cast<std::size_t>(fftSize);
    for (const Piece& piece : pieces) {
        // Block indices map to samples through blockLength. Frames hop by half an FFT and must fit
        // wholly inside the piece.
        const std::size_t begin = piece.first * block;
        const std::size_t end = std::min(piece.end * block, signal->size());
        std::fill(sum.begin(), sum.end(), 0.0);
        int frames = 0;
        for (std::size_t p = begin; p + size <= end; p += size / 2) {
            PowerSpectrum::compute(plan, signal->data() + p, window.data(), power.data());
            for (std::size_t k = 0; k < sum.size(); ++k)
                sum[k] += power[k];
            ++frames;
        }
        // A piece with fewer than two frames is skipped, so the band lists can be shorter than the
        // piece count.
        if (frames < 2)
            continue;
        std::vector<double> bandDb(bands.size());
        double mean = 0.0;
        for (std::size_t b = 0; b < bands.size(); ++b) {
            double s = 0.0;
            for (int k = bands[b][0]; k < bands[b][1]; ++k)
                s += sum[static_cast<std::size_t>(k)];
            bandDb[b] = 10.0 * std::log10(1e-30 + s);
            mean += bandDb[b];
        }
        mean /= static_cast<double>(bands.size());
        // Subtracting the mean band level leaves only the spectral shape, so an overall level
        // change between pieces does not count.
        for (std::size_t b = 0; b < bands.size(); ++b)
            relative[b].push_back(bandDb[b] - mean);
    }
    // All band lists gain entries together, so checking the first one suffices.
    if (relative[0].size() < 2)
        return out;
    double devSum = 0.0, devMax = 0.0;
    for (const auto& list : relative) {
        double m = 0.0;
        for (const double v : list)
            m += v;
        m /= static_cast<double>(list.size());
        double var = 0.0;
        for (const double v : list)
            var += (v - m) * (v - m);
        // Population standard deviation of each band's relative level over the pieces; the mean
        // and maximum over bands are the results.
        const double dev = std::sqrt(var / static_cast<double>(list.size()));
        devSum += dev;
        devMax = std::max(devMax, dev);
    }
    out.shapeDeviationMeanDb = static_cast<float>(devSum / static_cast<double>(relative.size()));
    out.shapeDeviationMaxDb = static_cast<float>(devMax);
    return out;
}

} // namespace sk::prep
