/*
 * Pins the layout arithmetic of WaveLanes: how pixel columns map onto ranges of data entries, how
 * many columns a width yields, how an x position becomes a seek time, where the playhead sits, how
 * tall a column is drawn, and how the ride curve is sampled and offset. Every test feeds plain
 * numbers, including zero, negative and NaN inputs, and checks exact or float-equal results.
 */
#include "ui/WaveLanes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace ORVA_TEST_FILE {

namespace {

using sk::WaveLanes;

TEST(WaveLanes, EveryPixelColumnCoversEntriesAndAllEntriesAreCovered)
{
    const struct {
        int columns, entries;
    } cases[] = {{912, 1600}, {912, 100}, {1, 1600}, {1600, 1600}, {3, 2}, {1000, 1}};
    for (const auto& c : cases) {
        int next = 0;
        for (int j = 0; j < c.columns; ++j) {
            const WaveLanes::Range r = WaveLanes::columnRange(j, c.columns, c.entries);
            EXPECT_LT(r.begin, r.end) << j << " of " << c.columns;
            EXPECT_LE(r.end, c.entries);
            // A begin no later than the highest end so far lets ranges overlap or repeat but never
            // leaves a gap; with the final check, together they cover exactly 0..entries.
            EXPECT_LE(r.begin, next) << "no entry is skipped";
            next = std::max(next, r.end);
        }
        EXPECT_EQ(next, c.entries) << c.columns << " x " << c.entries;
    }
    // Fewer entries than pixels: each entry repeats over several columns.
    EXPECT_EQ(WaveLanes::columnRange(0, 900, 100).begin, 0);
    // 900 columns over 100 entries give nine columns per entry: columns 0–8 start at entry 0 and
    // column 9 at entry 1.
    EXPECT_EQ(WaveLanes::columnRange(8, 900, 100).begin, 0);
    EXPECT_EQ(WaveLanes::columnRange(9, 900, 100).begin, 1);
}

TEST(WaveLanes, EmptyViewsAndZeroSizesGiveNothingAndNoNaN)
{
    EXPECT_EQ(WaveLanes::columnRange(0, 100, 0).end, 0);
    EXPECT_EQ(WaveLanes::columnRange(0, 0, 100).end, 0);
    // A column index equal to the column count lies past the last column and gets an empty range.
    EXPECT_EQ(WaveLanes::columnRange(100, 100, 100).end, 0);
    // A width of zero, below zero or NaN still gives one column, never zero.
    EXPECT_EQ(WaveLanes::pixelColumns(0.0f, 1.0f), 1);
    EXPECT_EQ(WaveLanes::pixelColumns(-50.0f, 1.0f), 1);
    EXPECT_EQ(WaveLanes::pixelColumns(std::nanf(""), 1.0f), 1);
    EXPECT_EQ(WaveLanes::pixelColumns(920.0f, 1.0f), 912);
    EXPECT_EQ(WaveLanes::pixelColumns(920.5f * 1.4f, 1.4f), 1277);
    EXPECT_EQ(WaveLanes::seekTime(500.0f, 10.0f, 900, 0.0), 0.0);
    EXPECT_EQ(WaveLanes::seekTime(500.0f, 10.0f, 0, 30.0), 30.0);
    // A NaN duration seeks to 0 rather than passing the NaN on.
    EXPECT_EQ(WaveLanes::seekTime(500.0f, 10.0f, 900, std::numeric_limits<double>::quiet_NaN()), 0.0);
    EXPECT_EQ(WaveLanes::playheadFraction(3.0, 0.0), 0.0f);
    EXPECT_EQ(WaveLanes::playheadFraction(std::numeric_limits<double>::quiet_NaN(), 10.0), 0.0f);
    const std::vector<float> lane;
    EXPECT_EQ(WaveLanes::columnHeight(lane, {0, 5}, 28.0f), 0.0f) << "a view shorter than its column count";
}

TEST(WaveLanes, ColumnHeightsAndSeekTimes)
{
    const std::vector<float> lane = {0.1f, 0.5f, 0.25f, 2.0f, std::nanf("")};
    // The tallest entry in 0..3 is 0.5, and 0.5 × 28 = 14; the entry 2.0 alone would give 56 and
    // is capped at 28.
    EXPECT_FLOAT_EQ(WaveLanes::columnHeight(lane, {0, 3}, 28.0f), 14.0f);
    EXPECT_FLOAT_EQ(WaveLanes::columnHeight(lane, {3, 4}, 28.0f), 28.0f) << "capped at full scale";
    EXPECT_FLOAT_EQ(WaveLanes::columnHeight(lane, {4, 5}, 28.0f), 0.0f) << "a NaN entry draws nothing";
    EXPECT_DOUBLE_EQ(WaveLanes::seekTime(10.0f, 10.0f, 100, 20.0), 0.0);
    // The four seek points fit (x − 10) / 100 × 20, clamped to 0..20: x 60 gives 10, x 10 gives 0,
    // x 500 gives 20 and x −5 gives 0.
    EXPECT_DOUBLE_EQ(WaveLanes::seekTime(60.0f, 10.0f, 100, 20.0), 10.0);
    EXPECT_DOUBLE_EQ(WaveLanes::seekTime(500.0f, 10.0f, 100, 20.0), 20.0);
    EXPECT_DOUBLE_EQ(WaveLanes::seekTime(-5.0f, 10.0f, 100, 20.0), 0.0);
    EXPECT_FLOAT_EQ(WaveLanes::playheadFraction(5.0, 20.0), 0.25f);
    // Past the end, the playhead stays at the right edge, at fraction 1.
    EXPECT_FLOAT_EQ(WaveLanes::playheadFraction(25.0, 20.0), 1.0f);
}

TEST(WaveLanes, RideCurveKeepsTheSignOfTheLargestAndClampsAtTwelveDb)
{
    const std::vector<float> ride = {1.0f, -3.0f, 2.0f, 20.0f};
    // Of 1, −3 and 2, −3 has the largest magnitude and keeps its sign; an empty range gives 0.
    EXPECT_FLOAT_EQ(WaveLanes::rideValue(ride, {0, 3}), -3.0f);
    EXPECT_FLOAT_EQ(WaveLanes::rideValue(ride, {0, 0}), 0.0f);
    EXPECT_FLOAT_EQ(WaveLanes::rideOffset(20.0f, 1.0f), WaveLanes::rideOffset(12.0f, 1.0f));
    // The figures fit 2.5 per dB times the scale: 12 × 2.5 × 2 = 60 and −6 × 2.5 = −15, while 20
    // dB gives the same as 12.
    EXPECT_FLOAT_EQ(WaveLanes::rideOffset(12.0f, 2.0f), 60.0f);
    EXPECT_FLOAT_EQ(WaveLanes::rideOffset(-6.0f, 1.0f), -15.0f);
    EXPECT_FLOAT_EQ(WaveLanes::rideOffset(0.0f, 1.0f), 0.0f);
    EXPECT_FLOAT_EQ(WaveLanes::rideOffset(std::nanf(""), 1.0f), 0.0f);
    // A point every two columns spans two columns' entries.
    const WaveLanes::Range r = WaveLanes::rideRange(4, 8, 16);
    EXPECT_EQ(r.begin, 8);
    EXPECT_EQ(r.end, 12);
    EXPECT_EQ(WaveLanes::rideRange(7, 8, 16).end, 16) << "the last point stops at the view's end";
}

} // namespace

} // namespace ORVA_TEST_FILE
