// Ranked values of a list by selection: the value of rank floor((n - 1) x p / 100)
// in ascending order, with the rank worked out in integers so that a percentile of
// 3 or 75 lands on the same element whatever the rounding of p / 100.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace sk {

// The value of the given rank in ascending order; reorders the list. The list must
// hold more than rank values.
template <typename T>
T valueOfRank(std::vector<T>& values, std::size_t rank)
{
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(rank), values.end());
    return values[rank];
}

// Percentile p (whole percent) of a non-empty list; reorders the list.
template <typename T>
T percentileOf(std::vector<T>& values, int percent)
{
    const std::size_t rank = (values.size() - 1) * static_cast<std::size_t>(percent) / 100u;
    return valueOfRank(values, rank);
}

} // namespace sk
