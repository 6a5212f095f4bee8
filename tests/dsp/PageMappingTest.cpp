// A plane copied into fresh storage in pieces side by side: every sample lands where
// it was, whatever the pieces and whatever the storage held before.
#include "dsp/PageMapping.h"

#include "dsp/WorkPool.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <vector>

namespace ORVA_TEST_FILE {

namespace {

TEST(PageMapping, CopySideBySideGivesThePlaneAtEverySizeAndPool)
{
    // Around the shortest piece (2^14) and a length that does not split evenly.
    const std::size_t sizes[] = {0, 5, 16384, 3 * 16384 + 7, 1000003};
    for (const int threads : {0, 2, 4}) {
        std::unique_ptr<sk::WorkPool> pool = threads > 0 ? std::make_unique<sk::WorkPool>(threads) : nullptr;
        for (const std::size_t n : sizes) {
            SCOPED_TRACE(testing::Message() << threads << " threads, " << n << " samples");
            std::vector<float> from(n);
            for (std::size_t i = 0; i < n; ++i)
                from[i] = static_cast<float>(i % 9973) - 0.5f;
            // Storage already longer, and shorter, than the plane.
            for (const std::size_t held : {n + 100, n / 2}) {
                std::vector<float> to(held, 7.0f);
                sk::copySideBySide(from, to, pool.get());
                EXPECT_EQ(to, from);
            }
        }
    }
}

} // namespace

} // namespace ORVA_TEST_FILE
