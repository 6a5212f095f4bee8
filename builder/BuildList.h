// Which learned sets a build makes, and in what order: the chain on screen first, then
// the plain chains of every style after a take, then the reference-matched ones.
#pragma once

#include <vector>

namespace sk {

struct BuildPair {
    int style = 0;     // 0..4
    int reference = 0; // 1: the chain that matches the reference
    bool operator==(const BuildPair&) const = default;
};

// Adds the pair unless the list holds it already, it is a plain pair during a reference
// job, or a reference pair without a valid profile.
void makeBuildList(std::vector<BuildPair>& list, int style, int reference, bool referenceJob, bool profileValid);

// The whole list for a build after a take (referenceJob false) or a reference analysis;
// style is the one on screen, target the Target switch.
std::vector<BuildPair> buildListFor(int style, bool target, bool referenceJob, bool profileValid);

} // namespace sk
