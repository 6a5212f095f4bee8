// The framework's plugin base and its exporter, compiled the way its hosts compile
// them, so that tests construct the engine through the same road as the program.
#define DISTRHO_PLUGIN_TARGET_STATIC 1
#include "DistrhoPluginMain.cpp"
