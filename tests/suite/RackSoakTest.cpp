// The whole rack with every module on, driven as the vocal chain drives it: random
// in-range parameter sets between blocks, random module orders, random block sizes,
// over made speech and sung vowels. Every output sample stays finite, the rack
// limiter holds its ceiling while fully on, nothing is allocated after prepare, and
// the same seed gives the same output bit for bit.
#include "suite/Rack.h"

#include "tests/suite/RackHost.h"
#include "tests/support/AllocationControl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace ORVA_TEST_FILE {

namespace {

using sk::suite::ParamValues;
using sk::suite::Rack;
namespace row = sk::suite::row;

constexpr double kRate = 48000.0;

// A spoken line from espeak-ng at 48 kHz (empty when the tool is missing).
std::vector<float> speech()
{
    const auto dir = std::filesystem::temp_directory_path() / ("orva-soak-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string wav = (dir / "v.wav").string();
    const std::string raw = (dir / "v.raw").string();
    std::vector<float> out;
    const std::string cmd = "espeak-ng -w '" + wav + "' 'Every night I sing the low notes softly' >/dev/null 2>&1 && sox '" +
                            wav + "' -r 48000 -c 1 -t raw -e floating-point -b 32 '" + raw + "' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) == 0) {
        std::ifstream in(raw, std::ios::binary);
        float x = 0.0f;
        while (in.read(reinterpret_cast<char*>(&x), sizeof x))
            out.push_back(x);
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return out;
}

// Sung vowels: a voice-like pulse train with vibrato through two formant resonances,
// changing vowel and note every half second.
std::vector<float> sungVowels(std::size_t frames)
{
    struct Vowel {
        double f1, f2;
    };
    const Vowel vowels[] = {{730, 1090}, {270, 2290}, {570, 840}, {300, 870}};
    const double notes[] = {110.0, 147.0, 196.0, 262.0};
    std::vector<float> out(frames);
    double phase = 0.0;
    double y1[2] = {}, y2[2] = {};
    for (std::size_t i = 0; i < frames; ++i) {
        const std::size_t seg = i / 24000;
        const Vowel v = vowels[seg % 4];
        const double f0 = notes[(seg * 3) % 4] * (1.0 + 0.01 * std::sin(2.0 * std::numbers::pi * 5.5 * i / kRate));
        phase += f0 / kRate;
        const double pulse = phase >= 1.0 ? 1.0 : 0.0;
        if (phase >= 1.0)
            phase -= 1.0;
        double s = 0.0;
        const double fs[2] = {v.f1, v.f2};
        for (int k = 0; k < 2; ++k) {
            const double r = 0.995;
            const double c = 2.0 * r * std::cos(2.0 * std::numbers::pi * fs[k] / kRate);
            const double y = pulse + c * y1[k] - r * r * y2[k];
            y2[k] = y1[k];
            y1[k] = y;
            s += y * (k == 0 ? 0.02 : 0.01);
        }
        out[i] = static_cast<float>(s);
    }
    return out;
}

ParamValues randomRows(std::mt19937& rng, bool withRoom)
{
    ParamValues v{};
    for (std::size_t r = 0; r < sk::suite::kParamSpecCount; ++r) {
        const auto& spec = sk::suite::kParamSpecs[r];
        if (spec.wholeNumbered()) {
            std::uniform_int_distribution<int> d(static_cast<int>(std::ceil(spec.minimum)),
                                                 static_cast<int>(std::floor(spec.maximum)));
            v[r] = static_cast<float>(d(rng));
        } else {
            std::uniform_real_distribution<float> d(spec.minimum, spec.maximum);
            v[r] = d(rng);
        }
    }
    for (int on : {row::kSuiteOn, row::kGateOn, row::kMicOn, row::kCompOn, row::kSmoothOn, row::kSoftOn, row::kDblOn,
                   row::kChoOn, row::kWidOn, row::kRoomOn, row::kVfxOn, row::kLimOn, row::kHissOn, row::kTuneOn,
                   row::kMbOn, row::kDeOn, row::kLevOn, row::kSatOn, row::kBalOn, row::kBotOn, row::kCtxOn})
        v[static_cast<std::size_t>(on)] = 1.0f;
    v[row::kCtxRole] = 0.0f;
    if (!withRoom)
        v[row::kRoomOn] = 0.0f;
    sk::suite::ModuleOrder order = sk::suite::kDefaultOrder;
    std::shuffle(order.begin(), order.end(), rng);
    for (int k = 0; k < sk::suite::kOrderLength; ++k)
        v[static_cast<std::size_t>(row::kOrder1 + k)] = static_cast<float>(order[static_cast<std::size_t>(k)]);
    return v;
}

struct SoakResult {
    std::vector<float> left, right;
    std::size_t nonFinite = 0;
    std::size_t overCeiling = 0;
    std::size_t limitedBlocks = 0;
    long allocations = 0;
};

SoakResult soak(const std::vector<float>& voice, unsigned seed, bool withRoom)
{
    std::mt19937 rng(seed);
    auto rack = std::make_unique<Rack>();
    rack->prepare(kRate, 480, 48);
    sk::test::RackHost host;
    host.prepare(kRate, 480, rack.get());
    rack->setParameters(randomRows(rng, withRoom));

    SoakResult out;
    out.left = voice;
    out.right.resize(voice.size());
    for (std::size_t i = 0; i < voice.size(); ++i)
        out.right[i] = voice[i] * 0.8f + (i > 7 ? voice[i - 7] * 0.2f : 0.0f);

    std::uniform_int_distribution<int> blockSize(1, 256);
    std::uniform_int_distribution<int> change(0, 39);
    testalloc::watchedAllocations = 0;
    testalloc::watchThisThread = true;
    for (std::size_t at = 0; at < voice.size();) {
        if (change(rng) == 0) {
            const ParamValues v = randomRows(rng, withRoom);
            rack->setParameters(v);
        }
        const int n = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(blockSize(rng)), voice.size() - at));
        const float before = rack->limiter.ramp;
        host.block(out.left.data() + at, out.right.data() + at, n);
        const bool fullyOn = host.lastFinal && before >= 1.0f && rack->limiter.ramp >= 1.0f;
        for (int i = 0; i < n; ++i) {
            const float l = out.left[at + static_cast<std::size_t>(i)];
            const float r = out.right[at + static_cast<std::size_t>(i)];
            if (!std::isfinite(l) || !std::isfinite(r))
                ++out.nonFinite;
            else if (fullyOn && (std::fabs(l) > rack->limiter.ceiling || std::fabs(r) > rack->limiter.ceiling))
                ++out.overCeiling;
        }
        out.limitedBlocks += fullyOn ? 1 : 0;
        at += static_cast<std::size_t>(n);
    }
    testalloc::watchThisThread = false;
    out.allocations = static_cast<long>(testalloc::watchedAllocations.load());
    return out;
}

