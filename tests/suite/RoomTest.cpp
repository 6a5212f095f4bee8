// The Room: its tables and line lengths, decay times by Schroeder's backward
// integration, a short tail that dies, width, rest, ducking and a type change while it
// sounds.
#include "suite/Rack.h"
#include "suite/Room.h"

#include "tests/suite/EffectProbe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <utility>
#include <vector>

namespace ORVA_TEST_FILE {

namespace {

using sk::suite::ParamValues;
using sk::suite::Room;
namespace row = sk::suite::row;
using sk::test::bufferOf;

constexpr double kRate = 48000.0;

ParamValues roomRows() { return sk::test::rowsWith(row::kRoomOn); }

Room started(const ParamValues& v, double rate = kRate)
{
    Room room;
    room.prepare(rate, sk::suite::defaultValues());
    room.apply(v, true);
    return room;
}

// The send and main signals of a run, and what the Room added to main.
struct Signals {
    std::vector<float> sendL, sendR, mainL, mainR;
    std::vector<float> addedL, addedR;

    explicit Signals(std::size_t frames)
        : sendL(frames), sendR(frames), mainL(frames), mainR(frames)
    {
    }

    void through(Room& room, int block = 256)
    {
        std::vector<float> l = mainL, r = mainR;
        for (std::size_t at = 0; at < l.size(); at += static_cast<std::size_t>(block)) {
            const int n = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(block), l.size() - at));
            room.process(bufferOf(sendL, sendR, at), bufferOf(l, r, at), n);
        }
        addedL.resize(l.size());
        addedR.resize(l.size());
        for (std::size_t i = 0; i < l.size(); ++i) {
            addedL[i] = l[i] - mainL[i];
            addedR[i] = r[i] - mainR[i];
        }
    }
};

void fillNoise(std::vector<float>& x, std::size_t from, std::size_t to, unsigned seed, float level = 0.3f)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-level, level);
    for (std::size_t i = from; i < to; ++i)
        x[i] = u(rng);
}

TEST(Room, TablesCellByCell)
{
    const float types[6][3] = {{1.5f, 14.0f, 0.35f}, {3.0f, 28.0f, 0.55f},  {5.0f, 45.0f, 0.8f},
                               {8.0f, 70.0f, 1.1f},  {12.0f, 85.0f, 1.4f}, {18.0f, 120.0f, 1.9f}};
    for (int t = 0; t < 6; ++t) {
        EXPECT_EQ(sk::suite::kRoomTypes[t].earlyStartMs, types[t][0]) << t;
        EXPECT_EQ(sk::suite::kRoomTypes[t].earlyEndMs, types[t][1]) << t;
        EXPECT_EQ(sk::suite::kRoomTypes[t].lineScale, types[t][2]) << t;
    }
    const float lines[8] = {23.1f, 27.7f, 31.3f, 36.7f, 41.1f, 44.9f, 50.3f, 55.7f};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(sk::suite::kRoomLineMs[i], lines[i]) << i;
    const float diffusers[4] = {4.77f, 3.59f, 12.73f, 9.31f};
    const float oscillators[4] = {0.31f, 0.47f, 0.71f, 0.93f};
    for (int j = 0; j < 4; ++j) {
        EXPECT_EQ(sk::suite::kRoomDiffuserMs[j], diffusers[j]) << j;
        EXPECT_EQ(sk::suite::kRoomOscillatorHz[j], oscillators[j]) << j;
    }
    Room room;
    room.prepare(kRate, sk::suite::defaultValues());
    const int expected[4] = {229, 172, 611, 447}; // lround(48000 x ms / 1000)
    for (int j = 0; j < 4; ++j)
        EXPECT_EQ(room.diffuserLength[j], expected[j]) << j;
}

TEST(Room, LineLengthsFollowTypeAndSize)
{
    struct Case {
        float type, size;
        float lengths[8];
    };
    const Case cases[] = {
        {2.0f, 45.0f, {883, 1058, 1196, 1402, 1570, 1716, 1922, 2128}},
        {5.0f, 100.0f, {3371, 4042, 4567, 5355, 5997, 6552, 7340, 8128}},
    };
    for (const Case& c : cases) {
        ParamValues v = roomRows();
        v[row::kRoomType] = c.type;
        v[row::kRoomSize] = c.size;
        Room room = started(v);
        for (int i = 0; i < 8; ++i) {
            EXPECT_EQ(room.lengthTarget[i], c.lengths[i]) << c.type << " line " << i;
            EXPECT_EQ(room.length[i], c.lengths[i]) << c.type << " line " << i << ": a start snaps";
        }
    }
}

