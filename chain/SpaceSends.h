// The chain's space: a plate, a stereo echo and a short modulated delay, each fed
// from one mono send of the dry signal and added back onto the channels. The sends
// open only while the voice is present, duck while it is loud, and follow a wet
// amount the owner writes before every block.
#pragma once

#include "chain/Echo.h"
#include "chain/PlateReverb.h"
#include "chain/ShortDelay.h"
#include "dsp/BiquadSection.h"
#include "dsp/ProcessingUnit.h"
#include "dsp/StereoBuffer.h"

#include <cstdint>

namespace sk {

struct SpaceSends {
    double rate = 48000.0;
    std::int32_t channels = 2; // used by the two-argument process
    PlateReverb plate;
    Echo echo;
    ShortDelay shortDelay;
    float envelopeAttackPole = 0.0f;  // 5 ms
    float envelopeReleasePole = 0.0f; // 300 ms
    float envelope = 0.0f;
    float sendGlideCoefficient = 0.0f; // 60 ms, stepped once per 32 samples
    float reverbSend = 0.0f, reverbSendTarget = 0.0f;
    float echoSend = 0.0f, echoSendTarget = 0.0f;
    float shortDelaySend = 0.0f, shortDelaySendTarget = 0.0f;
    float reverbDuckDb = 0.0f;
    float echoDuckDb = 0.0f;
    float referenceDb = -18.0f;
    float wetAmount = 1.0f, wetAmountTarget = 1.0f;
    float wetCoefficient = 0.0f; // 2 ms, stepped once per 32 samples
    BiquadSection reverbHighPass;
    BiquadSection reverbLowPass;
    BiquadSection reverbShelf; // -4 dB high shelf

    SpaceSends() { prepare(48000.0); }

    // Plate, a 3 s echo and the short delay for the rate; sends closed, wet amount 1,
    // reverb at size 1, 1.5 s, 25 ms pre-delay, 300 Hz to 8 kHz, damping 0.35.
    void prepare(double sampleRate);
    void setReverb(float size, float decaySeconds, float preDelayMs, float highPassHz, float lowPassHz,
                   float dampingSetting) noexcept;
    // Clears every line, filter and the envelope; settings and send gains stay.
    void reset() noexcept;
    // Adds the returns to the block in place.
    void process(const StereoBuffer& buffer, int channelCount, int frames) noexcept;
    void process(const StereoBuffer& buffer, int frames) noexcept { process(buffer, channels, frames); }
};

static_assert(ProcessingUnit<SpaceSends>);

} // namespace sk
