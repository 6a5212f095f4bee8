/*
 * Tests LearnedState::sanitize, which repairs a flat float array in place. A default state and a
 * state whose values are all usable must come through unchanged. Single bad fields fall back to
 * fixed values. A bad head (indices 0 to 9) restores those ten defaults and leaves other groups
 * alone. The total at 15 tracks the parts at 16 to 115, and whole groups are zeroed when one
 * member breaks a group rule.
 */
#include "suite/LearnedState.h"

#include <gtest/gtest.h>

#include <limits>

namespace ORVA_TEST_FILE {

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

using sk::suite::LearnedState;

// A learned state whose every group holds usable values.
LearnedState usableState()
{
    // Each later test starts from this state and changes one thing, so any value sanitize alters
    // comes from that change.
    LearnedState s;
    s[0] = 100.0f;
    s[1] = -20.0f;
    s[2] = -25.0f;
    s[3] = -60.0f;
    s[4] = 3.0f;
    for (std::size_t i = 16; i <= 115; ++i)
        s[i] = 1.0f;
    s[15] = 100.0f;
    s[140] = 6000.0f;
    for (std::size_t i = 144; i <= 159; ++i)
        s[i] = -3.0f;
    s[160] = 1000.0f;
    s[161] = 200.0f;
    for (std::size_t i = 162; i <= 178; ++i)
        s[i] = 5.0f;
    s[179] = 1000.0f;
    // Six rows of five values, each rising by one (-20 to -16), so the no-fall rule on rows
    // passes.
    for (std::size_t row = 0; row < 6; ++row)
        for (std::size_t j = 0; j < 5; ++j)
            s[180 + 5 * row + j] = -20.0f + static_cast<float>(j);
    s[210] = 10.0f;
    s[211] = 120.0f;
    s[212] = 300.0f;
    return s;
}

TEST(SuiteLearnedState, DefaultsAndUsableValuesSurvive)
{
    // These defaults are the fallback values that the head and single-field cases are compared
    // against.
    LearnedState defaults;
    EXPECT_EQ(defaults[3], -120.0f);
    EXPECT_EQ(defaults[116], -120.0f);
    EXPECT_EQ(defaults[139], -200.0f);
    EXPECT_EQ(defaults[140], 0.0f);
    EXPECT_EQ(defaults[143], -200.0f);
    // The defaults must already pass sanitize; if they did not, a reset to them could be changed
    // again.
    LearnedState copy = defaults;
    LearnedState::sanitize(copy.data());
    EXPECT_EQ(copy.values, defaults.values);

    LearnedState usable = usableState();
    const LearnedState before = usable;
    LearnedState::sanitize(usable.data());
    EXPECT_EQ(usable.values, before.values);
}

TEST(SuiteLearnedState, SingleFieldRules)
{
    struct Case {
        std::size_t index;
        float in;
        float out;
    };
    // Each entry is an index, an input, and the value sanitize leaves there; 116 goes to -120 from
    // both 0.5 and -119.5.
    const Case cases[] = {
        {5, kNaN, 0},     {9, 41, 0},      {10, kNaN, -120}, {11, 31, -100}, {13, 11, 0},   {14, 2, 0},
        {16, -1, 0},      {116, 0.5f, -120}, {116, -119.5f, -120}, {123, kNaN, -120}, {124, 21, -200},
        {140, 2000, 0},   {141, kInf, -200}, {142, -91, -200}, {161, 40, 0},
    };
    for (const Case& c : cases) {
        LearnedState s = usableState();
        s[c.index] = c.in;
        LearnedState::sanitize(s.data());
        EXPECT_EQ(s[c.index], c.out) << "float " << c.index << " from " << c.in;
    }
}

TEST(SuiteLearnedState, AHeadThatMakesNoSenseGoesBackToDefaults)
{
    // Each pair breaks the head one way: a negative or NaN first value, 31 at index 2, NaN at 3,
    // or -131 at 1.
    for (auto [index, value] : {std::pair<std::size_t, float>{0, -1}, {0, kNaN}, {2, 31}, {3, kNaN}, {1, -131}}) {
        LearnedState s = usableState();
        s[index] = value;
        LearnedState::sanitize(s.data());
        for (std::size_t i = 0; i < 10; ++i)
            EXPECT_EQ(s[i], LearnedState()[i]) << index << " " << i;
        EXPECT_EQ(s[140], 6000.0f) << "other groups stay";
    }
}

TEST(SuiteLearnedState, TotalFollowsItsParts)
{
    struct Case {
        float total;
        float partSum;
        float expected;
    };
    // With parts summing to 104 a total of 100 stays, while a sum of 110 raises it. A NaN or
    // negative total takes the sum, and a small positive total over a zero sum is kept.
    const Case cases[] = {{100, 104, 100}, {100, 110, 110}, {kNaN, 50, 50}, {-1, 0, 0}, {0.005f, 0, 0.005f}};
    for (const Case& c : cases) {
        LearnedState s = usableState();
        for (std::size_t i = 16; i <= 115; ++i)
            s[i] = 0.0f;
        s[16] = c.partSum;
        s[15] = c.total;
        LearnedState::sanitize(s.data());
        EXPECT_FLOAT_EQ(s[15], c.expected) << c.total << " " << c.partSum;
    }
}

TEST(SuiteLearnedState, GroupsAreClearedTogether)
{
    {
        // Putting 41 at 150 zeroes 144 to 160, so 160 goes with the 144 to 159 group.
        LearnedState s = usableState();
        s[150] = 41.0f;
        LearnedState::sanitize(s.data());
        for (std::size_t i = 144; i <= 160; ++i)
            EXPECT_EQ(s[i], 0.0f);
    }
    {
        LearnedState s = usableState();
        // A zero at 179 zeroes 162 to 179 but leaves 160, which belongs to the other group.
        s[179] = 0.0f;
        LearnedState::sanitize(s.data());
        for (std::size_t i = 162; i <= 179; ++i)
            EXPECT_EQ(s[i], 0.0f);
        EXPECT_EQ(s[160], 1000.0f);
    }
    {
        LearnedState s = usableState();
        s[170] = kNaN;
        LearnedState::sanitize(s.data());
        EXPECT_EQ(s[170], 0.0f) << "a NaN fails the group's magnitude rule";
    }
    // Rows must not fall: 1, 2, 2, 3, 4 passes; 1, 2, 1, 3, 4 clears 180-212.
    {
        LearnedState s = usableState();
        const float flat[] = {1, 2, 2, 3, 4};
        std::copy(flat, flat + 5, s.values.begin() + 185);
        LearnedState::sanitize(s.data());
        EXPECT_EQ(s[187], 2.0f);
        EXPECT_EQ(s[211], 120.0f);
    }
    {
        LearnedState s = usableState();
        const float falling[] = {1, 2, 1, 3, 4};
        std::copy(falling, falling + 5, s.values.begin() + 185);
        LearnedState::sanitize(s.data());
        for (std::size_t i = 180; i <= 212; ++i)
            EXPECT_EQ(s[i], 0.0f) << i;
    }
    {
        // 1300 at 212 zeroes only 211 and 212; the rows at 180 and after stay.
        LearnedState s = usableState();
        s[212] = 1300.0f;
        LearnedState::sanitize(s.data());
        EXPECT_EQ(s[211], 0.0f);
        EXPECT_EQ(s[212], 0.0f);
        EXPECT_EQ(s[180], -20.0f) << "the rows themselves stay";
    }
}

} // namespace

} // namespace ORVA_TEST_FILE
