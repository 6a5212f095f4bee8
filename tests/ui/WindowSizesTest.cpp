/*
 * Checks WindowSizes against tables and SizeKeeper as a state machine. WindowSizes turns a stored
 * float into one of four steps and a step with a host scale into a pixel size. It also cycles the
 * steps on each click and decides when a new host scale counts and when a measured size matches.
 * SizeKeeper is fed one tick at a time with whether the window matches, the current step and the
 * scale, and answers with an optional restore request.
 */
#include "ui/SizeKeeper.h"
#include "ui/WindowSizes.h"

#include <gtest/gtest.h>

#include <cmath>

namespace ORVA_TEST_FILE {

namespace {

TEST(WindowSizes, StoredValuesToSteps)
{
    // Stored values round to a step (0 is M, 1 S, 2 L, 3 XL); anything that rounds outside 0..3,
    // NaN and infinity fall back to M.
    const struct {
        float stored;
        sk::WindowSizeStep step;
        const char* name;
    } table[] = {
        {0.0f, sk::kStepM, "M"},   {1.0f, sk::kStepS, "S"},  {2.4f, sk::kStepL, "L"},  {3.0f, sk::kStepXL, "XL"},
        {3.4f, sk::kStepXL, "XL"}, {3.6f, sk::kStepM, "M"},  {7.0f, sk::kStepM, "M"},  {-1.0f, sk::kStepM, "M"},
        {-0.4f, sk::kStepM, "M"},  {NAN, sk::kStepM, "M"},   {INFINITY, sk::kStepM, "M"},
    };
    for (const auto& row : table) {
        EXPECT_EQ(sk::WindowSizes::fromStored(row.stored), row.step) << row.stored;
        EXPECT_STREQ(sk::WindowSizes::name(sk::WindowSizes::fromStored(row.stored)), row.name) << row.stored;
    }
}

TEST(WindowSizes, SizesAtEachStepAndHostScale)
{
    // The rows fit 960×724 times the host scale times the step's scale, rounded: L at host 1.5 is
    // 960×1.8 = 1728 wide and 724×1.8 = 1303.2, giving 1303 high.
    const struct {
        float host;
        sk::WindowSizeStep step;
        int width, height;
    } table[] = {
        {1.0f, sk::kStepS, 816, 615},   {1.0f, sk::kStepM, 960, 724},    {1.0f, sk::kStepL, 1152, 869},
        {1.0f, sk::kStepXL, 1344, 1014}, {2.0f, sk::kStepS, 1632, 1231}, {2.0f, sk::kStepM, 1920, 1448},
        {2.0f, sk::kStepL, 2304, 1738}, {2.0f, sk::kStepXL, 2688, 2027}, {1.5f, sk::kStepL, 1728, 1303},
    };
    for (const auto& row : table) {
        // The two scales are multiplied before sizeAt, so only their product decides the size.
        const sk::WindowSize size = sk::WindowSizes::sizeAt(row.host * sk::WindowSizes::scale(row.step));
        EXPECT_EQ(size.width, row.width) << row.host << " " << sk::WindowSizes::name(row.step);
        EXPECT_EQ(size.height, row.height) << row.host << " " << sk::WindowSizes::name(row.step);
    }
}

TEST(WindowSizes, ClickOrderAndHostScaleChanges)
{
    EXPECT_EQ(sk::WindowSizes::next(sk::kStepS), sk::kStepM);
    EXPECT_EQ(sk::WindowSizes::next(sk::kStepM), sk::kStepL);
    EXPECT_EQ(sk::WindowSizes::next(sk::kStepL), sk::kStepXL);
    // XL wraps round to S, so clicking cycles through all four steps.
    EXPECT_EQ(sk::WindowSizes::next(sk::kStepXL), sk::kStepS);

    // A change of 0.005 is ignored and one of 0.02 is not; a new scale of zero or below never
    // counts as a change.
    EXPECT_FALSE(sk::WindowSizes::hostScaleChanges(1.005, 1.0f));
    EXPECT_FALSE(sk::WindowSizes::hostScaleChanges(0.0, 1.0f));
    EXPECT_FALSE(sk::WindowSizes::hostScaleChanges(-2.0, 1.0f));
    EXPECT_TRUE(sk::WindowSizes::hostScaleChanges(1.5, 1.0f));
    EXPECT_TRUE(sk::WindowSizes::hostScaleChanges(0.98, 1.0f));

    const sk::WindowSize wanted{960, 724};
    // Three pixels off on each axis still matches; four pixels off does not.
    EXPECT_TRUE(sk::WindowSizes::matches(963, 721, wanted));
    EXPECT_FALSE(sk::WindowSizes::matches(964, 724, wanted));
}

} // namespace

namespace {

TEST(SizeKeeper, NeverMatchedGivesUpWithoutRestoring)
{
    sk::SizeKeeper keeper;
    // A keeper that has never seen a matching size has no good size to return to, so it never asks
    // and ends up in the given-up stage.
    for (int i = 0; i < 200; ++i)
        EXPECT_FALSE(keeper.tick(false, 2, 1.2f).wanted) << "tick " << i;
    EXPECT_EQ(keeper.stage(), sk::SizeKeeper::kStageGaveUp);
}

TEST(SizeKeeper, AsksOnceForTheLastGoodSizeThenWaits)
{
    sk::SizeKeeper keeper;
    // This matching tick records step 2 and scale 1.2 as the last good size.
    EXPECT_FALSE(keeper.tick(true, 2, 1.2f).wanted);
    int restores = 0;
    for (int i = 1; i <= 200; ++i) {
        const sk::SizeKeeper::Restore r = keeper.tick(false, 3, 1.4f);
        if (r.wanted) {
            ++restores;
            // The single request comes on the 45th mismatching tick and carries the recorded step
            // and scale, not the current 3 and 1.4.
            EXPECT_EQ(i, 45);
            EXPECT_EQ(r.layout, 1);
            EXPECT_EQ(r.step, 2);
            EXPECT_FLOAT_EQ(r.scale, 1.2f);
        }
    }
    // Once it has asked, it does not ask again, however long the mismatch lasts.
    EXPECT_EQ(restores, 1);
    // A matching size starts the watch again; so does a new step.
    keeper.tick(true, 3, 1.4f);
    // One matching tick returns it to watching, even after it has asked.
    EXPECT_EQ(keeper.stage(), sk::SizeKeeper::kStageWatching);
    for (int i = 0; i < 10; ++i)
        keeper.tick(false, 3, 1.4f);
    keeper.stepChosen();
    // Choosing a step resets the tick count to zero.
    EXPECT_EQ(keeper.ticks(), 0);
    keeper.setBusy(true);
    keeper.tick(false, 3, 1.4f);
    keeper.stepChosen();
    // With busy set, stepChosen keeps the count, so the one tick taken while busy remains.
    EXPECT_EQ(keeper.ticks(), 1) << "its own restoring does not reset it";
}

} // namespace

} // namespace ORVA_TEST_FILE
