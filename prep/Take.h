// The loaded take inside the DAZA job: the audio as it will be prepared, what its
// analysis found, and the preparation pass's working buffer.
#pragma once

#include "engine/AudioBuffer.h"
#include "prep/PageSettings.h"
#include "prep/PassResult.h"
#include "prep/Progress.h"
#include "prep/Report.h"

#include <string>

namespace sk::prep {

class Take {
public:
    bool analysed = false;
    AudioBuffer audio;
    AudioBuffer work;
    Report report;
    float workAmount = -1.0f;

    // Takes the decoded audio over (input is left empty on success). False with a
    // sentence for the user on a refusal; false with error untouched when cancelled.
    bool analyse(AudioBuffer& input, std::string& error, const Progress& progress);

    // Prepares the analysed take with the page values into out. False when the take is
    // not analysed or the run was cancelled or stopped.
    bool process(const PageSettings& settings, PassResult& out, const Progress& progress);
};

} // namespace sk::prep
