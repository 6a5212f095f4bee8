// The take analyser: classifies the frames of a mono vocal and measures its levels,
// pitch, long-term curves, sibilance, resonances, crest factor and spread. A pure
// function of its input, safe to run on several threads at once.
#pragma once

#include "dsp/TakeAnalysis.h"
#include "dsp/VoiceModel.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace sk {

class WorkPool;

// Analyses count samples at rate. givenClasses, when not null and as long as the
// analyser's own frame list, decides which frames are averaged as voiced, sibilant and
// silent (so that a rendered version of a take is judged on the take's frames); the
// analysis still stores its own classes. Sets SK_AN_DEBUG to print a summary line.
// When stop is given and reads true, the analysis gives up within a few milliseconds
// and returns a default analysis: the caller that set it discards that. With a pool the
// frames are measured on its threads too, to the same result.
TakeAnalysis analyseTake(const float* samples, std::uint64_t count, double rate,
                         const std::vector<std::uint8_t>* givenClasses, const std::atomic<bool>* stop = nullptr,
                         WorkPool* pool = nullptr);

// The 112-float voice model of a finished analysis; the defaults for an invalid one.
VoiceModel buildVoiceModel(const TakeAnalysis& analysis);

// 0, 150, 100, 110, 220, 6500, 12000, 0, then tone levels and weights of 0.
VoiceModel defaultVoiceModel();

} // namespace sk
