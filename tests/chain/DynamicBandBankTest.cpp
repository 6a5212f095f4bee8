/*
 * Tests DynamicBandBank, whose bands are each described by an eight-float record and set through
 * setBands. steadyLevel measures what detect reports for a band on a key, and the soft-knee test
 * places thresholds relative to that level, then checks the reported reduction against the cut
 * actually measured at the band centre. The other cases check that 9 kHz content moves a
 * high-profile band from rule A to rule B, how setBands scales ranges, offsets threshold B and
 * caps the count, and that a bank with nothing to do passes blocks unchanged.
 */
#include "chain/DynamicBandBank.h"

#include "ChainTestSignals.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <utility>

namespace ORVA_TEST_FILE {

namespace {

using namespace chaintest;

// Record order: frequency, Q, threshold A, range A, slope A, threshold B, range B, slope B.
std::array<float, 8> record(float hz, float q, float thrA, float rangeA, float slopeA, float thrB = 40.0f,
                            float rangeB = 0.0f, float slopeB = 0.8f)
{
    return {hz, q, thrA, rangeA, slopeA, thrB, rangeB, slopeB};
}

// The steady level detect reports for a band on a signal, averaged over its last second.
float steadyLevel(const sk::BandBankProfile& profile, const std::array<float, 8>& band, const std::vector<float>& key)
{
    sk::DynamicBandBank bank;
    bank.prepare(kRate, 2, profile);
    // One band, with both range scales at 1 and a threshold-B offset of 0, so the record's values
    // are used as given.
    bank.setBands(band.data(), 1, 1.0f, 1.0f, 0.0f);
    double sum = 0.0;
    std::size_t n = 0;
    // detect runs on every sample, but only the last 48000 samples, one second at 48 kHz, enter
    // the mean, after the earlier samples have let it settle.
    for (std::size_t i = 0; i < key.size(); ++i) {
        float level = 0.0f, blend = 0.0f;
        bank.detect(key[i], &level, &blend, nullptr);
        if (i + 48000 >= key.size())
            sum += level, ++n;
    }
    return static_cast<float>(sum / static_cast<double>(n));
}

TEST(DynamicBandBank, ReductionFollowsTheSoftKneeAndCutsTheCentreByIt)
{
    // K 6 dB and slope 0.5: 1 dB over gives (1 + 3)^2 x 0.5 / 12, 5 dB over gives
    // 5 x 0.5; the range caps both.
    struct Case {
        float over;
        float range;
        float expected;
    };
    const Case cases[] = {{1.0f, 12.0f, 0.6667f}, {5.0f, 12.0f, 2.5f}, {5.0f, 1.5f, 1.5f}, {-4.0f, 12.0f, 0.0f}};
    // Three seconds of 1 kHz at amplitude 0.2; the cut is measured over the third second.
    const std::vector<float> key = sine(1000.0, 0.2, 3 * 48000);
    for (const Case& c : cases) {
        const float level = steadyLevel(sk::kLowBandBankProfile, record(1000.0f, 2.0f, 0.0f, 0.0f, 0.5f), key);
        // Threshold A is set `over` dB below the measured level; for example 5 dB over gives level
        // - 5. At -4 dB over the level sits below the knee's lower edge at -3, so no reduction is
        // expected.
        const auto band = record(1000.0f, 2.0f, level - c.over, c.range, 0.5f);
        sk::DynamicBandBank bank;
        bank.prepare(kRate, 2, sk::kLowBandBankProfile);
        bank.setBands(band.data(), 1, 1.0f, 1.0f, 0.0f);
        std::vector<float> left = key, right = key;
        run(bank, left, right);
        EXPECT_NEAR(bank.reduction(0), c.expected, 0.05) << c.over << " dB over";
        // The cut is the 1 kHz amplitude over samples 96000 to 144000 against the input's 0.2, and
        // it must agree with the reported reduction within 0.03 dB.
        const double cut = db(sineAmplitude(left, 1000.0, 2 * 48000, 48000) / 0.2);
        EXPECT_NEAR(-cut, bank.reduction(0), 0.03) << c.over << " dB over";
        EXPECT_GE(bank.peakReductionDb, bank.reduction(0));
    }
}

TEST(DynamicBandBank, SibilanceBlendsFromRuleAToRuleB)
{
    // Both rules far over their thresholds, so each gives its range: 2 dB for A, 5 dB for B.
    const auto band = record(1000.0f, 2.0f, -40.0f, 2.0f, 0.5f, -40.0f, 5.0f, 0.5f);
    struct Case {
        double topAmplitude;
        float expected;
    };
    // Without high content the band follows rule A's 2 dB; a 9 kHz component at 0.2 moves it to
    // rule B's 5 dB.
    const Case cases[] = {{0.0, 2.0f}, {0.2, 5.0f}};
    for (const Case& c : cases) {
        std::vector<float> key = sine(1000.0, 0.2, 2 * 48000);
        const std::vector<float> top = sine(9000.0, c.topAmplitude, key.size());
        for (std::size_t i = 0; i < key.size(); ++i)
            key[i] += top[i];
        sk::DynamicBandBank bank;
        bank.prepare(kRate, 2, sk::kHighBandBankProfile);
        bank.setBands(band.data(), 1, 1.0f, 1.0f, 0.0f);
        std::vector<float> left = key, right = key;
        run(bank, left, right);
        EXPECT_NEAR(bank.reduction(0), c.expected, 0.05) << "top " << c.topAmplitude;
    }

    // The low bank does not blend at all.
    sk::DynamicBandBank low;
    low.prepare(kRate, 2, sk::kLowBandBankProfile);
    low.setBands(band.data(), 1, 1.0f, 1.0f, 0.0f);
    // Blend starts at -1, so reading 0 shows that detect actually wrote it.
    float level = 0.0f, blend = -1.0f;
    for (int i = 0; i < 4800; ++i)
        low.detect(std::sin(0.9f * static_cast<float>(i)), &level, &blend, nullptr);
    EXPECT_EQ(blend, 0.0f);
}

TEST(DynamicBandBank, SetBandsScalesRangesAndOffsetsThresholdB)
{
    float bands[8 * 8];
    for (int b = 0; b < 8; ++b) {
        const auto quiet = record(1000.0f, 2.0f, 40.0f, 0.0f, 0.6f);
        std::copy(quiet.begin(), quiet.end(), bands + 8 * b);
    }
    const auto a = record(500.0f, 1.0f, -6.0f, 4.0f, 0.5f, -3.0f, 6.0f, 0.7f);
    const auto b = record(3000.0f, 0.1f, -6.0f, -2.0f, 0.5f, -3.0f, 2.0f, 0.7f);
    std::copy(a.begin(), a.end(), bands);
    std::copy(b.begin(), b.end(), bands + 8);
    sk::DynamicBandBank bank;
    bank.prepare(kRate, 2, sk::kHighBandBankProfile);
    // Scale 0.5 for the A ranges, 2 for the B ranges, and -1.5 dB added to threshold B: 4 x 0.5 =
    // 2, 6 x 2 = 12 and -3 - 1.5 = -4.5.
    bank.setBands(bands, 2, 0.5f, 2.0f, -1.5f);
    EXPECT_EQ(bank.bandCount(), 2);
    EXPECT_FLOAT_EQ(bank.band(0).rangeA, 2.0f);
    EXPECT_FLOAT_EQ(bank.band(0).rangeB, 12.0f);
    EXPECT_FLOAT_EQ(bank.band(0).thresholdB, -4.5f);
    EXPECT_EQ(bank.band(1).rangeA, 0.0f) << "a negative range becomes 0";
    EXPECT_TRUE(bank.active);

    bank.setBands(bands, 12, 1.0f, 1.0f, 0.0f); // only eight records are read
    EXPECT_EQ(bank.bandCount(), 8);
    // Zero scales leave every range at 0, and the bank then reports itself inactive.
    bank.setBands(bands, 2, 0.0f, 0.0f, 0.0f);
    EXPECT_FALSE(bank.active);
}

TEST(DynamicBandBank, IdleBankLeavesBlocksUntouched)
{
    const std::vector<float> key = sine(1000.0, 0.2, 48000);
    sk::DynamicBandBank bank;
    bank.prepare(kRate, 2, sk::kLowBandBankProfile);
    // One second of the key through the bank; returns left and right.
    auto pass = [&] {
        std::pair<std::vector<float>, std::vector<float>> out{key, key};
        run(bank, out.first, out.second);
        return out;
    };
    const auto band = record(1000.0f, 2.0f, -40.0f, 6.0f, 0.5f);
    bank.setBands(band.data(), 0, 1.0f, 1.0f, 0.0f);
    EXPECT_EQ(pass().first, key) << "count 0 processes nothing";
    EXPECT_EQ(bank.meanReductionDb, 0.0f);

    // Cutting, then switched off: the reduction releases, after which blocks pass as they are.
    bank.setBands(band.data(), 1, 1.0f, 1.0f, 0.0f);
    pass();
    EXPECT_GT(bank.meanReductionDb, 5.0f);
    EXPECT_NEAR(bank.reduction(0), 6.0f, 0.05);
    // Zero scales drop the range to 0; two more seconds let the reduction release below 0.0001 dB
    // before the third pass must come out bit-identical.
    bank.setBands(band.data(), 1, 0.0f, 0.0f, 0.0f);
    pass();
    pass();
    EXPECT_LE(bank.reduction(0), 0.0001f);
    const auto idle = pass();
    EXPECT_EQ(idle.first, key);
    EXPECT_EQ(idle.second, key);
    EXPECT_EQ(bank.meanReductionDb, 0.0f);
}

} // namespace

} // namespace ORVA_TEST_FILE
