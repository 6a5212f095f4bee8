// One block of audio handed to a processor together with its frame count: two
// channel pointers, left then right, each pointing to at least that many frames.
// Processors work in place; one prepared for a single channel touches only the
// first pointer.
#pragma once

namespace sk {

struct StereoBuffer {
    float* channels[2] = {nullptr, nullptr};

    float* left() const noexcept { return channels[0]; }
    float* right() const noexcept { return channels[1]; }
};

} // namespace sk