// With damping 0 and bass 1 every band decays alike: the decay time of the late
// impulse response, from Schroeder's backward integration (-5 to -25 dB), is within
// 15 % of `room_decay`.
TEST(Room, DecayTimeMatchesTheSetting)
{
    for (float t : {0.7f, 3.0f}) {
        ParamValues v = roomRows();
        v[row::kRoomDecay] = t;
        v[row::kRoomDamp] = 0.0f;
        v[row::kRoomBass] = 1.0f;
        v[row::kRoomEarly] = 0.0f;
        v[row::kRoomMix] = 100.0f;
        v[row::kRoomDuck] = 0.0f;
        Room room = started(v);
        Signals run(static_cast<std::size_t>((0.9 * t + 0.3) * kRate));
        run.sendL[0] = run.sendR[0] = 1.0f;
        run.through(room);
        std::vector<double> energy(run.addedL.size());
        for (std::size_t i = 0; i < energy.size(); ++i)
            energy[i] = static_cast<double>(run.addedL[i]) * run.addedL[i] + static_cast<double>(run.addedR[i]) * run.addedR[i];
        const double measured = sk::test::schroederDecaySeconds(energy, kRate);
        EXPECT_NEAR(measured, t, 0.15 * t) << "T " << t << " measured " << measured;
    }
}

// The shortest decay with the longest lines and full modulation stays stable and dies
// once the send stops.
TEST(Room, ShortHallTailDies)
{
    ParamValues v = roomRows();
    v[row::kRoomType] = 5.0f;
    v[row::kRoomSize] = 100.0f;
    v[row::kRoomDecay] = 0.1f;
    v[row::kRoomMod] = 100.0f;
    v[row::kRoomMix] = 100.0f;
    Room room = started(v);
    const std::size_t stop = 24000;
    Signals run(72000);
    fillNoise(run.sendL, 0, stop, 1);
    fillNoise(run.sendR, 0, stop, 2);
    run.through(room);
    const double during = sk::test::energyOf(run.addedL, 12000, stop);
    double previous = during;
    for (std::size_t at = stop + 12000; at < 72000; at += 12000) {
        const double e = sk::test::energyOf(run.addedL, at, at + 12000);
        EXPECT_LT(e, previous) << at;
        previous = e;
    }
    EXPECT_LT(sk::test::db(previous / during), -100.0);
}

// Width 0 gives identical left and right reverb, even from a wide send.
TEST(Room, WidthZeroIsMono)
{
    ParamValues v = roomRows();
    v[row::kRoomWidth] = 0.0f;
    Room room = started(v);
    Signals run(9600);
    fillNoise(run.sendL, 0, 9600, 3);
    fillNoise(run.sendR, 0, 9600, 4);
    fillNoise(run.mainL, 0, 9600, 5);
    run.mainR = run.mainL;
    run.through(room, 77);
    EXPECT_EQ(run.addedL, run.addedR);
    EXPECT_GT(sk::test::energyOf(run.addedL, 0, 9600), 0.1);
}

// Off and at rest the main signal passes bit for bit, in the rack and in the Room.
TEST(Room, OffAtRestLeavesTheMainSignal)
{
    Room room;
    room.prepare(kRate, sk::suite::defaultValues());
    Signals run(2048);
    fillNoise(run.sendL, 0, 2048, 6);
    fillNoise(run.sendR, 0, 2048, 7);
    fillNoise(run.mainL, 0, 2048, 8);
    fillNoise(run.mainR, 0, 2048, 9);
    run.through(room);
    for (std::size_t i = 0; i < 2048; ++i)
        ASSERT_TRUE(run.addedL[i] == 0.0f && run.addedR[i] == 0.0f) << i;

    // A Room that sounded and was switched off: once its ramp is down, nothing more.
    auto rack = std::make_unique<sk::suite::Rack>();
    rack->prepare(kRate, 0, 48);
    ParamValues v = roomRows();
    rack->setParameters(v);
    std::vector<float> l(256), r(256);
    for (int b = 0; b < 20; ++b) {
        if (b == 10) {
            v[row::kRoomOn] = 0.0f;
            rack->setParameters(v);
        }
        fillNoise(l, 0, 256, static_cast<unsigned>(b));
        fillNoise(r, 0, 256, static_cast<unsigned>(b + 100));
        const std::vector<float> l0 = l, r0 = r;
        sk::StereoBuffer buffer = bufferOf(l, r);
        rack->process(buffer, 256);
        rack->processAfterRoom(buffer, 256);
        if (b >= 16) {
            EXPECT_EQ(l, l0) << b;
            EXPECT_EQ(r, r0) << b;
        }
    }
}

