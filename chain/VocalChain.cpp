#include "chain/VocalChain.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace sk {

namespace {

int samplesOf(double seconds, double rate) { return static_cast<int>(std::lround(seconds * rate)); }

int powerOfTwoAtLeast(int need)
{
    int size = 16;
    while (size < need)
        size *= 2;
    return size;
}

} // namespace

void VocalChain::computeLatencyPlan()
{
    const double rate = sampleRate;
    limiterLookahead = std::max(8, samplesOf(0.001, rate));
    riderLookahead = samplesOf(0.025, rate);
    riderDelay = std::max(0, std::min(samplesOf(0.03, riderRate), tracking ? 0 : riderLookahead));
    expanderLookahead = samplesOf(0.0015, rate);
    deEsserLookahead = samplesOf(0.0008, rate);
    ownDelay = riderDelay + expanderLookahead + deEsserLookahead + 39;
    ownLatency = ownDelay + limiterLookahead;
    insertLatencyCap = samplesOf(0.042, rate) + 39;
    deClipLookahead = std::max(16, samplesOf(0.003, rate));
    dryRingSize = powerOfTwoAtLeast(expanderLookahead + 8);
}

void VocalChain::prepare(double rate)
{
    sampleRate = rate;
    riderRate = rate;
    computeLatencyPlan();
    spectral.prepare(rate, 2);
    spectralTerm = 0;
    deClipTerm = 0;
    processedSamples_ = 0;
    fadeArmed_ = true;
    fadeGain_ = 0.0f;
    settingsValid = false;
}

void VocalChain::setSettings(const float record[ChainSettings::kCount], int)
{
    const bool wasValid = settingsValid;
    std::memcpy(settings.data(), record, sizeof(float) * ChainSettings::kCount);
    settingsValid = settings.isValid();
    spectral.settings = settings;
    spectral.enabled = settings[0] > 0.5f && settings[ChainSettings::kSpectralCleanup] > 0.5f ? 1 : 0;
    spectral.applySettings();
    if (settingsValid && !wasValid) {
        if (processedSamples_ == 0) {
            fadeArmed_ = true;
            fadeGain_ = 1.0f;
        }
        if (insert == nullptr || !insert->isActive())
            processedSamples_ = 0;
    }
    updateEngagement();
}

int VocalChain::updateEngagement()
{
    const bool spectralOn =
        settingsValid && !tracking && spectral.enabled != 0 && spectral.on != 0 && spectral.engaged != 0;
    if (spectralOn && spectralTerm == 0)
        spectral.reset();
    spectralTerm = spectralOn ? spectral.latency() : 0;
    const bool deClipOn = settingsValid && !tracking && settings[681] > 0.0f;
    deClipTerm = deClipOn ? deClipLookahead : 0;
    return deClipTerm;
}

void VocalChain::reset()
{
    spectral.reset();
    processedSamples_ = 0;
    if (insert != nullptr)
        insert->reset();
    fadeArmed_ = true;
    fadeGain_ = settingsValid ? 1.0f : 0.0f;
}

} // namespace sk
