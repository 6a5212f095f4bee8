// Progress and cancellation reporter handed to every long step of the file
// engines. A step that gives part of its span to a sub-step hands it a derived
// reporter with the same flags.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

namespace sk {
class SampleSpares;
class WorkPool;
}

namespace sk::prep {

struct Progress {
    std::atomic<float>* progress = nullptr;    // receives 0..1 of the whole job
    const std::atomic<std::uint8_t>* cancel = nullptr; // non-zero: a newer request wants the step to end
    const std::atomic<std::uint8_t>* stop = nullptr;   // 1: the step's inputs changed
    float offset = 0.0f;
    float scale = 1.0f;
    // Threads the step may share its independent pieces out to; null: the caller's
    // thread alone. The results are the same bits either way.
    WorkPool* pool = nullptr;
    // Storage a take keeps from one pass to the next for its take-long buffers; null:
    // every buffer is fresh.
    SampleSpares* spares = nullptr;
    // Told every value report stores, on the reporting thread, after it is stored; null:
    // nobody listens. Tests follow a step's bar here, and raise a cancel at a known point.
    const std::function<void(float)>* told = nullptr;

    // Stores offset + clamp(p, 0, 1) x scale; false once the step should end.
    bool report(float p) const noexcept;
    // True once the step should end; reports nothing, so a long walk may ask often.
    bool endAsked() const noexcept;
    // Reporter for the part [a, a + b] of this step's span.
    Progress sub(float a, float b) const noexcept;
};

} // namespace sk::prep
