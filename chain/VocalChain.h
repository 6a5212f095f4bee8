// The live vocal chain: prepared for the host rate and configured from a chain
// settings record. Its units arrive with the vocal chain itself; what stands here
// is the preparation, the latency plan and the settings hand-over the engine uses.
#pragma once

#include "chain/ChainInsert.h"
#include "engine/ChainSettings.h"

namespace sk {

class VocalChain {
public:
    VocalChain() = default;

    void prepare(double rate);
    // Takes a record in; force re-applies it even when it equals the current one.
    void setSettings(const float settings[ChainSettings::kCount], int force);
    void reset();

    double sampleRate = 48000.0;
    double tempo = 90.0;
    ChainSettings settings;
    bool settingsValid = false;
    bool tracking = false;
    ChainInsert* insert = nullptr;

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

private:
    void computeLatencyPlan();

    double riderRate_ = 48000.0;
    long processedSamples_ = 0;
    bool fadeArmed_ = false;
    float fadeGain_ = 0.0f;
};

} // namespace sk
