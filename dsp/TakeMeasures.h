// Measures of a take that read its frame classes to know where the voice is:
// resonances of the long-term voice spectrum, the crest factor of voiced
// passages, the loudness of 400 ms voice blocks and their spread, and the
// fractional-octave smoothing of a dB spectrum.
#pragma once

#include "dsp/Resonance.h"
#include "dsp/TakeAnalysis.h"

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace sk {

class WorkPool;

// Smooths a dB spectrum (at least 2 bins) over widthOctaves around each bin, averaging
// powers. Bin 0 takes the value of bin 1.
void smoothSpectrumDb(const std::vector<double>& db, double widthOctaves, std::vector<double>& out);

// Up to three narrow peaks of the voiced spectrum (bins 0..N/2) between 250 Hz and
// highestHz. When both pitch halves hold more than 14 frames, a peak must also stand
// out in each half, so that a harmonic of one pitch is not taken for a resonance.
void findResonances(const std::vector<double>& voiced, const std::vector<double>& lowPitch,
                    const std::vector<double>& highPitch, int lowFrames, int highFrames, double binWidth,
                    double highestHz, std::vector<Resonance>& out);

// Median crest factor (dB) of the 100 ms windows that are mostly voice; 10 with fewer
// than 5 such windows. With a pool the windows are measured side by side.
float crestFactorDb(const float* signal, std::int64_t count, double rate, const TakeAnalysis& analysis,
                    WorkPool* pool = nullptr);

// Loudness of each 400 ms block (100 ms apart) of a K-weighted signal that is mostly
// voice; strict also asks for half of the frames to be voiced or sibilant.
void voiceBlockLevels(const float* kWeighted, std::int64_t count, double rate, const TakeAnalysis& analysis,
                      std::vector<float>& out, bool strict);

// 90th minus 10th percentile of the strict voice-block loudness above median - 25 dB;
// 6 when fewer than 8 blocks remain.
float vocalSpread(const float* kWeighted, std::uint64_t count, double rate, const TakeAnalysis& analysis);

// The sums of squares of the 400 ms blocks, 100 ms apart, that voiceBlockLevels and
// vocalSpread measure, one per block in order, formed as they form them (a sum that
// slides from block to block) from a signal handed over a stretch at a time, in order:
// so that a long signal need not be held whole. The samples past the last block may be
// left unhanded.
class VoiceBlockSums {
public:
    VoiceBlockSums(std::uint64_t count, double rate) noexcept;

    // Goes on as far as samples [from, to) allow; x[0] is sample `from`, which must be
    // no later than firstNeeded(), and `to` no earlier than the last call's.
    void take(const float* x, std::int64_t from, std::int64_t to);

    // The first sample it may still read: never more than lookBack() before the end of
    // what it was last handed.
    std::int64_t firstNeeded() const noexcept { return start_; }
    std::int64_t lookBack() const noexcept { return len_ + hop_; }

    const std::vector<double>& sums() const noexcept { return sums_; }
    std::vector<double> release() noexcept { return std::move(sums_); }

private:
    std::int64_t count_, len_, hop_;
    double sum_ = 0.0;
    std::int64_t filled_ = 0; // samples of the first block summed so far
    std::int64_t start_ = 0;  // the newest block's first sample
    bool done_ = false;
    std::vector<double> sums_;
};

// vocalSpread of the signal whose VoiceBlockSums these are; the same to the bit.
float vocalSpread(const std::vector<double>& blockSums, double rate, const TakeAnalysis& analysis);

} // namespace sk
