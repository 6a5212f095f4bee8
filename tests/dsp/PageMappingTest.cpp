// A plane copied into fresh storage in pieces side by side: every sample lands where
// it was, whatever the pieces and whatever the storage held before.
#include "dsp/PageMapping.h"

#include "dsp/WorkPool.h"

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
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

// Whether the mapping holding address a is marked for huge pages.
bool markedHuge(std::uintptr_t a)
{
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool inside = false;
    while (std::getline(smaps, line)) {
        std::uintptr_t lo = 0, hi = 0;
        char dash = 0;
        std::istringstream head(line);
        if (head >> std::hex >> lo >> dash >> hi && dash == '-' && line.find(':') > line.find(' ')) {
            inside = a >= lo && a < hi;
            continue;
        }
        if (inside && line.rfind("VmFlags:", 0) == 0)
            return line.find(" hg") != std::string::npos;
    }
    return false;
}

bool hugePagesAdvisable()
{
    std::ifstream enabled("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string modes;
    return std::getline(enabled, modes) && modes.find("[never]") == std::string::npos;
}

TEST(PageMapping, HugePagesAskedForOnlyInsideTheRange)
{
    if (!hugePagesAdvisable())
        GTEST_SKIP() << "no huge pages here";
    constexpr std::size_t kHuge = std::size_t{1} << 21;
    for (const bool sideBySide : {false, true}) {
        SCOPED_TRACE(sideBySide ? "side by side" : "one call");
        std::unique_ptr<sk::WorkPool> pool = sideBySide ? std::make_unique<sk::WorkPool>(4) : nullptr;
        // Room for a 2 MB-aligned stretch with a margin on each side.
        const std::size_t span = 8 * kHuge;
        void* raw = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(raw, MAP_FAILED);
        const auto base = reinterpret_cast<std::uintptr_t>(raw);
        const std::uintptr_t aligned = (base + kHuge - 1) & ~(kHuge - 1);
        auto* bytes = static_cast<unsigned char*>(raw);

        // A range without a whole aligned 2 MB inside it is left on small pages.
        const std::uintptr_t shortFrom = aligned + 4096 + 100;
        const std::uintptr_t shortTo = aligned + kHuge + kHuge / 2;
        if (sideBySide)
            sk::mapPagesSideBySide(reinterpret_cast<void*>(shortFrom), reinterpret_cast<void*>(shortTo), pool.get());
        else
            sk::mapPages(reinterpret_cast<void*>(shortFrom), reinterpret_cast<void*>(shortTo));
        EXPECT_FALSE(markedHuge(aligned + kHuge));

        // An unaligned range across three aligned stretches (and, side by side, across
        // the seams of its pieces): the stretches inside are marked, the edges are not.
        const std::uintptr_t from = aligned + 12345;
        const std::uintptr_t to = aligned + 4 * kHuge + 777;
        if (sideBySide)
            sk::mapPagesSideBySide(reinterpret_cast<void*>(from), reinterpret_cast<void*>(to), pool.get());
        else
            sk::mapPages(reinterpret_cast<void*>(from), reinterpret_cast<void*>(to));
        EXPECT_FALSE(markedHuge(from));
        for (std::uintptr_t at = aligned + kHuge; at < aligned + 4 * kHuge; at += kHuge / 2)
            EXPECT_TRUE(markedHuge(at)) << (at - aligned) / 1024 << " KB in";
        EXPECT_FALSE(markedHuge(aligned + 4 * kHuge));

        // Mapped, not written: the storage still reads zero and takes writes.
        for (std::size_t i = 0; i < span; i += 4096)
            ASSERT_EQ(bytes[i], 0) << i;
        std::memset(bytes, 5, span);
        EXPECT_EQ(bytes[span - 1], 5);
        ::munmap(raw, span);
    }
}

} // namespace

} // namespace ORVA_TEST_FILE