// Ducking of 18 dB with the main signal above -36 dBFS: the reverb is 18 dB lower than
// without ducking.
TEST(Room, DuckingLowersTheReverbByItsDepth)
{
    double energy[2] = {};
    for (int k = 0; k < 2; ++k) {
        ParamValues v = roomRows();
        v[row::kRoomDuck] = k == 0 ? 0.0f : 18.0f;
        Room room = started(v);
        Signals run(48000);
        fillNoise(run.sendL, 0, 48000, 10);
        fillNoise(run.sendR, 0, 48000, 11);
        for (std::size_t i = 0; i < 48000; ++i)
            run.mainL[i] = run.mainR[i] =
                static_cast<float>(0.1 * std::sin(2.0 * 3.141592653589793 * 300.0 * static_cast<double>(i) / kRate));
        run.through(room);
        energy[k] = sk::test::energyOf(run.addedL, 9600, 48000) + sk::test::energyOf(run.addedR, 9600, 48000);
    }
    EXPECT_NEAR(sk::test::db(energy[1] / energy[0]), -18.0, 0.5);
}

// Smoothing, cut glides, decay updates and the choice between fixed and gliding taps
// run on the 32-frame grid of the running total: any split of the same frames gives
// the same output once the on ramp (which moves per call) has settled.
TEST(Room, BlockSizesDoNotChangeTheOutput)
{
    ParamValues v = roomRows();
    ParamValues later = v;
    later[row::kRoomType] = 4.0f;
    later[row::kRoomPre] = 40.0f;
    later[row::kRoomHi] = 3000.0f;
    later[row::kRoomWidth] = 150.0f;
    Signals source(12000);
    fillNoise(source.sendL, 0, 12000, 12);
    fillNoise(source.sendR, 0, 12000, 13);
    fillNoise(source.mainL, 0, 12000, 14, 0.05f);
    fillNoise(source.mainR, 0, 12000, 15, 0.05f);
    auto render = [&](int block) {
        Room room = started(v);
        std::vector<float> l = source.mainL, r = source.mainR;
        for (std::size_t at = 0; at < l.size();) {
            if (at == 6000)
                room.apply(later, true);
            const std::size_t end = at < 6000 ? 6000 : l.size();
            const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(block), end - at);
            room.process(bufferOf(source.sendL, source.sendR, at), bufferOf(l, r, at), static_cast<int>(n));
            at += n;
        }
        return std::make_pair(l, r);
    };
    const auto reference = render(32);
    for (int block : {1, 7, 33, 256}) {
        const auto other = render(block);
        bool same = true;
        for (std::size_t i = 2048; i < source.mainL.size() && same; ++i)
            same = reference.first[i] == other.first[i] && reference.second[i] == other.second[i];
        EXPECT_TRUE(same) << "blocks of " << block;
    }
}

// A type change while the Room sounds: the lines and the early taps glide to their new
// lengths and the reflections' gains to the new pattern, so no click shows. Judged by
// the output's energy above 3 kHz (a 200 Hz send has none of its own) in 5 ms windows
// against the mean energy of a window before: the glides themselves bend the pitch
// and stay near -60 dB; gains that switched at once put a click at -39 dB.
TEST(Room, TypeChangeWhileRunningDoesNotClick)
{
    ParamValues v = roomRows();
    v[row::kRoomMix] = 100.0f;
    Room room = started(v);
    const std::size_t change = 48128, frames = 72192; // whole blocks of 256
    Signals run(frames);
    for (std::size_t i = 0; i < frames; ++i)
        run.sendL[i] = run.sendR[i] =
            static_cast<float>(0.3 * std::sin(2.0 * 3.141592653589793 * 200.0 * static_cast<double>(i) / kRate));
    std::vector<float> l(frames, 0.0f), r(frames, 0.0f);
    for (std::size_t at = 0; at < frames; at += 256) {
        if (at == change) {
            v[row::kRoomType] = 5.0f;
            room.apply(v, true);
        }
        room.process(bufferOf(run.sendL, run.sendR, at), bufferOf(l, r, at), 256);
    }
    sk::test::PlainCut hp1(true, 3000.0, kRate), hp2(true, 3000.0, kRate);
    std::vector<float> high(frames);
    for (std::size_t i = 0; i < frames; ++i)
        high[i] = static_cast<float>(hp2(hp1(l[i])));
    const std::size_t window = 240;
    double before = 0.0, after = 0.0;
    for (std::size_t at = change - 24000; at + window <= frames; at += window) {
        const double e = sk::test::energyOf(high, at, at + window);
        (at < change ? before : after) = std::max(at < change ? before : after, e);
    }
    const double level = sk::test::energyOf(l, change - 24000, change) / 100.0;
    EXPECT_LT(sk::test::db(after / level), -50.0) << "before " << sk::test::db(before / level);
}

} // namespace

} // namespace ORVA_TEST_FILE
