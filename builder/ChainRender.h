// The re-fit's uses of the vocal chain itself, kept apart from the chain model's
// maths (whose band type shares a name with the chain's): the tone bands the chain
// would run, and the chain's left output for a mono take.
#pragma once

#include "chain/ChainAmounts.h"
#include "engine/records/ChainSettings.h"
#include "engine/params/EqOverrides.h"

#include <cstddef>
#include <vector>

namespace sk {

// The eight tone bands (Low Cut .. High Cut) as resolved with the knobs and the EQ
// block: 64 floats in the record's slot layout.
void resolvedToneBands(float out[64], const ChainSettings& settings, const ChainAmounts& knobs,
                       const EqOverrides& eq, double rate) noexcept;

// The left output of a freshly prepared chain fed the mono samples on both inputs.
std::vector<float> renderChainLeft(const ChainSettings& settings, const float* samples, std::size_t count,
                                   double rate, const ChainAmounts* amounts, const EqOverrides* eq);

} // namespace sk