std::vector<float> madeVocal()
{
    // A few seconds by default (the sanitizer builds run this too); ORVA_SOAK_SECONDS
    // makes a longer run.
    double seconds = 3.0;
    if (const char* s = std::getenv("ORVA_SOAK_SECONDS"))
        seconds = std::max(1.0, std::atof(s));
    const auto frames = static_cast<std::size_t>(seconds * kRate);
    std::vector<float> voice = speech();
    voice.resize(std::min(voice.size(), frames * 2 / 3));
    const std::vector<float> vowels = sungVowels(frames - voice.size());
    voice.insert(voice.end(), vowels.begin(), vowels.end());
    return voice;
}

void expectSound(bool withRoom)
{
    const std::vector<float> voice = madeVocal();
    const SoakResult a = soak(voice, 20261214, withRoom);
    EXPECT_EQ(a.nonFinite, 0u);
    EXPECT_EQ(a.overCeiling, 0u);
    EXPECT_GT(a.limitedBlocks, 10u) << "the limiter was checked fully on";
    EXPECT_EQ(a.allocations, 0);

    const SoakResult b = soak(voice, 20261214, withRoom);
    EXPECT_TRUE(a.left == b.left && a.right == b.right) << "same seed, same output";
}

// Every module but the Room, over the default few seconds.
TEST(RackSoak, EveryModuleButTheRoomUnderRandomRowsOrdersAndBlockSizes) { expectSound(false); }

// Every module on, the Room too. This seed once ran away within the first second: a
// loud Mic and the Comp's make-up pushed the signal far past full scale, where the
// Comp's colour and the Softener's warmth polynomials cubed it in turn until it
// overflowed.
TEST(RackSoak, EveryModuleOnUnderRandomRowsOrdersAndBlockSizes) { expectSound(true); }

// The long form for a manual run: a minute of made vocal, every module on, several
// seeds (--gtest_also_run_disabled_tests).
TEST(RackSoak, DISABLED_EveryModuleOnForAMinuteOverSeveralSeeds)
{
    std::vector<float> voice = speech();
    const std::vector<float> vowels = sungVowels(static_cast<std::size_t>(60.0 * kRate));
    voice.insert(voice.end(), vowels.begin(), vowels.end());
    for (unsigned seed : {1u, 2u, 3u, 20261214u}) {
        const SoakResult a = soak(voice, seed, true);
        EXPECT_EQ(a.nonFinite, 0u) << "seed " << seed;
        EXPECT_EQ(a.overCeiling, 0u) << "seed " << seed;
        EXPECT_EQ(a.allocations, 0) << "seed " << seed;
    }
}

} // namespace

} // namespace ORVA_TEST_FILE
