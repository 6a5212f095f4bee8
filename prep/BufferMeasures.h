// Whole-buffer measuring and conditioning functions shared by the take analysis
// and the preparation pass. They keep no state between calls. The rank
// statistics reorder the vector they are given: pass a copy to keep the order.
#pragma once

#include "engine/io/AudioBuffer.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace sk {
class WorkPool;
}

namespace sk::prep {

// Frame count of a buffer: plane 0's length when it has a channel, else 0.
std::size_t frameCount(const AudioBuffer& buffer) noexcept;

// Makes room for n values in v (its contents are dropped when it has to grow), whose
// pages the system maps at once, side by side on the pool (mapPagesSideBySide), so
// that writing the take into it costs no fault per page. No large pages are asked
// for: on a virtual machine a fresh large page is often memory the host has never
// backed, and writing it first stalls for milliseconds, where the small pages a pass
// frees come back to the next one already backed.
void reserveSamples(std::vector<float>& v, std::size_t n, WorkPool* pool = nullptr);

// x[i] *= gain for i in [0, n), in ranges side by side on pool.
void scaleSamples(float* x, std::size_t n, float gain, WorkPool* pool = nullptr);

// out = buffer, every plane's storage made by reserveSamples.
void copyBuffer(const AudioBuffer& buffer, AudioBuffer& out, WorkPool* pool = nullptr);

// out[k] = the mean square of frame k (samples [k frame, (k + 1) frame), the last
// one cut at length) of x through the K-weighting, walked as walkInPieces walks it in
// pieces of `piece` samples (a whole number of frames), so with its values for any
// count of threads; a thread takes two pieces at a time and weights them in step, so
// that each recursion's wait on its last output covers the other's work. stop is
// asked before every two pieces; false once it was true (frames not reached are left
// as they were).
bool kWeightedMeanSquares(const float* x, std::size_t length, std::size_t frame, std::size_t piece, double sampleRate,
                          double* out, WorkPool* pool, const std::function<bool()>& stop = {});

// One plane: a copy; two: the frame-by-frame average, in single precision.
void monoMix(const AudioBuffer& buffer, std::vector<float>& out, WorkPool* pool = nullptr);

// Highest sample magnitude in dBFS; an all-zero buffer gives -300.
float samplePeakDb(const AudioBuffer& buffer) noexcept;
// The same, in ranges on pool's threads.
float samplePeakDb(const AudioBuffer& buffer, WorkPool* pool);

// 4x-oversampled peak in dB, oversampling only the stretches near the sample
// peak; never below the sample peak.
float truePeakDb(const AudioBuffer& buffer) noexcept;
// The same bits, measured in ranges on pool's threads (the caller's alone for null).
float truePeakDb(const AudioBuffer& buffer, WorkPool* pool);

// Subtracts each plane's mean, then a 45 Hz second-order high-pass; with a pool the
// planes and the pieces of each (SectionCascade) side by side.
void removeDcAndRumble(AudioBuffer& buffer);
void removeDcAndRumble(AudioBuffer& buffer, WorkPool* pool);

// Runs work(plane) for each used plane (at most two), the planes side by side on pool
// when it has threads: for work that treats each plane on its own.
void forEachPlane(const AudioBuffer& buffer, WorkPool* pool, const std::function<void(int)>& work);

// Levels of blocks of blockLength samples, each smoothed with its neighbours.
void blockLevelsDb(const std::vector<float>& signal, std::int32_t blockLength, std::vector<float>& out,
                   WorkPool* pool = nullptr);

// blockLevelsDb from the mean square of each block, formed beforehand as it forms it.
void blockLevelsFromPower(const std::vector<double>& power, std::vector<float>& out);

// blockLevelsDb of the mono mix of buffer (as monoMix forms it), without holding the mix.
void mixBlockLevelsDb(const AudioBuffer& buffer, std::int32_t blockLength, std::vector<float>& out,
                      WorkPool* pool = nullptr);

// Level reached by the loudest 5 % of the values, at most the 301st loudest;
// -120 for no values.
float loudBlockLevelDb(std::vector<float>& levels) noexcept;

// BS.1770 integrated loudness in LUFS with extraGainDb applied before gating;
// -70 when nothing passes the gates. The K-weighting walks in pieces, side by side on
// the pool's threads, with the same value for any count of them.
float bufferLoudness(const AudioBuffer& buffer, float extraGainDb, WorkPool* pool = nullptr);

// The value at rank trunc(clamp(p/100 (n-1) + 0.5, 0, n-1)); 0 for no values.
float percentile(std::vector<float>& values, float p) noexcept;

} // namespace sk::prep
