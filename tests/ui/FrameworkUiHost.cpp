// The framework's UI base and exporter, compiled the way its hosts compile them, so
// that tests open the real window through the same road as the program.
#define DISTRHO_PLUGIN_TARGET_STATIC 1
#include "DistrhoUIMain.cpp"
