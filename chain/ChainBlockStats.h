// The meters of one rendered stretch. The owner clears it before the stretch; every
// process call merges into it (the largest value unless a field says otherwise).
#pragma once

#include <cstdint>

namespace sk {

struct ChainBlockStats {
    float inputPeak = 0.0f;
    float outputPeak = 0.0f;
    float riderGainDb = 0.0f; // as it stands after the last block
    float expanderReductionDb = 0.0f;
    float comp1ReductionDb = 0.0f;
    float comp2ReductionDb = 0.0f;
    float deEsser1ReductionDb = 0.0f;
    float limiterReductionDb = 0.0f; // whichever of the chain and the insert ran the limiter
    float plosiveReductionDb = 0.0f;
    float lowCutDb = 0.0f; // corrective band Low
    float bodyCutDb = 0.0f;
    float mudCutDb = 0.0f;
    float boxCutDb = 0.0f;
    float presenceCutDb = 0.0f;
    float airCutDb = 0.0f;
    float dynamicBand1CutDb = 0.0f;
    float dynamicBand2CutDb = 0.0f;
    float deEsser2ReductionDb = 0.0f;
    float lowBankReductionDb = 0.0f;
    float highBankReductionDb = 0.0f;
    float toneHoldGainDb = 0.0f; // as it stands after the last block
    std::int32_t declipRuns = 0; // summed
    float spectralResonanceCutDb = 0.0f;
    float spectralNoiseCutDb = 0.0f;
    float spectralBreathClickCutDb = 0.0f;
    std::uint8_t spectralRan = 0;
    std::uint8_t breathGated = 0; // sticky over the stretch
};

} // namespace sk
