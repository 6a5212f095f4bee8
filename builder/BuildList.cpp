/*
 * Produces the ordered list of style and reference pairs a build makes: buildListFor proposes
 * pairs in order and makeBuildList admits each one, skipping duplicates, plain pairs during a
 * reference job and reference pairs without a valid profile.
 */
#include "builder/BuildList.h"

#include <algorithm>

namespace sk {

void makeBuildList(std::vector<BuildPair>& list, int style, int reference, bool referenceJob, bool profileValid)
{
    const BuildPair pair{style, reference};
    if (std::find(list.begin(), list.end(), pair) != list.end())
        return;
    if (reference == 0 && referenceJob)
        return;
    if (reference == 1 && !profileValid)
        return;
    list.push_back(pair);
}

std::vector<BuildPair> buildListFor(int style, bool target, bool referenceJob, bool profileValid)
{
    std::vector<BuildPair> list;
    list.reserve(10);
    // The on-screen pair leads: the reference pair in a reference job or with Target on and a
    // valid profile, otherwise the plain pair, whose repeat on the next call is then dropped as a
    // duplicate.
    const bool onScreenMatched = referenceJob || (target && profileValid);
    makeBuildList(list, style, onScreenMatched ? 1 : 0, referenceJob, profileValid);
    if (!referenceJob) {
        makeBuildList(list, style, 0, referenceJob, profileValid);
        for (int s = 0; s < 5; ++s)
            makeBuildList(list, s, 0, referenceJob, profileValid);
    }
    if (profileValid)
        for (int s = 0; s < 5; ++s)
            makeBuildList(list, s, 1, referenceJob, profileValid);
    return list;
}

} // namespace sk
