// The insert through which the vocal chain runs an effects rack inside its own chain
// of units. The operations are listed in the order the host calls them on a block of
// at most 256 frames:
//
//   latency        the host delays its dry path by it (clamped to its own maximum)
//   isActive       the host engages the insert while true; reset on a rising edge
//   analyse        every block, on the host's early signal (before its dynamics)
//   setWetAmount   engaged only: the host's wet amount, then
//   process        in place, after the host's units, before its space sends
//   observe        not engaged only: detectors keep learning, audio untouched
//   processAfterRoom, processFinal   engaged only, after the host's space sends;
//                  processFinal false tells the host to run its own limiter
#pragma once

#include "dsp/StereoBuffer.h"

namespace sk {

class BrickwallLimiter;

class ChainInsert {
public:
    virtual ~ChainInsert() = default;

    // True while any part of the insert is on or still fading.
    virtual bool isActive() const = 0;
    // Side-chain analysis of the host's early signal, every block.
    virtual void analyse(const float* left, const float* right, int frames) = 0;
    // Keeps detectors and automatic modes learning while the host does not engage the
    // insert; the audio is not touched.
    virtual void observe(const float* left, const float* right, int frames) = 0;
    // The host's wet amount for the room send and the widening modules, held in 0..1.
    virtual void setWetAmount(float amount) = 0;
    // Samples of latency that the host compensates.
    virtual int latency() const = 0;
    // In place, before the host's space sends.
    virtual void process(StereoBuffer& buffer, unsigned frames) = 0;
    // In place, after the host's space sends.
    virtual void processAfterRoom(StereoBuffer& buffer, int frames) = 0;
    // Final limiting, cross-faded against the host's own limiter; false tells the host
    // to limit the block itself.
    virtual bool processFinal(StereoBuffer& buffer, int frames, BrickwallLimiter& hostLimiter) = 0;
    // Clears processing state.
    virtual void reset() = 0;
};

} // namespace sk
