// The builder's before-and-after scorecard, kept in the chain it describes.
#include "builder/ChainBuilder.h"
#include "builder/RenderedTake.h"
#include "builder/Scorecard.h"

namespace sk {

// Scores the input, reusing take's analysis, and the render, analysed afresh on take's frame
// classes. Nothing is written when the render's length differs from the input, the take is under
// two seconds, or the rate is NaN.
void ChainBuilder::writeScorecard(const TakeAnalysis& take, const float* samples, std::size_t count,
                                  const RenderedTake& rendered, double rate, int style,
                                  const ReferenceProfile* reference, ChainSettings& out)
{
    if (samples == nullptr || rendered.samples.size() != count || !(static_cast<double>(count) >= 2.0 * rate))
        return;
    Scorecard in;
    Scorecard after;
    measureScorecard(in, take, samples, count, rate, style, reference, 1);
    measureScorecard(after, take, rendered.samples.data(), count, rate, style, reference, 0);
    const float inputs[9] = {in.tone, in.mud, in.pres, in.ess, in.ring, in.spread, in.floor, in.pop, in.loud};
    const float outputs[9] = {after.tone,   after.mud,   after.pres, after.ess, after.ring,
                              after.spread, after.floor, after.pop,  after.loud};
    // For measure m, the input goes to 601 + 2m and the output to the float after it; for example,
    // loud (m 8) goes to 617 and 618.
    out[ChainSettings::kScorecardMeasured] = 1.0f;
    for (std::size_t m = 0; m < 9; ++m) {
        out[601 + 2 * m] = inputs[m];
        out[602 + 2 * m] = outputs[m];
    }
}

} // namespace sk
