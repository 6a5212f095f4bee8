// The level window of an analysed take, hand-worked on made frame classes.
#include "builder/LevelWindow.h"
#include "dsp/FrameClass.h"

#include <gtest/gtest.h>

namespace ORVA_TEST_FILE {

namespace {

sk::TakeAnalysis framesOf(std::size_t frames, std::size_t firstVoice, std::size_t endVoice,
                          sk::FrameClass kind = sk::FrameClass::voiced)
{
    sk::TakeAnalysis a;
    a.hop = 1024;
    a.frameLength = 2048;
    a.frameClasses.assign(frames, sk::classByte(sk::FrameClass::breath));
    for (std::size_t j = firstVoice; j < endVoice && j < frames; ++j)
        a.frameClasses[j] = sk::classByte(kind);
    return a;
}

TEST(LevelWindow, SixSecondsWhereTheVoiceIs)
{
    struct Case {
        const char* what;
        double rate;
        std::int64_t count;
        std::size_t firstVoice, endVoice;
        sk::FrameClass kind;
        std::int64_t start, length;
    };
    // 20 s at 48 kHz: windows of 288000 samples start every 4096 up to 671744 (frames
    // [656, 937)); voice in frames 656-936 is all in the last window, and a tie between
    // every window holding frames 300-309 goes to the earliest, 32768 (frames [32, 313)).
    const Case cases[] = {
        {"exactly 6 s", 48000.0, 288000, 0, 0, sk::FrameClass::voiced, 0, 288000},
        {"shorter than 6 s", 44100.0, 100000, 0, 0, sk::FrameClass::voiced, 0, 100000},
        {"voice in the last 6 s", 48000.0, 960000, 656, 937, sk::FrameClass::voiced, 671744, 288000},
        {"sibilant frames count as voice", 48000.0, 960000, 656, 937, sk::FrameClass::sibilant, 671744, 288000},
        {"other voice counts", 48000.0, 960000, 656, 937, sk::FrameClass::otherVoice, 671744, 288000},
        {"ties go to the earliest", 48000.0, 960000, 300, 310, sk::FrameClass::voiced, 32768, 288000},
        {"breaths do not count: the first window", 48000.0, 960000, 600, 700, sk::FrameClass::breath, 0, 288000},
        {"6 s at 44.1 kHz", 44100.0, 441000, 0, 0, sk::FrameClass::voiced, 0, 264600},
    };
    for (const Case& c : cases) {
        const sk::TakeAnalysis a = framesOf(static_cast<std::size_t>(c.count / 1024 + 1), c.firstVoice, c.endVoice,
                                            c.kind);
        const sk::LevelWindow w = sk::chooseLevelWindow(a, c.count, c.rate);
        EXPECT_EQ(w.start, c.start) << c.what;
        EXPECT_EQ(w.length, c.length) << c.what;
    }
}

} // namespace

} // namespace ORVA_TEST_FILE
