// The final tools of the loudness stage: phase rotation that lowers the peaks
// of a take without changing its loudness, and an offline look-ahead limiter.
#pragma once

#include "engine/io/AudioBuffer.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace sk {
class SampleSpares;
class WorkPool;
}

namespace sk::prep {

// Peak measure of a signal: the mean of its peak and of the level that its
// loudest 0.01 % reach, in dB, on a histogram scaled to scalePeak.
float robustPeakDb(const std::vector<float>& signal, float scalePeak);

// One all-pass choice of the phase rotation: sections at freq, the headroom it wins
// on the take's loudest stretches, and its delay in ms.
struct PhaseCandidate {
    double freq = 0.0;
    int sections = 0;
    float gain = 0.0f;
    double delay = 0.0;
};

// The choices weighed for a buffer; nothing is usable for a silent buffer.
struct PhaseSearch {
    bool usable = false;
    std::vector<PhaseCandidate> candidates;
    float best = -1e30f;
};

// Weighs the all-pass choices for buf (the measuring half of rotatePhaseForHeadroom).
void searchPhaseRotation(const AudioBuffer& buf, PhaseSearch& search);
// The same search with its candidates weighed side by side on pool (null: the
// caller's thread alone); the same candidates at every pool size.
void searchPhaseRotation(const AudioBuffer& buf, PhaseSearch& search, WorkPool* pool);
// The same search with the excerpt it walks held in storage lent by spares (null:
// fresh storage), which gets it back afterwards. Its walks ask stop (when given)
// between stretches of a few tenths of a millisecond; once it is true they end, the
// search is left with nothing usable, and false is returned.
bool searchPhaseRotation(const AudioBuffer& buf, PhaseSearch& search, WorkPool* pool, SampleSpares* spares,
                         const std::function<bool()>& stop = {});

// The applying half: with search made on buf, rotates buf as rotatePhaseForHeadroom
// would and returns the same headroom; chosenIndex, when given, gets the index of the
// candidate applied (-1: none). The walk asks stop (when given) as the search's
// walks do; once it is true it ends with buf rotated only up to there, which the
// caller that asked must give up, and 0 is returned.
float applyPhaseRotation(AudioBuffer& buf, const PhaseSearch& search, float wantDb,
                         std::int32_t* chosenIndex = nullptr, const std::function<bool()>& stop = {});

// Runs a few all-pass sections over every plane when that wins at least 1 dB of
// peak headroom; returns the headroom won in dB (0: buf untouched).
float rotatePhaseForHeadroom(AudioBuffer& buf, float wantDb);

// Holds every channel under ceilingDb with a 1.5 ms rise and a 60 ms release,
// the same gain on all channels. Returns how far the highest sample was over
// the ceiling in dB (0: buf untouched).
float limitPeaks(AudioBuffer& buf, float ceilingDb);
// The same limiter with its walks over ranges of the take shared out on pool (null:
// the caller's thread alone); the same samples at every pool size.
float limitPeaks(AudioBuffer& buf, float ceilingDb, WorkPool* pool);
// The same limiter on source's used planes multiplied by gain: buf's used planes,
// which must be as long as source's first plane, are overwritten with source x gain
// range by range in the limiter's first walk, each range just before the walk reads
// it, rather than in a pass of its own. buf then holds what copying the product and
// limiting it would leave. Planes past the second are not touched.
float limitPeaks(AudioBuffer& buf, float ceilingDb, WorkPool* pool, const AudioBuffer& source, float gain);

} // namespace sk::prep
