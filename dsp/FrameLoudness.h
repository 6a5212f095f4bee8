// The take analyser's first level measures, from one K-weighting of the take: each
// frame's K-weighted loudness and plain level, and the block sums of the vocal spread.
// The weighting runs in pieces side by side (walkInPieces), and is never held whole:
// a few pieces at a time are weighted, then summed into the frames and the blocks
// while the next few are weighted.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace sk {

class WorkPool;

struct FrameLoudness {
    std::vector<float> loud;       // per frame: K-weighted mean square in dB, less 0.691
    std::vector<float> level;      // per frame: mean square in dB
    std::vector<double> blockSums; // VoiceBlockSums of the K-weighted signal

    // Samples in a piece of the weighting: every piece after the first starts from rest
    // a recursion memory before it, so the values depend on where the pieces fall,
    // never on the threads. Short enough that the few held at once stay small beside
    // the take, long enough that a warm-up costs little beside its piece.
    static constexpr std::size_t kPiece = std::size_t{1} << 18;

    // Measures the frames of frameLength samples, hop apart, of count samples at rate,
    // with the pool's threads when there is one, to the same values. A raised stop ends
    // it within a piece's work and gives false; what it holds then is to be discarded.
    bool measure(const float* samples, std::uint64_t count, double rate, std::int32_t frameLength, std::int32_t hop,
                 WorkPool* pool = nullptr, const std::atomic<bool>* stop = nullptr);
};

} // namespace sk
