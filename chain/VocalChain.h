// The live vocal chain: prepared for the host rate and configured from a chain
// settings record. Its units arrive with the vocal chain itself; what stands here
// is the preparation, the latency plan and the settings hand-over the engine uses.
#pragma once

#include "chain/ChainInsert.h"
#include "chain/SpectralCleanup.h"
#include "engine/records/ChainSettings.h"

namespace sk {

class VocalChain {
public:
    VocalChain() = default;

    void prepare(double rate);
    // Takes a record in; force re-applies it even when it equals the current one.
    void setSettings(const float settings[ChainSettings::kCount], int force);
    void reset();
    // Decides whether the spectral clean-up and the de-clip are engaged and sets their
    // latency terms; returns the de-clip term.
    int updateEngagement();
    // Recomputes the look-aheads and latencies from the rate and the tracking flag.
    void updateLatencyPlan() { computeLatencyPlan(); }

    double sampleRate = 48000.0;
    double tempo = 90.0;
    ChainSettings settings;
    bool settingsValid = false;
    bool tracking = false;
    ChainInsert* insert = nullptr;
    SpectralCleanup spectral;

    // Latency plan in samples, computed by prepare.
    int limiterLookahead = 48;
    int riderLookahead = 1200;
    int riderDelay = 1200;
    int expanderLookahead = 72;
    int deEsserLookahead = 38;
    int ownDelay = 1349;
    int ownLatency = 1397;
    int insertLatencyCap = 2055;
    int deClipLookahead = 144;
    int spectralTerm = 0;
    int deClipTerm = 0;
    int dryRingSize = 128;

    // The rate the rider was prepared for; its delay follows it.
    double riderRate = 48000.0;

private:
    void computeLatencyPlan();

    long processedSamples_ = 0;
    bool fadeArmed_ = false;
    float fadeGain_ = 0.0f;
};

} // namespace sk
