// A float delay line whose length is a power of two, so that every index is
// masked instead of wrapped by a division. Sized in prepare; never allocates after.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sk {

class DelayRing {
public:
    // Smallest power of two that is at least 16 and at least minimum.
    static std::uint32_t sizeFor(std::uint32_t minimum) noexcept
    {
        std::uint32_t size = 16;
        while (size < minimum && size < (1u << 30))
            size <<= 1;
        return size;
    }

    void prepare(std::uint32_t minimum)
    {
        data_.assign(sizeFor(minimum), 0.0f);
        mask_ = static_cast<std::uint32_t>(data_.size()) - 1;
        write_ = 0;
    }

    void reset() noexcept
    {
        for (float& v : data_)
            v = 0.0f;
        write_ = 0;
    }

    void push(float x) noexcept
    {
        data_[write_] = x;
        write_ = (write_ + 1) & mask_;
    }

    // The value pushed `delay` samples before the newest (0 = the newest).
    float read(std::uint32_t delay) const noexcept { return data_[(write_ - 1 - delay) & mask_]; }

    // A fractional read `position` samples behind the newest: linear between the two
    // newest below 1 (negative positions read the newest), else 4-point Catmull-Rom
    // over the samples around it. The caller keeps the position finite and at most
    // size() - 3, so that the four samples are still in the ring.
    float readFractional(float position) const noexcept
    {
        if (position < 1.0f) {
            const float f = position > 0.0f ? position : 0.0f;
            const float x0 = read(0);
            return x0 + (read(1) - x0) * f;
        }
        const auto i = static_cast<std::uint32_t>(position);
        const float f = position - static_cast<float>(i);
        const float xm1 = read(i - 1);
        const float x0 = read(i);
        const float x1 = read(i + 1);
        const float x2 = read(i + 2);
        const float c1 = 0.5f * (x1 - xm1);
        const float c2 = xm1 - 2.5f * x0 + 2.0f * x1 - 0.5f * x2;
        const float c3 = 0.5f * (x2 - xm1) + 1.5f * (x0 - x1);
        return ((c3 * f + c2) * f + c1) * f + x0;
    }

    std::uint32_t size() const noexcept { return static_cast<std::uint32_t>(data_.size()); }
    std::uint32_t mask() const noexcept { return mask_; }
    std::uint32_t writeIndex() const noexcept { return write_; }
    float* data() noexcept { return data_.data(); }

private:
    std::vector<float> data_ = std::vector<float>(16, 0.0f);
    std::uint32_t mask_ = 15;
    std::uint32_t write_ = 0;
};

} // namespace sk
