// libFuzzer target: every host state key and the chain texts' readers, fed to one
// engine created the way the framework's host creates it. The first input byte picks
// the key; the rest is the text. After each input no learned record may hold a NaN.
#define DISTRHO_PLUGIN_TARGET_STATIC 1
#include "DistrhoPluginMain.cpp"

#include "support/EngineHost.h"

#include "engine/records/ChainNameState.h"
#include "engine/store/ChainStore.h"
#include "engine/records/FloatArray.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

// These are eight host state keys. A target byte from 0 to 7 picks the key with the same index.
constexpr const char* kKeys[] = {"sets", "reference", "model", "levels", "prep", "suite", "master", "chain"};
// Target 8 does not go to the engine: it feeds the text to the ChainStore and ChainNameState
// readers instead.
constexpr std::size_t kTargets = 9; // the eight keys, then the chain texts' readers

sk::test::EngineHost& host()
{
    // The engine is never deleted, so it lives until process exit, and state left by one input
    // carries into the next.
    static sk::test::EngineHost* instance = new sk::test::EngineHost();
    return *instance;
}

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "state fuzz: %s\n", what);
    std::abort();
}

// Each group of records is read under the mutex that guards it. Learned sets, the reference and
// the voice model are checked only for NaN, so infinities pass. Every other record must be finite.
// The editor values are atomics and are read with load() without a lock.
void checkRecords(DISTRHO::SkerraPlugin& e)
{
    {
        std::lock_guard<std::mutex> lock(e.settingsMutex);
        for (const sk::ChainSettings& set : e.learnedSets)
            for (float v : set.values)
                if (std::isnan(v))
                    fail("NaN in a learned set");
        for (float v : e.reference)
            if (std::isnan(v))
                fail("NaN in the reference");
        for (float v : e.voiceModel)
            if (std::isnan(v))
                fail("NaN in the voice model");
    }
    {
        std::lock_guard<std::mutex> lock(e.levelsMutex);
        for (const sk::PresetLevel& level : e.presetLevels)
            if (!std::isfinite(level.gainDb))
                fail("preset level gain not finite");
    }
    {
        std::lock_guard<std::mutex> lock(e.suiteLearnedMutex);
        for (float v : e.suiteLearnedLoaded.values)
            if (!std::isfinite(v))
                fail("SUITE learned state not finite");
    }
    {
        std::lock_guard<std::mutex> lock(e.suiteMutex);
        for (float v : e.suiteLevels)
            if (!std::isfinite(v))
                fail("SUITE level not finite");
    }
    for (const auto& v : e.editorValues)
        if (!std::isfinite(v.load()))
            fail("editor value not finite");
    {
        std::lock_guard<std::mutex> lock(e.masterMutex);
        for (float v : e.songAnalysis.values)
            if (!std::isfinite(v))
                fail("song analysis not finite");
        for (float v : e.masterSettings.values)
            if (!std::isfinite(v))
                fail("master settings not finite");
    }
    const sk::prep::PageSettings page = e.prepJob.pageSettings();
    for (float v : {page.cleanUp, page.level, page.deEss, page.deMud, page.targetLufs, page.deBreath})
        if (!std::isfinite(v))
            fail("page setting not finite");
}

void writeSeed(const std::string& folder, const char* name, std::size_t target, const std::string& text)
{
    std::ofstream out(folder + "/" + name, std::ios::binary);
    out.put(static_cast<char>(target));
    out << text;
}

