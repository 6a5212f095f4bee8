// Measures of a take that read its frame classes to know where the voice is:
// resonances of the long-term voice spectrum, the crest factor of voiced
// passages, the loudness of 400 ms voice blocks and their spread, and the
// fractional-octave smoothing of a dB spectrum.
#pragma once

#include "dsp/Resonance.h"
#include "dsp/TakeAnalysis.h"

#include <cstddef>
#include <cstdint>
#include <functional>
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

// Hands out the next count samples of a signal into out, in order from the first.
using SampleProducer = std::function<void(float* out, std::size_t count)>;

// The sums of squares of the 400 ms blocks, 100 ms apart, that voiceBlockLevels and
// vocalSpread measure, one per block in order, formed as they form them from a
// signal that produce hands out; only about half a second of it and a piece are held
// at a time. The samples past the last block may be left unasked for.
std::vector<double> voiceBlockSums(const SampleProducer& produce, std::uint64_t count, double rate);

// vocalSpread of the signal whose voiceBlockSums these are; the same to the bit.
float vocalSpread(const std::vector<double>& blockSums, double rate, const TakeAnalysis& analysis);

} // namespace sk
