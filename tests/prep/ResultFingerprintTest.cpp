// The whole result of the preparation pass, held to recorded fingerprints: the
// prepared samples, the report record and its words, and the view's columns, over
// raw takes of every layout and a spread of page settings. Any change to a single
// bit of any of them, on any vector path, changes a fingerprint. A change of
// behaviour that is meant records new values here, with the reason in its commit.
// The passes run on a pool of ORVA_THREADS threads (CTest runs them at 1, 2 and 4,
// under each vector limit): the thread count must not change a bit either.
#include "dsp/WorkPool.h"
#include "prep/PassResult.h"
#include "prep/Progress.h"
#include "prep/ReportText.h"
#include "prep/Take.h"

#include "tests/prep/RawTakes.h"
#include "tests/support/Fnv.h"
#include "tests/prep/UserTakes.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdint>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace ORVA_TEST_FILE {

namespace {

using sk::test::Fnv;

// A report's values without its padding (after voiceFound, after the three flags and
// at the end), which holds whatever the memory there held before.
void addReport(Fnv& f, const sk::prep::Report& r)
{
    using sk::prep::Report;
    const auto* base = reinterpret_cast<const unsigned char*>(&r);
    const auto range = [&](std::size_t from, std::size_t to) { f.bytes(base + from, to - from); };
    range(offsetof(Report, voiceFound), offsetof(Report, voiceFound) + sizeof r.voiceFound);
    range(offsetof(Report, sampleRate), offsetof(Report, noiseUnsteady) + sizeof r.noiseUnsteady);
    range(offsetof(Report, noiseReductionDb), offsetof(Report, after) + sizeof r.after);
}

void addWords(Fnv& f, const sk::prep::Report& r)
{
    const sk::prep::ReportText words = sk::prep::wordReport(r);
    for (const auto& row : words.rows) {
        f.text(row.label);
        f.text(row.before);
        f.text(row.after);
        f.bytes(&row.improved, 1);
    }
    for (const auto& n : words.notes)
        f.text(n);
    for (const auto& l : words.lines) {
        f.text(l.stage);
        f.text(l.text);
    }
}

struct Settings {
    sk::prep::PageSettings page;
    const char* name;
};

sk::prep::PageSettings page(float cleanUp, float level, float deEss, float deMud, float target, float deBreath)
{
    sk::prep::PageSettings s;
    s.cleanUp = cleanUp;
    s.level = level;
    s.deEss = deEss;
    s.deMud = deMud;
    s.targetLufs = target;
    s.deBreath = deBreath;
    return s;
}

// The most the limiter and the phase rotation did over a take's passes.
struct Reached {
    float limiterDb = 0.0f;
    float phaseDb = 0.0f;
};

// Analyses the take, then prepares it with every setting in turn on pool, and holds
// the analysis and the passes to their fingerprints.
void expectFingerprints(const sk::AudioBuffer& audio, sk::WorkPool& pool, const char* name, std::uint64_t wantAnalysed,
                        std::uint64_t wantPasses, Reached* reached = nullptr)
{
    const Settings settings[] = {
        {page(1.0f, 1.0f, 1.0f, 1.0f, -18.0f, 0.75f), "standard"},
        {page(1.0f, 1.0f, 1.0f, 1.0f, -10.0f, 0.75f), "loud target"},
        {page(0.4f, 1.6f, 2.0f, 0.0f, -23.0f, 1.5f), "light clean, strong level and de-ess"},
        {page(2.0f, 0.0f, 0.0f, 2.0f, -14.0f, 0.0f), "strong clean and de-mud"},
        {page(0.0f, 0.0f, 0.0f, 0.0f, -30.0f, 0.0f), "stages off"},
    };
    sk::prep::Progress progress;
    progress.pool = &pool;
    sk::prep::Take take;
    sk::AudioBuffer input = audio;
    std::string error;
    ASSERT_TRUE(take.analyse(input, error, progress)) << error;
    Fnv analysed;
    addReport(analysed, take.report);
    addWords(analysed, take.report);
    Fnv passes;
    for (const auto& s : settings) {
        sk::prep::PassResult out;
        ASSERT_TRUE(take.process(s.page, out, progress)) << s.name;
        addReport(passes, out.report);
        addWords(passes, out.report);
        if (reached != nullptr) {
            reached->limiterDb = std::max(reached->limiterDb, out.report.limiterMaxDb);
            reached->phaseDb = std::max(reached->phaseDb, out.report.phaseHeadroomDb);
        }
        for (int c = 0; c < out.audio.channels; ++c)
            passes.vec(out.audio.planes[c]);
        passes.bytes(&out.columns, sizeof out.columns);
        passes.vec(out.originalPeak);
        passes.vec(out.preparedPeak);
        passes.vec(out.rideDb);
        passes.vec(out.frameClass);
    }
    std::printf("[ figures  ] %s: analysed 0x%016" PRIX64 ", passes 0x%016" PRIX64 "\n", name, analysed.h, passes.h);
    EXPECT_EQ(analysed.h, wantAnalysed);
    EXPECT_EQ(passes.h, wantPasses);
}

TEST(ResultFingerprint, WholePassOverRawTakes)
{
    struct Case {
        rawtake::Recipe recipe;
        const char* name;
        std::uint64_t analysed;   // the take's report template and its original view
        std::uint64_t passes;     // every pass below, in order
    };
    const Case cases[] = {
        {{44100.0, rawtake::Layout::Mono, false, -3.0f, 60.0}, "speech mono 44.1k loud",
         0xBD01DF47049197CCull, 0x9AE42BE2AA61CC47ull},
        {{48000.0, rawtake::Layout::DualMono, true, -26.0f, 50.0}, "sung dual mono 48k quiet",
         0x88923A9AD1D5EC3Aull, 0xEF4928CCD267616Eull},
        {{96000.0, rawtake::Layout::Stereo, false, -14.0f, 50.0}, "speech stereo 96k",
         0xA66C4DD9D5DC7CDEull, 0xEA6E691866296E54ull},
        {{48000.0, rawtake::Layout::Stereo, true, -1.0f, 60.0}, "sung stereo 48k hot",
         0x94793D960FA8B2D7ull, 0xC541572A17DF393Full},
    };
    sk::WorkPool pool(sk::WorkPool::defaultThreads());
    std::printf("[ figures  ] %d threads\n", pool.threads());
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        const rawtake::Take raw = rawtake::make(k.recipe);
        if (raw.audio.channels == 0)
            GTEST_SKIP() << "espeak-ng or sox is missing";
        expectFingerprints(raw.audio, pool, k.name, k.analysed, k.passes);
    }
}

