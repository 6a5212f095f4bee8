// K-weighting (high shelf, then high-pass) run in direct form I, double-precision
// state carried through the whole signal; each stage's output is rounded to single
// precision, as the loudness measures of the file engine have always done, so every
// measure of a take agrees.
#pragma once

#include "dsp/KWeightingDesign.h"
#include "dsp/RecursionMemory.h"
#include "dsp/VectorLanes.h"

#include <cstddef>

namespace sk::prep {

class KWeighting {
public:
    explicit KWeighting(double sampleRate) noexcept
    {
        const KWeightingDesign d = KWeightingDesign::at(sampleRate, KWeightingDesign::Rounding::DividedByQ);
        b0_ = d.shelf.b0;
        b1_ = d.shelf.b1;
        b2_ = d.shelf.b2;
        a1_ = d.shelf.a1;
        a2_ = d.shelf.a2;
        c1_ = d.highPass.a1;
        c2_ = d.highPass.a2;
    }

    float process(float in) noexcept { return highPass(shelf(in)); }

    // The two stages' coefficients and state, for a walk that runs several weightings
    // side by side in the lanes of a vector with these very operations.
    struct Coefficients {
        double b0, b1, b2, a1, a2, c1, c2;
    };
    struct State {
        double x1, x2, y1, y2, u1, u2, v1, v2;
    };
    Coefficients coefficients() const noexcept { return {b0_, b1_, b2_, a1_, a2_, c1_, c2_}; }
    State state() const noexcept { return {x1_, x2_, y1_, y2_, u1_, u2_, v1_, v2_}; }
    void setState(const State& s) noexcept
    {
        x1_ = s.x1;
        x2_ = s.x2;
        y1_ = s.y1;
        y2_ = s.y2;
        u1_ = s.u1;
        u2_ = s.u2;
        v1_ = s.v1;
        v2_ = s.v2;
    }

    // How long the two stages remember their start (see recursionMemory).
    std::size_t memory() const noexcept { return memoryInSeries(biquadMemory(a1_, a2_), biquadMemory(c1_, c2_)); }

    // The two stages of process apart, for a walk that runs them on two threads:
    // highPass(shelf(x)) is process(x), each touching only its own stage's state.
    float shelf(float in) noexcept
    {
        const double x = in;
        const double y = b0_ * x + b1_ * x1_ + b2_ * x2_ - a1_ * y1_ - a2_ * y2_;
        x2_ = x1_;
        x1_ = x;
        y2_ = y1_;
        y1_ = y;
        return static_cast<float>(y);
    }

    float highPass(float shelved) noexcept
    {
        const double u = shelved;
        const double v = u - 2.0 * u1_ + u2_ - c1_ * v1_ - c2_ * v2_;
        u2_ = u1_;
        u1_ = u;
        v2_ = v1_;
        v1_ = v;
        return static_cast<float>(v);
    }

    // Four weightings in the lanes of a vector, each with process's operations in
    // their order (separate multiplies and adds), so each lane gives the scalar bits.
    struct Lanes {
        using D = lanes::Doubles4;
        using F = lanes::Floats4;
        D b0, b1, b2, a1, a2, c1, c2;
        D x1, x2, y1, y2, u1, u2, v1, v2;

        [[gnu::always_inline]] Lanes(const Coefficients& c, const State* states) noexcept
            : b0(D{} + c.b0), b1(D{} + c.b1), b2(D{} + c.b2), a1(D{} + c.a1), a2(D{} + c.a2), c1(D{} + c.c1),
              c2(D{} + c.c2)
        {
            for (int k = 0; k < 4; ++k) {
                x1[k] = states[k].x1;
                x2[k] = states[k].x2;
                y1[k] = states[k].y1;
                y2[k] = states[k].y2;
                u1[k] = states[k].u1;
                u2[k] = states[k].u2;
                v1[k] = states[k].v1;
                v2[k] = states[k].v2;
            }
        }
        // z = process(x) lane by lane, widened back to double.
        [[gnu::always_inline]] void step(const D& x, D& z) noexcept
        {
            const D y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
            x2 = x1;
            x1 = x;
            y2 = y1;
            y1 = y;
            const D u = __builtin_convertvector(__builtin_convertvector(y, F), D);
            const D v = u - 2.0 * u1 + u2 - c1 * v1 - c2 * v2;
            u2 = u1;
            u1 = u;
            v2 = v1;
            v1 = v;
            z = __builtin_convertvector(__builtin_convertvector(v, F), D);
        }
        [[gnu::always_inline]] void save(State* states) const noexcept
        {
            for (int k = 0; k < 4; ++k)
                states[k] = {x1[k], x2[k], y1[k], y2[k], u1[k], u2[k], v1[k], v2[k]};
        }
    };

private:
    double b0_, b1_, b2_, a1_, a2_, c1_, c2_;
    double x1_ = 0.0, x2_ = 0.0, y1_ = 0.0, y2_ = 0.0; // shelf, direct form I
    double u1_ = 0.0, u2_ = 0.0, v1_ = 0.0, v2_ = 0.0; // high-pass
};

} // namespace sk::prep
