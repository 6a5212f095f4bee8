// The window's size steps (S, M, L, XL) and the sizes that follow from a UI scale.
// The whole window is laid out on a 960 x 724 base; the stored step index is what
// travels with the engine.
#pragma once

namespace sk {

enum WindowSizeStep : int {
    kStepM = 0,
    kStepS = 1,
    kStepL = 2,
    kStepXL = 3,
};

struct WindowSize {
    int width = 0;
    int height = 0;
};

class WindowSizes {
public:
    static constexpr int kBaseWidth = 960;
    static constexpr int kBaseHeight = 724;
    static constexpr int kStepCount = 4;
    // Idle ticks with a size more than kKeeperSlack pixels off before asking again.
    static constexpr int kKeeperTicks = 45;
    static constexpr int kKeeperSlack = 3;

    // The step in force for a stored value: the nearest integer when it lies in 0..3,
    // else M (also for values that are not numbers).
    static WindowSizeStep fromStored(float stored) noexcept;
    static float scale(WindowSizeStep step) noexcept;
    static const char* name(WindowSizeStep step) noexcept;
    // The size button's left click: S, M, L, XL, S ...
    static WindowSizeStep next(WindowSizeStep step) noexcept;
    // The window size (and minimum) at a UI scale.
    static WindowSize sizeAt(float uiScale) noexcept;
    // Whether a reported host scale counts as a change from the current one.
    static bool hostScaleChanges(double reported, float current) noexcept;
    // Whether a window of this size is the wanted one, within the keeper's slack.
    static bool matches(int width, int height, WindowSize wanted) noexcept;
};

} // namespace sk
