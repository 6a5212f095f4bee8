/*
 * Tests the float-array text format and the block reader. The format is a decimal count, a colon,
 * and then eight hex digits per float holding its raw bits. Texts from writeFloatArray are parsed
 * back to check exact bit round trips. A table of malformed texts checks how many values are taken
 * and that output slots past them are left alone. The parsed values also feed FloatArrayCursor and
 * readCountedBlock, which read count-prefixed blocks. A random mutation loop checks that both stay
 * within their bounds on arbitrary input.
 */
#include "engine/records/FloatArray.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace ORVA_TEST_FILE {

namespace {

TEST(FloatArray, WritesCountThenLowercaseBitPatterns)
{
    // The old contents are replaced, not appended to; a count of zero still writes the count and
    // the colon.
    std::string text = "left over";
    const float values[] = {1.0f, -70.0f};
    sk::writeFloatArray(text, values, 2);
    EXPECT_EQ(text, "2:3f800000c28c0000");
    sk::writeFloatArray(text, values, 0);
    EXPECT_EQ(text, "0:");
}

TEST(FloatArray, ParsesTheTextsOfTheFormat)
{
    struct Case {
        const char* text;
        unsigned capacity;
        int expected;
    };
    const Case cases[] = {
        {"2:3f800000c28c0000", 4, 2},
        {"2:3F800000C28C0000", 4, 2},
        {"3:3f800000", 4, 1},              // the text ends early: complete values only
        {"3:3f800000c28c000", 4, 1},       // a cut group is not a value
        {"2:3f800000c28c0000ffff", 4, 2},  // characters after the needed groups are ignored
        {"2:3f800000c28c0000", 1, 1},      // capacity limits
        {"2:3f80000gc28c0000", 4, 0},
        {"100001:3f800000", 4, 0},
        {"99999999999999999999:3f800000", 4, 0},
        {"0:", 4, 0},
        {"", 4, 0},
        {"3f800000", 4, 0},
        {"-1:3f800000", 4, 0},
        {"+1:3f800000", 4, 0},
        {" 1:3f800000", 4, 0},
        {"1;3f800000", 4, 0},
        {"1:3f800000", 0, 0},
    };
    for (const Case& c : cases) {
        // Every slot starts at 9 so any write past the returned count is visible; no case parses
        // more than two values, so out[3] is always checked.
        float out[4] = {9, 9, 9, 9};
        EXPECT_EQ(sk::parseFloatArray(c.text, out, c.capacity), c.expected) << c.text;
        if (c.expected >= 1) {
            EXPECT_EQ(out[0], 1.0f) << c.text;
        }
        if (c.expected >= 2) {
            EXPECT_EQ(out[1], -70.0f) << c.text;
        }
        if (c.expected < 4) {
            EXPECT_EQ(out[3], 9.0f) << "values past the parsed count are left alone: " << c.text;
        }
    }
    // A null text with a null output gives zero; the output is never touched.
    EXPECT_EQ(sk::parseFloatArray(nullptr, nullptr, 4), 0);
}

TEST(FloatArray, AcceptsTheLargestCount)
{
    // 100,000 is the largest count accepted, as 100001 in the table above is refused. Groups of
    // eight zero digits parse to 0.0f, so the last slot changing from 1 to 0 proves it was
    // written.
    std::string text = "100000:";
    text.append(8 * 100000, '0');
    std::vector<float> out(100000, 1.0f);
    EXPECT_EQ(sk::parseFloatArray(text.c_str(), out.data(), 100000), 100000);
    EXPECT_EQ(out.back(), 0.0f);
}

TEST(FloatArray, KeepsExactBitsAndTurnsNaNIntoZero)
{
    const float values[] = {0.1f, -0.0f, std::numeric_limits<float>::infinity(), std::numeric_limits<float>::denorm_min(),
                            std::numeric_limits<float>::quiet_NaN(), -3.4e38f};
    std::string text;
    sk::writeFloatArray(text, values, 6);
    float back[6];
    ASSERT_EQ(sk::parseFloatArray(text.c_str(), back, 6), 6);
    for (int i = 0; i < 6; ++i) {
        if (std::isnan(values[i]))
            EXPECT_EQ(back[i], 0.0f);
        else
            EXPECT_EQ(std::memcmp(&back[i], &values[i], sizeof(float)), 0) << i;
    }
}

TEST(FloatArray, ReadsCountedBlocks)
{
    // version, a block of 2, an empty block, a block of 3 (only 2 wanted), a bad count.
    const std::vector<float> data = {1, 2, 10, 11, 0, 3, 20, 21, 22, 2000.5f};
    // The cursor starts at index 1, past the version at index 0. Trace: the count 2 at index 1
    // takes indices 2 and 3. The empty block's count sits at 4. The block of 3 has its count at 5
    // and values at 6 to 8, where the third value is passed over but still consumed. That leaves
    // the position at 9, on the bad count.
    sk::FloatArrayCursor cursor{1, static_cast<int>(data.size()), data.data()};
    float out[2] = {-1, -1};
    ASSERT_TRUE(sk::readCountedBlock(cursor, out, 2));
    EXPECT_EQ(out[0], 10);
    EXPECT_EQ(out[1], 11);
    ASSERT_TRUE(sk::readCountedBlock(cursor, out, 2));
    EXPECT_EQ(out[0], 10) << "an empty block copies nothing";
    ASSERT_TRUE(sk::readCountedBlock(cursor, out, 2));
    EXPECT_EQ(out[1], 21);
    EXPECT_EQ(cursor.position, 9);
    EXPECT_FALSE(sk::readCountedBlock(cursor, out, 2)) << "count above 2000";
    EXPECT_FALSE(sk::readCountedBlock(cursor, out, 2)) << "past the end";

    struct Case {
        std::vector<float> data;
        bool ok;
    };
    const Case cases[] = {
        {{1, 2.9f, 5, 6}, true},   // 2.9 reads as 2
        {{1, 3, 5, 6}, false},     // runs past the parsed values
        {{1, -0.5f, 5}, false},
        {{1, std::numeric_limits<float>::infinity()}, false},
        {{1, 1e30f, 5}, false},
    };
    for (const Case& c : cases) {
        sk::FloatArrayCursor cur{1, static_cast<int>(c.data.size()), c.data.data()};
        float o[4] = {};
        EXPECT_EQ(sk::readCountedBlock(cur, o, 4), c.ok) << c.data[1];
    }
}

TEST(FloatArray, SurvivesRandomlyMutatedTexts)
{
    std::mt19937 random(1234);
    const float seedValues[] = {1.0f, 303.0f, -70.0f, 0.5f, 94.0f};
    std::string seed;
    sk::writeFloatArray(seed, seedValues, 5);
    // Includes bytes 0x80 and 0xff to test characters above 127; sizeof alphabet - 1 leaves out
    // the terminating NUL.
    const char alphabet[] = "0123456789abcdefABCDEF:-+ |xz\x80\xff";
    for (int round = 0; round < 20000; ++round) {
        std::string text = seed;
        // Each round applies one to six edits, each a replace, insert or erase of up to nine
        // characters; the fixed seed keeps failures reproducible.
        const int edits = 1 + static_cast<int>(random() % 6);
        for (int e = 0; e < edits; ++e) {
            const std::size_t at = text.empty() ? 0 : random() % text.size();
            switch (random() % 3) {
            case 0:
                if (!text.empty())
                    text[at] = alphabet[random() % (sizeof alphabet - 1)];
                break;
            case 1: text.insert(at, 1, alphabet[random() % (sizeof alphabet - 1)]); break;
            default:
                if (!text.empty())
                    text.erase(at, 1 + random() % 9);
                break;
            }
        }
        float out[8];
        const int n = sk::parseFloatArray(text.c_str(), out, 8);
        ASSERT_GE(n, 0);
        ASSERT_LE(n, 8);
        for (int i = 0; i < n; ++i)
            ASSERT_FALSE(std::isnan(out[i]));
        // Reading blocks from whatever was parsed must never move the cursor past the parsed
        // count; the loop ends because each successful read advances by at least its count value.
        sk::FloatArrayCursor cursor{1, n, out};
        float block[4];
        while (sk::readCountedBlock(cursor, block, 4))
            ASSERT_LE(cursor.position, n);
    }
}

} // namespace

} // namespace ORVA_TEST_FILE
