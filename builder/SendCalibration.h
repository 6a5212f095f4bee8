// The wet levels of the plate and the echo, learned by rendering an impulse through
// the chain's own units and measuring the result K-weighted.
#pragma once

namespace sk {

// Wet level in dB of the plate fed a unit impulse at 48 kHz through the reverb send's
// input path, K-weighted, both outputs averaged in power.
float measurePlateSendLevel(float size, float decaySeconds, float preDelayMs, float highPassHz, float lowPassHz,
                            float damping);

// Wet level in dB of the echo (1000-sample delays) fed a unit impulse at 48 kHz, over
// 4 s, measured as the plate's.
float measureEchoSendLevel(float feedback, float crossFeed, float highPassHz, float lowPassHz);

} // namespace sk
