/*
 * Pearson correlation: each side's mean is subtracted, and the cross-sum is divided by the root of
 * the product of the squared deviations.
 */
#include "suite/KeyCorrelation.h"

#include <cmath>

namespace sk::suite {

double keyCorrelation(const double chroma[12], const double profile[12], int tonic) noexcept
{
    double mc = 0.0, mp = 0.0;
    for (int k = 0; k < 12; ++k) {
        mc += chroma[k];
        mp += profile[k];
    }
    mc /= 12.0;
    mp /= 12.0;
    double num = 0.0, sc = 0.0, sp = 0.0;
    for (int k = 0; k < 12; ++k) {
        // Example: with tonic 2, chroma bin 2 pairs with profile entry 0 and bin 1 with entry 11.
        const int index = ((k - tonic) % 12 + 12) % 12;
        const double c = chroma[k] - mc;
        const double p = profile[index] - mp;
        num += c * p;
        sc += c * c;
        sp += p * p;
    }
    return sc > 0.0 && sp > 0.0 ? num / std::sqrt(sc * sp) : 0.0;
}

} // namespace sk::suite
