/*
 * Lends buffers to vectors that lack capacity and takes freed buffers back, all under one mutex.
 * keep stores a buffer only while the count and the summed capacities stay within the
 * constructor's limits, and lend hands out the smallest buffer that fits.
 */
#include "dsp/SampleSpares.h"

#include <new>
#include <utility>

namespace sk {

SampleSpares::SampleSpares(std::size_t buffers, std::size_t samples) noexcept : most_(buffers), samples_(samples) {}

void SampleSpares::lend(std::vector<float>& v, std::size_t n)
{
    if (v.capacity() >= n)
        return;
    std::vector<float> found;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        std::size_t best = kept_.size();
        for (std::size_t k = 0; k < kept_.size(); ++k)
            if (kept_[k].capacity() >= n && (best == kept_.size() || kept_[k].capacity() < kept_[best].capacity()))
                best = k;
        // No kept buffer has capacity n, so v is left untouched.
        if (best == kept_.size())
            return;
        found.swap(kept_[best]);
        kept_.erase(kept_.begin() + static_cast<std::ptrdiff_t>(best));
    }
    // The swap happens outside the lock, and v's old storage ends up in found, which frees it on
    // return.
    v.swap(found);
    v.clear();
}

void SampleSpares::keep(std::vector<float>& v) noexcept
{
    std::vector<float> mine;
    mine.swap(v);
    mine.clear();
    if (mine.capacity() == 0)
        return;
    const std::lock_guard<std::mutex> lock(mutex_);
    std::size_t total = mine.capacity();
    for (const auto& k : kept_)
        total += k.capacity();
    // mine was declared before the lock, so a refused buffer is freed after the mutex is released.
    if (kept_.size() >= most_ || total > samples_)
        return;
    try {
        kept_.push_back(std::move(mine));
    } catch (const std::bad_alloc&) {
        // Without room for one more entry the storage is simply freed.
    }
}

void SampleSpares::clear() noexcept
{
    // gone outlives the lock guard, so the buffers are freed after unlocking.
    std::vector<std::vector<float>> gone;
    const std::lock_guard<std::mutex> lock(mutex_);
    gone.swap(kept_);
}

std::size_t SampleSpares::keptSamples() const noexcept
{
    const std::lock_guard<std::mutex> lock(mutex_);
    std::size_t total = 0;
    for (const auto& k : kept_)
        total += k.capacity();
    return total;
}

} // namespace sk
