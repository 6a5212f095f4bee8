/*
 * Runs the vocal chain itself for the re-fit. renderChainLeft builds a fresh chain, on the stack
 * or on the heap depending on its size, and renderOn prepares it at the rate, applies any knob or
 * EQ overrides, loads the record and feeds the mono take through it, keeping only the left output.
 * resolvedToneBands resolves the eight tone filters for a record, knobs and EQ block and copies
 * their descriptors out as 64 floats.
 */
#include "builder/ChainRender.h"

#include "chain/ResolvedToneFilters.h"
#include "chain/VocalChain.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace sk {

namespace {

// A chain is large; it lives on the worker's stack only while that stays modest.
constexpr std::size_t kStackChainBound = 256 * 1024;

std::vector<float> renderOn(VocalChain& chain, const ChainSettings& settings, const float* samples, std::size_t count,
               double rate, const ChainAmounts* amounts, const EqOverrides* eq)
{
    chain.prepare(rate);
    // The overrides go into the chain's fields and are applied before setSettings loads the
    // record; with neither given, applySettings is not called at all.
    if (amounts || eq) {
        if (amounts)
            chain.amounts = *amounts;
        if (eq)
            chain.toneOverrides = *eq;
        chain.applySettings(1);
    }
    chain.setSettings(settings.data(), 1);

    std::vector<float> left(count);
    // Both scratch buffers take the same mono samples for each piece and the chain overwrites them
    // in place, so only inL is read back into the output.
    float inL[512], inR[512];
    ChainBlockStats stats{};
    for (std::size_t pos = 0; pos < count;) {
        // The take runs in steps of up to 512 samples, each announced to beginBlock, then cut into
        // pieces no longer than kMaxBlock; a 1000-sample take runs as steps of 512 and 488.
        const std::size_t step = std::min<std::size_t>(512, count - pos);
        chain.beginBlock(static_cast<int>(step));
        for (std::size_t done = 0; done < step;) {
            const std::size_t piece = std::min<std::size_t>(VocalChain::kMaxBlock, step - done);
            std::memcpy(inL, samples + pos + done, piece * sizeof(float));
            std::memcpy(inR, samples + pos + done, piece * sizeof(float));
            StereoBuffer buffer;
            buffer.channels[0] = inL;
            buffer.channels[1] = inR;
            chain.process(buffer, static_cast<unsigned>(piece), &stats);
            std::memcpy(left.data() + pos + done, inL, piece * sizeof(float));
            done += piece;
        }
        pos += step;
    }
    return left;
}

} // namespace

void resolvedToneBands(float out[64], const ChainSettings& settings, const ChainAmounts& knobs,
                       const EqOverrides& eq, double rate) noexcept
{
    ResolvedToneFilters resolved;
    resolveToneFilters(&resolved, &settings, &knobs, &eq, rate);
    // Eight BandDescriptor values must span exactly 64 floats, so the memcpy fills out completely
    // and reads nothing past the resolved slots.
    static_assert(sizeof(BandDescriptor) * 8 == 64 * sizeof(float));
    std::memcpy(out, resolved.slots, 64 * sizeof(float));
}

std::vector<float> renderChainLeft(const ChainSettings& settings, const float* samples, std::size_t count,
                                   double rate, const ChainAmounts* amounts, const EqOverrides* eq)
{
    // Chosen at compile time: a chain larger than 256 KiB is made on the heap, and both branches
    // return the same render.
    if constexpr (sizeof(VocalChain) <= kStackChainBound) {
        VocalChain chain;
        return renderOn(chain, settings, samples, count, rate, amounts, eq);
    } else {
        const auto chain = std::make_unique<VocalChain>();
        return renderOn(*chain, settings, samples, count, rate, amounts, eq);
    }
}

} // namespace sk
