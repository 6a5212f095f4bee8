// Inside a host that may not honour a requested window size, the keeper asks once
// more: after 45 idle ticks with the window more than 3 pixels off the wanted size it
// restores the last layout, step and scale that the host did honour, then waits until
// the size matches again.
#pragma once

#include <cstdint>

namespace sk {

class SizeKeeper {
public:
    static constexpr int kStageWatching = 0;
    static constexpr int kStageGaveUp = 2;

    // What one tick decided.
    struct Restore {
        bool wanted = false;
        std::int32_t layout = -1;
        std::int32_t step = 0;
        float scale = 1.0f;
    };

    // One idle tick: whether the window has the wanted size, and the step and UI scale
    // in force.
    Restore tick(bool sizeMatches, std::int32_t stepInForce, float uiScale) noexcept;
    // A new step was asked for: the keeper watches afresh unless it is restoring.
    void stepChosen() noexcept;
    // Brackets the keeper's own restoring.
    void setBusy(bool busy) noexcept { busy_ = busy; }

    std::int32_t ticks() const noexcept { return ticks_; }
    std::int32_t stage() const noexcept { return stage_; }

private:
    std::int32_t ticks_ = 0;
    std::int32_t stage_ = kStageWatching;
    bool busy_ = false;
    std::int32_t lastGoodLayout_ = -1;
    std::int32_t lastGoodStep_ = 0;
    float lastGoodScale_ = 1.0f;
};

} // namespace sk
