#include "dsp/PowerSpectrum.h"

namespace sk {

void PowerSpectrum::compute(RealFft& plan, const float* samples, const float* window, double* power) noexcept
{
    const int m = plan.half;
    double* zr = plan.workRe.data();
    double* zi = plan.workIm.data();
    for (int j = 0; j < m; ++j) {
        const auto p = static_cast<std::size_t>(plan.bitReverse[static_cast<std::size_t>(j)]);
        zr[p] = static_cast<double>(window[2 * j]) * samples[2 * j];
        zi[p] = static_cast<double>(window[2 * j + 1]) * samples[2 * j + 1];
    }
    plan.butterflies(false);
    zr[m] = zr[0];
    zi[m] = zi[0];
    for (int k = 0; k <= m; ++k) {
        const double ar = zr[k], ai = zi[k], br = zr[m - k], bi = zi[m - k];
        const double c = plan.splitCos[static_cast<std::size_t>(k)], s = plan.splitSin[static_cast<std::size_t>(k)];
        const double re = (ar + br) * 0.5 + c * (ai + bi) * 0.5 + s * (ar - br) * 0.5;
        const double im = (ai - bi) * 0.5 - c * (ar - br) * 0.5 + s * (ai + bi) * 0.5;
        power[k] = re * re + im * im;
    }
}

} // namespace sk
