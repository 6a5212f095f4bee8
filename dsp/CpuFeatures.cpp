/*
 * Each feature flag requires both CPU support and an ORVA_SIMD_LIMIT level at least that high; an
 * absent or unrecognised value allows every level.
 */
#include "dsp/CpuFeatures.h"

#include <cstdlib>
#include <cstring>

namespace sk {

namespace {

enum Level { kSse2 = 0, kAvx = 1, kAvx512 = 2 };

Level limit() noexcept
{
    const char* text = std::getenv("ORVA_SIMD_LIMIT");
    if (text == nullptr)
        return kAvx512;
    if (std::strcmp(text, "sse2") == 0)
        return kSse2;
    if (std::strcmp(text, "avx") == 0)
        return kAvx;
    return kAvx512;
}

} // namespace

bool cpuHasAvx() noexcept
{
    // A static local, so the environment and CPU are read only once; later changes to the variable
    // have no effect.
    static const bool has = limit() >= kAvx && __builtin_cpu_supports("avx");
    return has;
}

bool cpuHasAvx512f() noexcept
{
    static const bool has = limit() >= kAvx512 && __builtin_cpu_supports("avx512f");
    return has;
}

VectorPath vectorPath() noexcept
{
    return cpuHasAvx512f() && cpuHasAvx() ? VectorPath::Avx512 : cpuHasAvx() ? VectorPath::Avx : VectorPath::Baseline;
}

} // namespace sk
