/*
 * Checks the lead description and the take, fills the result's two lengths and hands the take on
 * as aligned, asking progress at 0 and at 1.
 */
#include "prep/Alignment.h"

namespace sk::prep {

// The take is handed on unchanged until the frame matching stands.
bool alignTake(const VocalDescription& lead, const FeatureNorm&, const AudioBuffer& take, AudioBuffer& aligned,
               AlignResult& result, std::string& message, const Progress& progress, float)
{
    result = AlignResult{};
    message.clear();
    // Each lead frame must carry exactly 26 features; leadSeconds counts each frame as 10 ms.
    if (lead.frameCount < 1 || lead.features.size() != static_cast<size_t>(lead.frameCount) * 26) {
        message = "The lead vocal could not be read.";
        return false;
    }
    if (take.channels < 1 || take.planes[0].empty()) {
        message = "There is nothing to align.";
        return false;
    }
    result.leadSeconds = static_cast<float>(lead.frameCount * 0.01);
    result.takeSeconds = static_cast<float>(static_cast<double>(take.planes[0].size()) / take.sampleRate);
    if (!progress.report(0.0f))
        return false;
    aligned = take;
    // A cancel after the copy clears aligned again, and the message stays empty to mark the
    // cancel.
    if (!progress.report(1.0f)) {
        aligned.clear();
        return false;
    }
    result.aligned = 1;
    return true;
}

} // namespace sk::prep
