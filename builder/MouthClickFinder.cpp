/*
 * Counts mouth clicks in a take. Each hop is cut into short slices, and each slice gets its 3 kHz
 * high-passed power and peak and its raw power. Then, hop by hop, detectClicks receives the
 * current hop and the two hops after it, together with a context level, the hop's quiet level and
 * the level ahead. carry, confidence and crest pass from one detectClicks call to the next, so the
 * hops must be visited in order. When SK_CLICK_DUMP is set, a line is printed for each hop with a
 * find.
 */
#include "builder/ChainBuilder.h"

#include "chain/SpectralCleanup.h"
#include "dsp/BiquadSection.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace sk {

namespace {

constexpr int kMaxSlices = 64;
constexpr int kContextHops = 6;
constexpr float kClickDepthDb = 18.0f;

float levelDb(double power) noexcept
{
    return static_cast<float>(10.0 * std::log10(std::max(1e-30, power + 1e-20)));
}

} // namespace

int ChainBuilder::findMouthClicks(const float* samples, std::uint64_t count, double rate, float ceilingDb)
{
    const int n = rate <= 50000.0 ? 2048 : (rate <= 100000.0 ? 4096 : 8192);
    const int hop = n / 4;
    // The slice is about n/40: 2048 gives 51 samples with hop 512 and 10 slices per hop. 4096
    // gives 102 and 10, and 8192 gives 204 and 10. So 2, 4 or 8 samples per hop go unread.
    const int length = (n * 3277) / 131072;
    const int perHop = std::min(hop / length, kMaxSlices);
    const std::uint64_t hops = samples != nullptr ? count / static_cast<std::uint64_t>(hop) : 0;
    // One check needs 6 context hops, the current hop and 2 hops ahead, so 9 hops at least.
    if (hops <= 8)
        return 0;

    // Slice powers and peaks of the 3 kHz high band; the filter runs over the sliced
    // samples only and carries its state over the few unread ones at each hop's end.
    const std::size_t slices = static_cast<std::size_t>(hops) * static_cast<std::size_t>(perHop);
    std::vector<float> highPower(slices);
    std::vector<float> rawPower(slices);
    std::vector<float> highPeak(slices);
    BiquadSection highPass;
    highPass.coeffs = designBiquadCookbook(kBiquadHighPass, rate, std::min(3000.0, 0.4995 * rate), 0.7071, 0.0);
    for (std::uint64_t h = 0; h < hops; ++h) {
        for (int j = 0; j < perHop; ++j) {
            const float* x = samples + h * static_cast<std::uint64_t>(hop) + static_cast<std::uint64_t>(j * length);
            double high = 0.0;
            double raw = 0.0;
            float peak = 0.0f;
            for (int i = 0; i < length; ++i) {
                const auto y = static_cast<float>(highPass.process(static_cast<double>(x[i])));
                high += static_cast<double>(y) * y;
                raw += static_cast<double>(x[i]) * x[i];
                peak = std::max(peak, std::fabs(y));
            }
            const std::size_t at = static_cast<std::size_t>(h) * static_cast<std::size_t>(perHop) +
                                   static_cast<std::size_t>(j);
            highPower[at] = static_cast<float>(high / length);
            rawPower[at] = static_cast<float>(raw / length);
            highPeak[at] = peak;
        }
    }

    int carry = 0;
    float confidence = 1.0f;
    float crest = 0.0f;
    std::array<float, kMaxSlices> mask{};
    std::array<float, kContextHops * kMaxSlices> scratch{};
    int total = 0;
    const auto s = static_cast<std::size_t>(perHop);
    // The first hop checked is hop 6 and the last is hops - 3, so the first six hops and the last
    // two are never the current hop.
    for (std::uint64_t z = kContextHops; z + 3 <= hops; ++z) {
        const std::size_t first = static_cast<std::size_t>(z) * s;
        std::copy_n(highPower.begin() + static_cast<std::ptrdiff_t>(first - kContextHops * s), kContextHops * s,
                    scratch.begin());
        // Index 3s of the 6s context slices is the upper median of the high-band power over the
        // six preceding hops.
        const std::size_t middle = 3 * s;
        std::nth_element(scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(middle),
                         scratch.begin() + static_cast<std::ptrdiff_t>(kContextHops * s));
        const float context = scratch[middle];

        std::copy_n(rawPower.begin() + static_cast<std::ptrdiff_t>(first), s, scratch.begin());
        // The 30th percentile of the hop's raw slice powers is used; with 10 slices that is index
        // 3.
        const std::size_t low = (3 * s) / 10;
        std::nth_element(scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(low),
                         scratch.begin() + static_cast<std::ptrdiff_t>(s));
        const float hopDb = levelDb(scratch[low]);
        double future = 0.0;
        // The level ahead is the mean raw slice power over the next two hops.
        for (std::size_t i = first + s; i < first + 3 * s; ++i)
            future += rawPower[i];
        const float futureDb = levelDb(future / static_cast<double>(2 * s));

        const int found = detectClicks(highPower.data() + first, highPeak.data() + first, perHop,
                                       highPower.data() + first + s, highPeak.data() + first + s, 2 * perHop,
                                       context, hopDb, futureDb, ceilingDb, kClickDepthDb, mask.data(), &carry,
                                       &confidence, &crest);
        if (found > 0 && std::getenv("SK_CLICK_DUMP") != nullptr) {
            int marked = 0;
            float loudest = 0.0f;
            for (std::size_t j = 0; j < s; ++j)
                if (mask[j] < 0.999f) {
                    ++marked;
                    loudest = std::max(loudest, highPower[first + j]);
                }
            std::fprintf(stderr,
                         "      click at %.2f s: %d slices, peak %.0f dB over the context (%.0f dBFS hp), crest "
                         "%.1f dB, hop %.0f dBFS, future %.0f, ceiling %.0f\n",
                         static_cast<double>(z) * hop / rate, marked,
                         10.0 * std::log10(loudest / std::max(1e-20, static_cast<double>(context))),
                         10.0 * std::log10(loudest + 1e-20), static_cast<double>(crest), static_cast<double>(hopDb),
                         static_cast<double>(futureDb), static_cast<double>(ceilingDb));
        }
        total += found;
    }
    return total;
}

} // namespace sk
