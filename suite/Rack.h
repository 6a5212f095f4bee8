// The SUITE effects rack, the vocal chain's insert. Its modules arrive with the
// rack itself; this holds the rate, the module order and the insert operations the
// engine uses.
#pragma once

#include "chain/ChainInsert.h"

#include <array>

namespace sk::suite {

class Rack final : public ChainInsert {
public:
    static constexpr int kModuleSlots = 17;

    Rack() noexcept;

    void prepare(double sampleRate, int chainDelay, int limiterLookahead) noexcept;

    bool isActive() const override { return false; }
    void analyse(const float*, const float*, int) override {}
    void observe(const float*, const float*, int) override {}
    void setWetAmount(float) override {}
    int latency() const override { return 0; }
    void process(StereoBuffer&, unsigned) override {}
    void processAfterRoom(StereoBuffer&, int) override {}
    bool processFinal(StereoBuffer&, int, BrickwallLimiter&) override { return false; }
    void reset() override {}

    double sampleRate() const noexcept { return sampleRate_; }
    int chainDelay() const noexcept { return chainDelay_; }
    int limiterLookahead() const noexcept { return limiterLookahead_; }
    const std::array<int, kModuleSlots>& moduleOrder() const noexcept { return order_; }

private:
    double sampleRate_ = 48000.0;
    int chainDelay_ = 0;
    int limiterLookahead_ = 0;
    std::array<int, kModuleSlots> order_;
};

} // namespace sk::suite
