/*
 * Computes per-frame band levels and total level. Frames are hop samples apart, each centred on
 * the middle of its hop. Each is windowed with a Hann window over a power-of-two length of at
 * least 16 ms and split into 24 bands whose edges rise geometrically from 80 Hz. Progress is
 * reported, and cancellation checked, every 256 frames.
 */
#include "prep/FrameBands.h"

#include "dsp/PowerSpectrum.h"
#include "dsp/RealFft.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace sk::prep {

bool analyseFrames(const std::vector<float>& mono, double rate, std::int32_t hop, FrameBands& out,
                   const Progress& progress)
{
    out.count = 0;
    out.bandDb.clear();
    out.levelDb.clear();
    if (hop < 1 || !(rate > 0.0))
        return false;

    // E.g. at 48 kHz, 0.016 * 48000 = 768 gives n = 1024.
    int n = 1;
    while (n < 0.016 * rate)
        n *= 2;
    n = std::max(n, 2);
    const auto length = static_cast<std::int64_t>(mono.size());
    const std::int64_t count = (length + hop - 1) / hop;
    out.count = static_cast<std::int32_t>(count);
    out.bandDb.assign(static_cast<std::size_t>(count) * FrameBands::kBands, FrameBands::kFloorDb);
    out.levelDb.assign(static_cast<std::size_t>(count), FrameBands::kFloorDb);
    if (count == 0)
        return true;

    RealFft plan(n);
    std::vector<float> window(static_cast<std::size_t>(n)), frame(static_cast<std::size_t>(n));
    std::vector<double> power(static_cast<std::size_t>(n / 2 + 1));
    for (int i = 0; i < n; ++i)
        window[static_cast<std::size_t>(i)] =
            static_cast<float>(0.5 - 0.5 * std::cos((2.0 * std::numbers::pi * i + std::numbers::pi) / n));

    int edges[FrameBands::kBands + 1];
    // Edges sit at 80 Hz * 87.5^(i/24), so the top edge is at 7000 Hz. Each edge is forced at
    // least one bin above the previous one, then capped at n/2; capped bands can therefore be
    // empty.
    edges[0] = static_cast<int>(std::min<long>(n / 2, std::lround(80.0 * n / rate)));
    for (int i = 1; i <= FrameBands::kBands; ++i) {
        const long h = std::lround(std::pow(87.5, i / 24.0) * 80.0 * n / rate);
        const long e = h > edges[i - 1] ? h : edges[i - 1] + 1;
        edges[i] = static_cast<int>(std::min<long>(e, n / 2));
    }

    const double scale = 4.0 / (static_cast<double>(n) * n);
    for (std::int64_t j = 0; j < count; ++j) {
        // The frame is centred at j * hop + hop / 2, and samples outside the signal are read as
        // zero.
        const std::int64_t start = j * hop + hop / 2 - n / 2;
        for (int i = 0; i < n; ++i) {
            const std::int64_t at = start + i;
            frame[static_cast<std::size_t>(i)] = at >= 0 && at < length ? mono[static_cast<std::size_t>(at)] : 0.0f;
        }
        PowerSpectrum::compute(plan, frame.data(), window.data(), power.data());
        double total = 0.0;
        float* bands = out.bandDb.data() + j * FrameBands::kBands;
        for (int k = 0; k < FrameBands::kBands; ++k) {
            double sum = 0.0;
            for (int b = edges[k]; b < edges[k + 1]; ++b)
                sum += power[static_cast<std::size_t>(b)];
            const double p = scale * sum;
            // The 1e-14 term keeps a silent band at -140 dB rather than minus infinity.
            bands[k] = static_cast<float>(10.0 * std::log10(p + 1e-14));
            total += p;
        }
        out.levelDb[static_cast<std::size_t>(j)] = static_cast<float>(10.0 * std::log10(total + 1e-14));

        // Every 256 frames, progress is stored as offset + scale * fraction done. A set cancel or
        // stop flag ends the analysis with false, leaving the remaining frames at kFloorDb.
        if (j % 256 == 0) {
            if (progress.progress != nullptr) {
                const float share = std::clamp(static_cast<float>(j) / static_cast<float>(std::max<std::int64_t>(count, 1)),
                                               0.0f, 1.0f);
                progress.progress->exchange(share * progress.scale + progress.offset, std::memory_order_relaxed);
            }
            if ((progress.cancel != nullptr && progress.cancel->load(std::memory_order_relaxed) != 0)
                || (progress.stop != nullptr && progress.stop->load(std::memory_order_relaxed) != 0))
                return false;
        }
    }
    return true;
}

} // namespace sk::prep
