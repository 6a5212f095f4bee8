// What every filter unit of the chain owes its owner whatever it is given:
// finite output for unusable settings, nothing done for an empty block, and no
// heap traffic while processing.
#include "chain/ButterworthFilter.h"
#include "chain/ChainEq.h"
#include "chain/DynamicBandBank.h"
#include "chain/DynamicEqBands.h"
#include "chain/ToneHold.h"
#include "dsp/ProcessingUnit.h"
#include "support/AllocationControl.h"

#include "ChainTestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <random>

namespace ORVA_TEST_FILE {

namespace {

using namespace chaintest;

// Each unit must satisfy the ProcessingUnit concept, so a unit that stops meeting it breaks the
// build rather than failing at run time.
static_assert(sk::ProcessingUnit<sk::ButterworthFilter>);
static_assert(sk::ProcessingUnit<sk::ChainEq>);
static_assert(sk::ProcessingUnit<sk::CorrectiveEq>);
static_assert(sk::ProcessingUnit<sk::ToneEq>);
static_assert(sk::ProcessingUnit<sk::DynamicBand>);
static_assert(sk::ProcessingUnit<sk::ToneHold>);
static_assert(sk::ProcessingUnit<sk::DynamicBandBank>);

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
// NaN and both infinities; the first test puts each of them, in turn, into every setting it
// probes.
const float kBad[] = {kNan, kInf, -kInf};

// The generator is seeded with a fixed value, so every Signal built holds identical samples. The
// later tests rely on this when they compare a processed Signal against a newly built one. Left is
// noise plus a slow sine, while right is noise alone.
struct Signal {
    std::vector<float> left, right;
    Signal()
        : left(24000), right(24000)
    {
        std::mt19937 rng(3);
        std::normal_distribution<float> noise(0.0f, 0.3f);
        for (std::size_t i = 0; i < left.size(); ++i) {
            left[i] = noise(rng) + 0.3f * std::sin(0.07f * static_cast<float>(i));
            right[i] = noise(rng);
        }
    }
    // Returns false at the first non-finite sample in either channel.
    bool finite() const
    {
        for (std::size_t i = 0; i < left.size(); ++i)
            if (!std::isfinite(left[i]) || !std::isfinite(right[i]))
                return false;
        return true;
    }
};

TEST(ChainFilterUnits, UnusableSettingsLeaveTheOutputFinite)
{
    for (float bad : kBad) {
        {
            sk::ButterworthFilter cut;
            // The same buffer is processed first with the unusable settings and then with usable
            // ones, and it is checked only at the end. Any NaN written into the samples or left in
            // the filter state by the first run therefore still shows up.
            cut.prepare(kRate, 2, true);
            cut.configure(true, bad, bad, true);
            Signal s;
            run(cut, s.left, s.right);
            cut.configure(true, 1000.0f, 24.0f, false);
            run(cut, s.left, s.right);
            EXPECT_TRUE(s.finite()) << "cut " << bad;
        }
        {
            sk::ChainEq eq;
            eq.prepare(kRate, 2);
            // Each of the three bands spoils a different field, so one pass covers all three
            // positions.
            const sk::ChainEq::Band bands[3] = {{bad, 20.0f, 8.0f}, {60.0f, bad, 8.0f}, {120.0f, 20.0f, bad}};
            // The overall amount is also tried as unusable, together with the spoiled bands.
            for (float amount : {1.0f, bad}) {
                eq.setBands(bands, 3, amount, false);
                Signal s;
                run(eq, s.left, s.right);
                EXPECT_TRUE(s.finite()) << "hum EQ " << bad << " amount " << amount;
            }
        }
        // With pointers to members, the loop can spoil exactly one field of an otherwise valid
        // descriptor on each pass.
        float sk::BandDescriptor::*const fields[] = {&sk::BandDescriptor::frequency, &sk::BandDescriptor::gain,
                                                     &sk::BandDescriptor::q, &sk::BandDescriptor::range,
                                                     &sk::BandDescriptor::threshold};
        for (std::size_t field = 0; field < std::size(fields); ++field) {
            for (int type : {0, 1, 2, 5}) {
                sk::BandDescriptor d;
                d.enabled = 1.0f;
                d.type = static_cast<float>(type);
                d.frequency = 800.0f;
                d.gain = 3.0f;
                d.q = 1.0f;
                d.range = 6.0f;
                d.threshold = -10.0f;
                d.*fields[field] = bad;
                sk::CorrectiveEq eq;
                eq.prepare(kRate, 2);
                // Band 0 is set with false and bands 1 and 2 with true. Band 2 also gets an
                // unusable type, so every descriptor field can be spoiled in either mode.
                eq.setBand(0, d, false);
                eq.setBand(1, d, true);
                d.type = bad;
                eq.setBand(2, d, true);
                Signal s;
                run(eq, s.left, s.right);
                EXPECT_TRUE(s.finite()) << "dynamic EQ field " << field << " type " << type << " " << bad;
            }
        }
        {
            sk::ToneHold hold;
            hold.prepare(kRate, 2);
            hold.reachDb = bad;
            hold.targetDb = bad;
            hold.floorDb = bad;
            Signal s;
            run(hold, s.left, s.right);
            hold.reachDb = 4.0f;
            run(hold, s.left, s.right);
            EXPECT_TRUE(s.finite()) << "tone hold " << bad;
        }
        // Each of the eight values in the band row is spoiled in turn. The second setBands call
        // also spoils its three trailing arguments.
        for (int field = 0; field < 8; ++field) {
            float band[8] = {1000.0f, 2.0f, -20.0f, 6.0f, 0.5f, -20.0f, 6.0f, 0.8f};
            band[field] = bad;
            sk::DynamicBandBank bank;
            bank.prepare(kRate, 2, sk::kHighBandBankProfile);
            bank.setBands(band, 1, 1.0f, 1.0f, 0.0f);
            Signal s;
            run(bank, s.left, s.right);
            bank.setBands(band, 1, bad, bad, bad);
            run(bank, s.left, s.right);
            EXPECT_TRUE(s.finite()) << "band bank field " << field << " " << bad;
        }
    }
}

// Sets every unit up with all its bands engaged.
struct Units {
    sk::ButterworthFilter lowCut, highCut;
    sk::ChainEq hum;
    sk::CorrectiveEq corrective;
    sk::ToneEq tone;
    sk::DynamicBand band;
    sk::ToneHold hold;
    sk::DynamicBandBank low, high;

