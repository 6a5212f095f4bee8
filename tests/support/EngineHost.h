// Creates the engine through the framework's exporter, the way the standalone host does.
#pragma once

#include "src/DistrhoPluginInternal.hpp"
#include "engine/SkerraPlugin.h"

#include <memory>

namespace sk::test {

// Sets the framework's next-plugin globals before the exporter is made, so the plugin it
// constructs sees this rate, buffer size and dummy choice; the dummy flag goes back to false at
// once so a later construction is not a dummy.
struct EngineHost {
    explicit EngineHost(double sampleRate = 48000.0, uint32_t bufferSize = 512, bool dummy = false)
    {
        DISTRHO::d_nextBufferSize = bufferSize;
        DISTRHO::d_nextSampleRate = sampleRate;
        DISTRHO::d_nextPluginIsDummy = dummy;
        exporter = std::make_unique<DISTRHO::PluginExporter>(nullptr, nullptr, nullptr, nullptr);
        DISTRHO::d_nextPluginIsDummy = false;
    }

    DISTRHO::SkerraPlugin& engine() const
    {
        // The cast relies on the exported plugin being a SkerraPlugin; the reference lives only as
        // long as this host's exporter.
        return *static_cast<DISTRHO::SkerraPlugin*>(exporter->getInstancePointer());
    }

    std::unique_ptr<DISTRHO::PluginExporter> exporter;
};

} // namespace sk::test
