/*
 * Keeps the process-wide clock state in two atomics, a pinned time and a fixed step, each below 0
 * when off. now reads the pinned time, or else the monotonic seconds since first use, and delta
 * turns successive readings into frame lengths. pin, step and release switch between the modes,
 * and each of them turns the other mode off.
 */
#include "ui/FrameClock.h"

#include <atomic>
#include <chrono>
#include <cstdlib>

namespace sk {

namespace {

double monotonicSeconds() noexcept
{
    // The start is taken on the first call, so the clock reads near 0 at first use and never goes
    // back.
    static const auto start = std::chrono::steady_clock::now();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double stepFromEnvironment() noexcept
{
    const char* const text = std::getenv("ORVA_FRAME_STEP");
    if (text == nullptr || *text == '\0')
        return -1.0;
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    // "0.02" gives a 0.02 s step. Text that does not parse, 0, negatives, and values of 10 or more
    // all give -1, which leaves stepping off.
    return (end != text && value > 0.0 && value < 10.0) ? value : -1.0;
}

// Below 0 means "not in this mode".
std::atomic<double>& pinnedTime() noexcept
{
    static std::atomic<double> value{-1.0};
    return value;
}

std::atomic<double>& fixedStep() noexcept
{
    // Read from the environment once, on first use; step and release override it later.
    static std::atomic<double> value{stepFromEnvironment()};
    return value;
}

} // namespace

double FrameClock::now() noexcept
{
    const double fixed = pinnedTime().load(std::memory_order_relaxed);
    return fixed >= 0.0 ? fixed : monotonicSeconds();
}

void FrameClock::pin(double seconds) noexcept
{
    fixedStep().store(-1.0);
    // A negative time is pinned at 0.
    pinnedTime().store(seconds >= 0.0 ? seconds : 0.0);
}

void FrameClock::step(double seconds) noexcept
{
    pinnedTime().store(-1.0);
    // A step of 0 or below falls back to kFirstFrame.
    fixedStep().store(seconds > 0.0 ? seconds : kFirstFrame);
}

void FrameClock::release() noexcept
{
    pinnedTime().store(-1.0);
    fixedStep().store(-1.0);
}

double FrameClock::delta(double& lastRead) noexcept
{
    const double t = now();
    const double stepped = fixedStep().load(std::memory_order_relaxed);
    // Stepped mode ignores the clock. Otherwise a first call (lastRead below 0) gives kFirstFrame,
    // and later calls give the time since the last read. A pinned clock that has not moved gives
    // 0, which is lifted to kSmallestStep.
    double d = stepped > 0.0 ? stepped : (lastRead < 0.0 ? kFirstFrame : t - lastRead);
    lastRead = t;
    return d > kSmallestStep ? d : kSmallestStep;
}

} // namespace sk