    // Channels defaults to 2. The mono test passes 1 and 0.
    explicit Units(int channels = 2)
    {
        lowCut.prepare(kRate, channels, true);
        highCut.prepare(kRate, channels, false);
        lowCut.configure(true, 90.0f, 48.0f, true);
        highCut.configure(true, 15000.0f, 24.0f, true);
        hum.prepare(kRate, channels);
        sk::ChainEq::Band notches[8];
        for (int b = 0; b < 8; ++b)
            notches[b] = {60.0f * static_cast<float>(b + 1), 20.0f, 10.0f};
        hum.setBands(notches, 8, 1.0f, true);
        corrective.prepare(kRate, channels);
        tone.prepare(kRate, channels);
        band.prepare(kRate, channels);
        for (int b = 0; b < 6; ++b) {
            sk::BandDescriptor d;
            d.enabled = 1.0f;
            // Band 0 gets type 1, bands 1 and 2 get type 0, and bands 3 to 5 get type 5, at 200 to
            // 1200 Hz. Tone takes the first three bands and band takes only the first.
            d.type = static_cast<float>(b == 0 ? 1 : b < 3 ? 0 : 5);
            d.frequency = 200.0f * static_cast<float>(b + 1);
            d.gain = -2.0f;
            d.q = 2.0f;
            d.range = 6.0f;
            d.threshold = -20.0f;
            corrective.setBand(b, d, true);
            if (b < 3)
                tone.setBand(b, d, true);
            if (b == 0)
                band.setBand(0, d, true);
        }
        hold.prepare(kRate, channels);
        hold.reachDb = 4.0f;
        low.prepare(kRate, channels, sk::kLowBandBankProfile);
        high.prepare(kRate, channels, sk::kHighBandBankProfile);
        // Eight rows of eight values, where row b starts at 300 × (b + 1) Hz, giving 300 to 2400
        // Hz. Low reads the first 6 rows and high reads all 8.
        float bands[64];
        for (int b = 0; b < 8; ++b) {
            const float r[8] = {300.0f * static_cast<float>(b + 1), 2.0f, -30.0f, 4.0f, 0.5f, -30.0f, 6.0f, 0.8f};
            std::copy(r, r + 8, bands + 8 * b);
        }
        low.setBands(bands, 6, 1.0f, 1.0f, 0.0f);
        high.setBands(bands, 8, 1.0f, 1.0f, 0.0f);
    }

