// Sets flush-to-zero and denormals-are-zero for the lifetime of the guard and
// puts the caller's floating-point mode back on every exit, exceptions included.
// Long analyses and audio rendering hold one so that decaying filter tails do not
// fall into the slow denormal path.
#pragma once

#include <xmmintrin.h>

namespace sk {

class DenormalGuard {
public:
    static constexpr unsigned kFlushToZero = 0x8000;
    static constexpr unsigned kDenormalsAreZero = 0x0040;

    DenormalGuard() noexcept : saved_(_mm_getcsr()) { _mm_setcsr(saved_ | kFlushToZero | kDenormalsAreZero); }
    ~DenormalGuard() { _mm_setcsr(saved_); }

    DenormalGuard(const DenormalGuard&) = delete;
    DenormalGuard& operator=(const DenormalGuard&) = delete;

private:
    unsigned saved_;
};

} // namespace sk
