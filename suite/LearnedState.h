// The SUITE rack's learned levels: 213 floats kept in the host state.
#pragma once

#include <array>
#include <cstddef>

namespace sk::suite {

struct LearnedState {
    static constexpr std::size_t kCount = 213;

    std::array<float, kCount> values;

    LearnedState() noexcept { writeDefaults(values.data()); }

    static void writeDefaults(float* record) noexcept;
    // Puts every value it cannot use back to a safe value, in place; groups that only
    // make sense together are cleared together.
    static void sanitize(float* record) noexcept;

    float* data() noexcept { return values.data(); }
    const float* data() const noexcept { return values.data(); }
    float& operator[](std::size_t i) noexcept { return values[i]; }
    float operator[](std::size_t i) const noexcept { return values[i]; }
};

static_assert(sizeof(LearnedState) == LearnedState::kCount * sizeof(float));

} // namespace sk::suite
