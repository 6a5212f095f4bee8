// Puts a take on the timing of a lead vocal.
#pragma once

#include "engine/AudioBuffer.h"
#include "prep/AlignResult.h"
#include "prep/FeatureNorm.h"
#include "prep/Progress.h"
#include "prep/VocalDescription.h"

#include <string>

namespace sk::prep {

// True when the aligned take was rendered into aligned. A false result with an empty
// message means the step was cancelled.
bool alignTake(const VocalDescription& lead, const FeatureNorm& leadNorm, const AudioBuffer& take,
               AudioBuffer& aligned, AlignResult& result, std::string& message, const Progress& progress,
               float maxShiftSeconds);

} // namespace sk::prep
