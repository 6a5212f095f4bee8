// The MASTER step of the service thread's idle pass. The song analysis arrives with
// mastering; until then the step drops kept song features when asked and releases a
// finished song listen without a result.
#include "engine/SkerraPlugin.h"

START_NAMESPACE_DISTRHO

int SkerraPlugin::serviceMaster()
{
    if (clearSongFeatures.exchange(0) != 0)
        songFeaturesKept.store(0);
    int heard = 2;
    if (songAnalyzer.listenState.compare_exchange_strong(heard, 3)) {
        bool valid = false;
        {
            std::lock_guard<std::mutex> lock(masterMutex);
            valid = songAnalysis.isValid();
        }
        songAnalyzer.listenState.store(0);
        masterResultState.store(valid ? 3 : 0);
    }
    return 0;
}

END_NAMESPACE_DISTRHO
