// The one clock every animation of the window reads (through ImGui's frame time,
// which sums the steps this clock gives). It runs on the monotonic clock unless a test
// takes it over:
//  - pinned: it stands at a set time and moves only when the test sets a later one;
//  - stepped: every frame advances it by the same step, whatever the wall clock does,
//    so that a picture after a given number of frames is always the same.
// The variable ORVA_FRAME_STEP (seconds) makes a whole program run stepped.
#pragma once

namespace sk {

class FrameClock {
public:
    // Seconds on the clock (the pinned time when pinned).
    static double now() noexcept;

    // Pins the clock at a time (0 or above).
    static void pin(double seconds) noexcept;
    // Makes every frame one step long (above 0).
    static void step(double seconds) noexcept;
    // Back to the monotonic clock.
    static void release() noexcept;

    // The length of one window's frame; lastRead is that window's own record of the
    // clock (start it below 0). Never below the smallest step ImGui accepts.
    static double delta(double& lastRead) noexcept;

    static constexpr double kSmallestStep = 1e-6;
    static constexpr double kFirstFrame = 1.0 / 60.0;
};

} // namespace sk