std::string arrayText(const std::vector<float>& v)
{
    std::string text;
    sk::writeFloatArray(text, v.data(), static_cast<int>(v.size()));
    return text;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Seeds are written only when ORVA_FUZZ_SEED_DIR is set. Without it, the corpus starts from
    // whatever libFuzzer is given.
    const char* seeds = std::getenv("ORVA_FUZZ_SEED_DIR");
    if (seeds == nullptr)
        return 0;
    // The engine's own texts make the seeds: every shape the parser must accept.
    DISTRHO::SkerraPlugin& e = host().engine();
    // This builds an old-layout "sets" array: the numbers 2 and 200, then the first 200 values of
    // ten default sets, each with value 0 set to 1. That makes 2002 floats in all.
    std::vector<float> old = {2.0f, 200.0f};
    for (int k = 0; k < 10; ++k) {
        sk::ChainSettings set;
        set[0] = 1.0f;
        old.insert(old.end(), set.values.begin(), set.values.begin() + 200);
    }
    writeSeed(seeds, "sets-old", 0, arrayText(old));
    // Only the first seven keys take the engine's own state text. "chain" at index 7 gets the
    // handwritten seed further down.
    for (std::size_t i = 0; i < 7; ++i) {
        const DISTRHO::String text = e.stateText(kKeys[i]);
        writeSeed(seeds, kKeys[i], i, std::string(text.buffer(), text.length()));
    }
    // This is a hand-built "master" array: two leading numbers, a song analysis with three values
    // set, the number 94, default master settings with value 0 set to 1, and seven trailing
    // numbers.
    std::vector<float> master = {1.0f, 303.0f};
    sk::master::SongAnalysis song;
    song[0] = 1.0f;
    song[2] = 5.0f;
    song[300] = 10.0f;
    master.insert(master.end(), song.values.begin(), song.values.end());
    master.push_back(94.0f);
    sk::master::MasterSettings settings;
    settings[0] = 1.0f;
    master.insert(master.end(), settings.values.begin(), settings.values.end());
    master.insert(master.end(), {6.0f, 1.0f, 2.0f, -20.0f, 1.0f, 3.0f, -2.0f});
    writeSeed(seeds, "master-valid", 6, arrayText(master));
    writeSeed(seeds, "levels-two", 3, arrayText({1, 2, 0, 1, 12, 3, 65535, 4660, -3.5f, 4, 0, 0, 250, 0, 1, 24}));
    writeSeed(seeds, "chain", 7, "1|user|4c656164");
    // This is a chain-file text for target 8. It exercises the "saved=" stripper and the name
    // readers.
    writeSeed(seeds, "chain-file", 8, "ORVA chain 1\nname=Lead\nsaved=2026-01-01 00:00:00\nplugin=2.6.8\n");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    DISTRHO::SkerraPlugin& e = host().engine();
    // For example, byte 9 gives 0, the "sets" key, and byte 8 gives the chain readers.
    const std::size_t target = data[0] % kTargets;
    // The text may hold NUL bytes. Whatever is passed on through c_str() as a bare pointer carries
    // no length, so the callee only sees the text up to the first NUL.
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

    if (target < 8) {
        // The state is read back right after it is applied, so the state writer also runs on
        // whatever the reader accepted. The text itself is discarded.
        e.applyStateText(kKeys[target], text.c_str());
        (void)e.stateText(kKeys[target]);
        checkRecords(e);
        return 0;
    }

    // The readers of chain texts: the "saved=" stripper, the file-name rules and the
    // chain-name text.
    const std::string stripped = sk::ChainStore::withoutSavedLine(text);
    // Removing the "saved=" line may shorten the text but must never lengthen it.
    if (stripped.size() > text.size())
        fail("stripping made the text longer");
    const std::string safe = sk::ChainStore::sanitizeFileName(text);
    // For any input, sanitizeFileName must return a name of 1 to 81 characters.
    if (safe.empty() || safe.size() > 81)
        fail("file name out of bounds");
    (void)sk::ChainStore::fileStem(text);
    sk::ChainNameState parsed;
    // Only a successful parse is checked, and its name must be 1 to 200 characters long.
    if (sk::ChainNameState::parse(text.c_str(), parsed) && (parsed.name.empty() || parsed.name.size() > 200))
        fail("chain name out of bounds");
    return 0;
}
