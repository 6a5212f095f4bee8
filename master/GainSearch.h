// Calibrates a decided master record on the song's audio: the thresholds of the two
// dynamic bands, then the gain before the limiter whose limited loudness meets the
// target, with the loudness, true peak and limiter reduction to expect.
#pragma once

#include "master/MasterChain.h"
#include "master/MasterSettings.h"
#include "master/SongAnalysis.h"
#include "master/SongChunk.h"

#include <functional>
#include <memory>
#include <vector>

namespace sk {
class WorkPool;
}

namespace sk::master {

// Answers false to stop; an empty callback never stops.
using ProgressCallback = std::function<bool(float)>;

// What the limiter makes of the song at one gain.
struct LimitedLoudness {
    float lufs = -70.0f;
    float truePeakDbtp = -300.0f;
    float meanReductionDb = 0.0f;
};

// The song rendered up to the limiter, and what the search reads beside it.
struct GainSearchContext {
    double rate = 48000.0;
    int lookahead = 8;
    MasterSettings settings; // sanitised
    SongAnalysis analysis;   // sanitised
    std::vector<SongChunk> rendered;
    // The chains that rendered them, one a chunk, each in the state its chunk's end left
    // it: a render of the whole song goes on from here with the limiter alone.
    std::vector<std::unique_ptr<MasterChain>> chains;
    float sourceLufs = -70.0f;   // the chunks as given
    float renderedLufs = -70.0f; // after the chain up to the limiter
    float chainDelta = 0.0f;     // renderedLufs - sourceLufs
    // True when the chunks are the whole song; false for excerpts, whose prediction
    // is spread over the song's loudness distribution.
    bool exact = true;
    // Asked between pieces of the long passes, with the last fraction reported, so that
    // a whole-song calibration still stops soon when asked; null asks nothing.
    const ProgressCallback* poll = nullptr;
    mutable float lastFraction = 0.0f;
    mutable bool stopped = false;
    // Threads the long passes share their independent pieces out to (the excerpts, the
    // chain's stages, the limiter and its meter); null: the caller alone. The same bits
    // either way. The poll is only ever asked from the caller's thread.
    WorkPool* pool = nullptr;
};

struct GainSearchResult {
    bool stopped = false; // the callback asked to stop
    bool converged = false;
    float gainDb = 0.0f;
    LimitedLoudness expected; // of gainDb
    int predictions = 0;
};

// Integrated loudness (LUFS) of the chunks played one after the other, -70 when
// nothing passes the gates; truePeakDbtp, when given, gets their true peak.
float measureLoudness(const std::vector<SongChunk>& chunks, double rate, float* truePeakDbtp = nullptr);

// Renders copies of the chunks through the chain up to the limiter and measures
// them, on the context's pool. False when the callback asked to stop.
bool prepareGainSearch(GainSearchContext& context, const MasterSettings& settings, const SongAnalysis& analysis,
                       const std::vector<SongChunk>& chunks, double rate, bool exact,
                       const ProgressCallback& progress);

// Loudness of the rendered chunks after gainDb and the limiter.
float simulateLimiter(const GainSearchContext& context, float gainDb, float& truePeakDbtp, float& meanReductionDb);
// Predicted loudness of the whole song after gainDb and the limiter.
float predictLimitedLoudness(const GainSearchContext& context, float gainDb, float& truePeakDbtp,
                             float& meanReductionDb);

// The secant search for the gain that brings predict(gain) within 0.05 LU of the
// target, at most eight predictions. Without convergence the result is the last
// gain predicted, with its own prediction.
GainSearchResult searchGain(float targetLufs, float renderedLufs,
                            const std::function<LimitedLoudness(float)>& predict, const ProgressCallback& progress);

// Threshold of a dynamic band (type, Hz, Q as in the settings record): how far the
// band's envelope stands above the broadband envelope at the 85th percentile, + 2 dB.
float dynamicBandThreshold(int type, float frequencyHz, float q, const std::vector<SongChunk>& chunks, double rate);

// False, leaving the record as decided, when the chunks hold under 2 s of audio;
// false when the callback asked to stop (the gain and expectations then stay, the
// dynamic thresholds may be calibrated). True when the gain and expectations were
// written. exact: the chunks are the whole song. pool: threads for the independent
// pieces (null: the caller alone); the record is the same bits either way, and the
// callback is only ever asked from the caller's thread. kept, when given, receives the
// chunks rendered up to the limiter and their chains when the gain was written (both
// empty otherwise), so that a caller who renders the same
// chunks with the calibrated record need only add the gain and the limiter.
bool calibrateMasterSettings(MasterSettings& settings, const SongAnalysis& analysis,
                             const std::vector<SongChunk>& chunks, double rate, bool exact,
                             const ProgressCallback& progress, WorkPool* pool = nullptr,
                             GainSearchContext* kept = nullptr);

} // namespace sk::master
