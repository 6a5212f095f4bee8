// The knob re-fit steps of the service thread's idle pass. The re-fit arrives with the
// chain builder; until then nothing is re-fitted and the published chain stays as it is.
#include "engine/SkerraPlugin.h"

START_NAMESPACE_DISTRHO

void SkerraPlugin::refitChain() {}

void SkerraPlugin::refitForIntent() {}

END_NAMESPACE_DISTRHO
