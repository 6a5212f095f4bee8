// Numerical building blocks of the take analyser that the chain builder and the
// file engine call with their own data: gated loudness of block powers, an
// integer decimator, a YIN pitch estimate, percentiles by selection, harmonic
// levels and band curves on a frequency grid, and the sibilance excess.
// Percentiles take the value of rank floor(p (n - 1)) among n ascending values.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace sk {

class WorkPool;

// BS.1770 gated loudness (LUFS) of 100 ms block powers in time order: 400 ms blocks of
// four powers, absolute gate -70, relative gate -10. -100 when nothing passes or with
// fewer than four powers.
float integratedLoudness(const std::vector<double>& blockPowers);

// Zero-phase low-pass (Blackman-windowed sinc, 8D + 1 taps) and every D-th sample:
// output m is centred on input m D. D of 1 or less copies the input. With a pool the
// outputs are formed in ranges side by side, each exactly as alone. A raised stop
// leaves the ranges not yet begun at 0, for a caller that discards the output.
void decimateBlackman(const float* in, std::int64_t count, std::uint32_t factor, std::vector<float>& out,
                      WorkPool* pool = nullptr, const std::atomic<bool>* stop = nullptr);

// YIN estimate over the window of `window` samples from `start`. pitch stays 0 and
// aperiodicity 1 when there is no estimate. scratch is grown to largest lag + 1 when
// it is shorter.
void yinPitch(const std::vector<float>& signal, std::int64_t start, int window, int smallestLag, int largestLag,
              double rate, std::vector<float>& scratch, float& pitch, float& aperiodicity);

// The p-th percentile (p in percent) by selection; reorders values. 0 when empty.
float percentile(std::vector<float>& values, float p);

// Adds the harmonic levels of one voiced frame to per-grid sums and counts (the power
// of the harmonics inside a third-octave band around each grid point).
void harmonicLevels(const double* power, int bins, double binWidth, double f0, double highestHz,
                    const std::vector<float>& gridHz, std::vector<double>& work, std::vector<double>& sums,
                    std::vector<std::int32_t>& counts);

// The grid points [first, last) that one frame's harmonic levels reach.
struct HarmonicSpan {
    std::size_t first = 0, last = 0;
};

// What harmonicLevels adds for one frame, without adding it: the term of each grid
// point of the span into terms[i] (terms holds the first `points` grid points, which
// rise in frequency). harmonicLevels is these terms added to sums[i], and 1 to
// counts[i], across the span; frames can so be measured apart and added in order.
HarmonicSpan harmonicTerms(const double* power, int bins, double binWidth, double f0, double highestHz,
                           const std::vector<float>& gridHz, std::size_t points, std::vector<double>& work,
                           double* terms);

// Third-octave band power of a power spectrum at each grid point, in dB.
std::vector<float> bandCurveDb(const std::vector<double>& power, double binWidth, const std::vector<float>& gridHz);

// Median level of the sibilant frames' values minus that of the voiced frames; 0 with
// fewer than 3 sibilant or 10 voiced frames.
float sibilanceExcessDb(const std::vector<std::uint8_t>& classes, const std::vector<float>& energy);

} // namespace sk
