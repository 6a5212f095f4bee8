/*
 * Turns the stored size-step index into a step, its scale factor and label, the click cycle, and
 * the window size in pixels. M is index 0 and is also the fallback for any unusable stored value.
 */
#include "ui/WindowSizes.h"

#include <cmath>
#include <cstdlib>

namespace sk {

WindowSizeStep WindowSizes::fromStored(float stored) noexcept
{
    if (!std::isfinite(stored))
        return kStepM;
    const long rounded = std::lround(stored);
    // For example, 1.4 rounds to 1 (S) and −0.4 rounds to 0 (M). 3.6 rounds to 4, which lies
    // outside 0..3, so it also gives M.
    return (rounded >= 0 && rounded < kStepCount) ? static_cast<WindowSizeStep>(rounded) : kStepM;
}

float WindowSizes::scale(WindowSizeStep step) noexcept
{
    switch (step) {
    case kStepS: return 0.85f;
    case kStepL: return 1.2f;
    case kStepXL: return 1.4f;
    case kStepM: break;
    }
    return 1.0f;
}

const char* WindowSizes::name(WindowSizeStep step) noexcept
{
    switch (step) {
    case kStepS: return "S";
    case kStepL: return "L";
    case kStepXL: return "XL";
    case kStepM: break;
    }
    return "M";
}

WindowSizeStep WindowSizes::next(WindowSizeStep step) noexcept
{
    switch (step) {
    case kStepS: return kStepM;
    case kStepM: return kStepL;
    case kStepL: return kStepXL;
    case kStepXL: break;
    }
    return kStepS;
}

WindowSize WindowSizes::sizeAt(float uiScale) noexcept
{
    // At XL, 960 × 724 × 1.4 is 1344 × 1013.6, which rounds to 1344 × 1014. At S the height is
    // 615.4, which becomes 615.
    return {static_cast<int>(std::lround(kBaseWidth * static_cast<double>(uiScale))),
            static_cast<int>(std::lround(kBaseHeight * static_cast<double>(uiScale)))};
}

bool WindowSizes::hostScaleChanges(double reported, float current) noexcept
{
    // A non-positive report is ignored, and a drift under 0.01 is no change, so 1.005 against 1.0
    // keeps the current scale.
    return reported > 0.0 && std::fabs(reported - static_cast<double>(current)) >= 0.01;
}

bool WindowSizes::matches(int width, int height, WindowSize wanted) noexcept
{
    // With a slack of 3, a 963 × 721 window matches 960 × 724, but 964 wide does not.
    return std::abs(width - wanted.width) <= kKeeperSlack && std::abs(height - wanted.height) <= kKeeperSlack;
}

} // namespace sk