// Takes as users record them, a few seconds of each: the spoken one with its clicks,
// hum, DC offset and phrases far apart in level, the sung one with plosive thumps and
// a phrase clipped at full scale. Their peaks reach the phase rotation and the
// limiter, whose every round goes into the prepared samples.
TEST(ResultFingerprint, WholePassOverUsersTakes)
{
    struct Case {
        usertake::Kind kind;
        double seconds;
        const char* name;
        std::uint64_t analysed;
        std::uint64_t passes;
    };
    const Case cases[] = {
        {usertake::Kind::Spoken, 16.0, "raw spoken 16 s", 0xB1FCC7A367B872BDull, 0x90400C27A6A78A9Full},
        {usertake::Kind::Sung, 20.0, "sung 20 s", 0x7A5651FBD2EA25BEull, 0x7681C20182FB5AE3ull},
    };
    sk::WorkPool pool(sk::WorkPool::defaultThreads());
    std::printf("[ figures  ] %d threads\n", pool.threads());
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        Reached reached;
        expectFingerprints(usertake::make(k.kind, k.seconds), pool, k.name, k.analysed, k.passes, &reached);
        // The fingerprints stand for the limiter only while its rounds run on these takes.
        EXPECT_GT(reached.phaseDb, 1.0f);
        if (k.kind == usertake::Kind::Spoken) {
            EXPECT_GT(reached.limiterDb, 0.5f);
        }
    }
}

} // namespace

} // namespace ORVA_TEST_FILE
