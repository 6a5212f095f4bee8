// BS.1770 K-weighting (high shelf, then high-pass) designed for any rate from the
// analogue prototypes. Double-precision state carried through the whole signal;
// each stage's output is rounded to single precision, as the loudness measures of
// the file engine have always done, so every measure of a take agrees.
#pragma once

#include <cmath>
#include <numbers>

namespace sk::prep {

class KWeighting {
public:
    explicit KWeighting(double sampleRate) noexcept
    {
        const double vh = 1.5848647011308556;
        const double vb = std::pow(vh, 0.4996667741545416);
        const double q1 = 0.7071752369554196;
        const double k1 = std::tan(std::numbers::pi * 1681.974450955533 / sampleRate);
        const double a01 = 1.0 + k1 / q1 + k1 * k1;
        b0_ = (vh + vb * k1 / q1 + k1 * k1) / a01;
        b1_ = 2.0 * (k1 * k1 - vh) / a01;
        b2_ = (vh - vb * k1 / q1 + k1 * k1) / a01;
        a1_ = 2.0 * (k1 * k1 - 1.0) / a01;
        a2_ = (1.0 - k1 / q1 + k1 * k1) / a01;
        const double q2 = 0.5003270373238773;
        const double k2 = std::tan(std::numbers::pi * 38.13547087602444 / sampleRate);
        const double a02 = 1.0 + k2 / q2 + k2 * k2;
        c1_ = 2.0 * (k2 * k2 - 1.0) / a02;
        c2_ = (1.0 - k2 / q2 + k2 * k2) / a02;
    }

    float process(float in) noexcept
    {
        const double x = in;
        const double y = b0_ * x + b1_ * x1_ + b2_ * x2_ - a1_ * y1_ - a2_ * y2_;
        x2_ = x1_;
        x1_ = x;
        y2_ = y1_;
        y1_ = y;
        const double u = static_cast<float>(y);
        const double v = u - 2.0 * u1_ + u2_ - c1_ * v1_ - c2_ * v2_;
        u2_ = u1_;
        u1_ = u;
        v2_ = v1_;
        v1_ = v;
        return static_cast<float>(v);
    }

private:
    double b0_, b1_, b2_, a1_, a2_, c1_, c2_;
    double x1_ = 0.0, x2_ = 0.0, y1_ = 0.0, y2_ = 0.0; // shelf, direct form I
    double u1_ = 0.0, u2_ = 0.0, v1_ = 0.0, v2_ = 0.0; // high-pass
};

} // namespace sk::prep
