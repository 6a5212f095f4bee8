// The contract that every block processor of the vocal chain and of the effects
// rack keeps, so that owners prepare, reset and run any of them the same way:
//
//   prepare(double rate, int channels, ...)  sizes everything; the unit's own
//       arguments follow the two common ones; the only place that allocates.
//       Defaults come in as arguments: a unit never looks up a parameter table.
//   reset()                                  clears running state, keeps settings.
//   process(const StereoBuffer& block, int frames)
//       in place, at most the block size given to prepare; frames < 1 does nothing;
//       no allocation, lock or I/O.
//   processSample(...)                       only where a caller needs one sample
//       at a time (a side chain, a calibrator's model).
//
// Each unit keeps its own sample rate as a double that starts at 48000.
//
//   struct Trim {
//       double rate = 48000.0;
//       int channels = 2;
//       float gain = 1.0f;
//       void prepare(double r, int ch) { rate = r; channels = std::clamp(ch, 1, 2); }
//       void reset() noexcept {}
//       void process(const StereoBuffer& b, int frames) noexcept {
//           for (int c = 0; c < channels; ++c)
//               for (int i = 0; i < frames; ++i) b.channels[c][i] *= gain;
//       }
//   };
//   static_assert(ProcessingUnit<Trim>);
#pragma once

#include "dsp/StereoBuffer.h"

#include <concepts>

namespace sk {

template <class Unit>
concept ProcessingUnit = requires(Unit unit, const StereoBuffer& block, int frames) {
    { unit.reset() } noexcept;
    { unit.process(block, frames) } noexcept;
    { unit.rate } -> std::convertible_to<double>;
};

} // namespace sk
