/*
 * Runs the tone loop's passes. An optional intent becomes 24 curve offsets. The chain is built and
 * measured once, then rebuilt with accumulated miss corrections while each pass is no worse than
 * the kept one. Only a run that finishes writes out and kept; a stop at any check leaves both as
 * they were.
 */
#include "builder/ToneLoopDriver.h"

#include <algorithm>
#include <cmath>

namespace sk {

bool ToneLoopDriver::intentOffsets(const ChainIntent* intent, float out[24]) noexcept
{
    if (intent == nullptr)
        return false;
    const float values[3] = {intent->tone, intent->density, intent->distance};
    bool asked = false;
    // Any of tone, density or distance beyond 0.005 counts as asked, though density never enters
    // the offsets.
    for (float v : values)
        asked = asked || std::fabs(v) > 0.005f;
    if (!asked)
        return false;
    const float t = std::clamp(intent->tone, -1.0f, 1.0f);
    const float d = std::clamp(intent->distance, -1.0f, 1.0f);
    for (std::size_t k = 0; k < 24; ++k) {
        const float c = kThirdOctaveCentres[k];
        // The tilt stops growing at 16 kHz: 20 kHz gets the same 4 dB per unit of tone.
        const float tilt = c >= 16000.0f ? 4.0f : static_cast<float>(std::log2(c / 1000.0));
        float distance = 0.0f;
        // Distance lowers the highs in steps: 2 x d from 2 kHz, d from 6.3 kHz, and 1.5 x d from
        // 10 kHz.
        if (c >= 10000.0f)
            distance = 1.5f * d;
        else if (c >= 6300.0f)
            distance = d;
        else if (c >= 2000.0f)
            distance = 2.0f * d;
        out[k] = t * tilt - distance;
    }
    return true;
}

bool ToneLoopDriver::run(ChainSettings& out, RenderedTake& kept, int passLimit, const ChainIntent* intent) const
{
    float intentCurve[24] = {};
    const bool hasIntent = intentOffsets(intent, intentCurve);
    // With no intent, build and measure receive null. intentCurve stays all zero and is still
    // added to the corrections below.
    const float* intentArg = hasIntent ? intentCurve : nullptr;

    if (stopped())
        return false;
    ChainSettings result;
    RenderedTake render;
    if (!build(result, intentArg, 0.0f, render))
        return false;
    ToneCurveMiss keptMiss;
    float a = measure(render, result, keptMiss, intentArg);
    result[ChainSettings::kToneLoopPasses] = 1.0f;
    result[ChainSettings::kToneLoopMiss] = a;

    const int passes = passLimit < 1 ? kDefaultPasses : passLimit;
    float corrections[24] = {};
    // A first miss of 0 means the result is within the dead band, so no rebuild runs.
    for (int p = 2; p <= passes && a > 0.0f; ++p) {
        if (stopped())
            return false;
        float offsets[24];
        for (std::size_t k = 0; k < 24; ++k) {
            // Corrections accumulate each kept miss and are held to ±9 dB. For example, misses of
            // 5 then 6 dB sum to 11 and are held at 9.
            corrections[k] = std::clamp(corrections[k] + keptMiss.db[k], -kCorrectionLimit, kCorrectionLimit);
            offsets[k] = intentCurve[k] + corrections[k];
        }
        ChainSettings again;
        RenderedTake againRender;
        // Each rebuild carries the summed make-up of both compressors of the kept settings as its
        // level.
        if (!build(again, offsets, result[ChainSettings::kComp1Makeup] + result[ChainSettings::kComp2Makeup],
                   againRender))
            return false;
        if (stopped())
            return false;
        ToneCurveMiss missAgain;
        const float q = measure(againRender, again, missAgain, intentArg);
        // A pass worse by more than 0.05 dB ends the loop with the previous result kept. A pass
        // that is no worse replaces the kept one, and its misses feed the next correction.
        if (q > a + kWorseTolerance)
            break;
        again[ChainSettings::kToneLoopPasses] = static_cast<float>(p);
        again[ChainSettings::kToneLoopMiss] = q;
        result = again;
        render = std::move(againRender);
        keptMiss = missAgain;
        a = q;
    }
    if (stopped())
        return false;
    out = result;
    kept = std::move(render);
    return true;
}

} // namespace sk
