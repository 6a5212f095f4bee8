// The vector instruction sets that the DSP code may use. Each fast path gives the
// same bits as the plain code, so the choice only changes the speed; the limit in
// the environment variable ORVA_SIMD_LIMIT ("sse2", "avx" or "avx512") lets one
// machine run and test every path.
#pragma once

namespace sk {

bool cpuHasAvx() noexcept;
bool cpuHasAvx512f() noexcept;

// The widest path allowed and present, for a plan to store when it is made.
enum class VectorPath { Baseline, Avx, Avx512 };
VectorPath vectorPath() noexcept;

} // namespace sk
