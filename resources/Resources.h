// Files compiled into the program: the fonts and the emblem image.
#pragma once

#include <cstddef>

namespace sk::resources {

extern const unsigned char dejaVuSans[];
extern const std::size_t dejaVuSansSize;
extern const unsigned char barlowMedium[];
extern const std::size_t barlowMediumSize;
extern const unsigned char barlowSemiBold[];
extern const std::size_t barlowSemiBoldSize;
extern const unsigned char antonRegular[];
extern const std::size_t antonRegularSize;
extern const unsigned char emblemPng[];
extern const std::size_t emblemPngSize;

} // namespace sk::resources
