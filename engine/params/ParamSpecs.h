// The SUITE descriptor table: the rack's parameters, the chain's manual switches, the
// MASTER settings and a few engine switches (host parameters 62-429, row r is
// parameter 62 + r).
#pragma once

#include "engine/params/ParamSpec.h"

#include <array>
#include <cstddef>

namespace sk::suite {

inline constexpr std::size_t kParamSpecCount = 368;

extern const std::array<ParamSpec, kParamSpecCount> kParamSpecs;

} // namespace sk::suite
