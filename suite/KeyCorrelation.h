// Comparison of a 12-bin chroma with a key profile, and the two key profiles
// (Krumhansl-Kessler probe-tone ratings, index 0 = the tonic).
#pragma once

namespace sk::suite {

inline constexpr double kMajorKeyProfile[12] = {6.35, 2.23, 3.48, 2.33, 4.38, 4.09,
                                                2.52, 5.19, 2.39, 3.66, 2.29, 2.88};
inline constexpr double kMinorKeyProfile[12] = {6.33, 2.68, 3.52, 5.38, 2.60, 3.53,
                                                2.54, 4.75, 3.98, 2.69, 3.34, 3.17};

// Pearson correlation of the chroma with the profile transposed to tonic (0..11):
// chroma bin k pairs with profile entry (k - tonic) mod 12. 0 when either side has no
// variance.
double keyCorrelation(const double chroma[12], const double profile[12], int tonic) noexcept;

} // namespace sk::suite
