// The 54-float profile of an analysed reference vocal.
#pragma once

#include "dsp/TakeAnalysis.h"
#include "engine/records/ReferenceProfile.h"

#include <cstddef>

namespace sk {

// The defaults of the record when the analysis is not valid.
ReferenceProfile measureReferenceProfile(const TakeAnalysis& analysis, const float* samples, std::size_t count,
                                         double sampleRate);

} // namespace sk
