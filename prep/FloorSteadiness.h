// How steady the floor-level stretches of a take are, in level and in spectral
// shape: the test that decides whether the pauses can teach the noise profile.
#pragma once

#include <cstdint>
#include <vector>

namespace sk::prep {

struct FloorSteadiness {
    std::int32_t pieces = 0;
    std::int32_t blocks = 0;
    float levelSpreadDb = 0.0f;
    float medianSlopeDb = 0.0f;        // level drift, dB per 10 blocks
    float shapeDeviationMeanDb = 0.0f;
    float shapeDeviationMaxDb = 0.0f;
};

// signal may be null: the shape deviations then stay 0.
FloorSteadiness& measureFloorSteadiness(FloorSteadiness& out, const std::vector<float>& levels, float floorDb,
                                        const std::vector<float>* signal, double sampleRate,
                                        std::int32_t blockLength, float toleranceDb);

} // namespace sk::prep