    // The order is fixed. The reset and mono tests index stored outputs by this order, so two
    // Units instances must visit their units alike.
    template <class F>
    void each(F&& f)
    {
        f(lowCut);
        f(highCut);
        f(hum);
        f(corrective);
        f(tone);
        f(band);
        f(hold);
        f(low);
        f(high);
    }
};

TEST(ChainFilterUnits, EmptyBlocksDoNothingAndProcessingNeverAllocates)
{
    Units units;
    Signal s;
    sk::StereoBuffer b;
    b.channels[0] = s.left.data();
    b.channels[1] = s.right.data();
    // This is a second Signal with identical samples, so equality afterwards means the empty and
    // negative blocks wrote nothing.
    const Signal before;
    units.each([&](auto& unit) {
        // Blocks of zero and of negative length must both leave the samples and the unit alone.
        unit.process(b, 0);
        unit.process(b, -7);
    });
    EXPECT_EQ(s.left, before.left);
    EXPECT_EQ(s.right, before.right);

    // The counter is zeroed and the flag raised only around the processing runs, so the
    // allocations made while building Units and Signal stay outside the checked span.
    testalloc::watchedAllocations = 0;
    testalloc::watchThisThread = true;
    units.each([&](auto& unit) { run(unit, s.left, s.right); });
    testalloc::watchThisThread = false;
    EXPECT_EQ(testalloc::watchedAllocations.load(), 0);
    // Here the units run in series on the same buffer, so the output must differ from the input.
    EXPECT_NE(s.left, before.left);
    EXPECT_TRUE(s.finite());
}

TEST(ChainFilterUnits, ResetClearsRunningStateAndKeepsSettings)
{
    // After a reset each unit sounds exactly like a fresh one with the same settings.
    Units used, fresh;
    Signal first;
    used.each([&](auto& unit) { run(unit, first.left, first.right); });
    used.each([](auto& unit) { unit.reset(); });

    Signal second;
    // Reversing left makes the second input unlike the first. A reset that kept any running state
    // would then make the used unit's output differ from the fresh one's.
    std::reverse(second.left.begin(), second.left.end());
    int index = 0;
    // Holds two vectors per unit, left then right, in each() order. The unit at position index is
    // found at 2 × index and 2 × index + 1.
    std::vector<std::vector<float>> outputs;
    used.each([&](auto& unit) {
        // Every unit gets its own copy of the input, so the units are compared one by one rather
        // than through the chain. The comparison is exact.
        Signal s = second;
        run(unit, s.left, s.right);
        outputs.push_back(s.left);
        outputs.push_back(s.right);
    });
    fresh.each([&](auto& unit) {
        Signal s = second;
        run(unit, s.left, s.right);
        EXPECT_TRUE(outputs[static_cast<std::size_t>(2 * index)] == s.left) << "unit " << index;
        EXPECT_TRUE(outputs[static_cast<std::size_t>(2 * index + 1)] == s.right) << "unit " << index;
        ++index;
    });
}

TEST(ChainFilterUnits, MonoUnitsTouchOnlyTheFirstChannel)
{
    // Prepared for one channel (a request for none counts as one), each unit reads
    // and writes the left pointer alone and filters it as its stereo twin filters
    // its left channel when both channels carry the same signal.
    for (int channels : {1, 0}) {
        Units mono(channels), stereo;
        int index = 0;
        std::vector<std::vector<float>> monoOut;
        const Signal source;
        mono.each([&](auto& unit) {
            std::vector<float> l = source.left;
            sk::StereoBuffer b;
            // Only the first channel pointer is set. It advances in steps of 256 samples: 24000
            // samples give 93 full blocks and a last block of 192.
            b.channels[0] = l.data();
            for (std::size_t start = 0; start < l.size(); start += 256) {
                b.channels[0] = l.data() + start;
                unit.process(b, static_cast<int>(std::min<std::size_t>(256, l.size() - start)));
            }
            monoOut.push_back(l);
        });
        stereo.each([&](auto& unit) {
            // Both channels carry the same signal, and only the left output is compared with the
            // mono result.
            std::vector<float> l = source.left, r = source.left;
            run(unit, l, r);
            // MonoOut holds one vector per unit, in the same each() order that index counts.
            EXPECT_TRUE(monoOut[static_cast<std::size_t>(index)] == l) << "unit " << index;
            ++index;
        });
    }
}

} // namespace

} // namespace ORVA_TEST_FILE
