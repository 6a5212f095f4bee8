// The rack inside the engine: prepared for the chain's delay as it stands after the
// tracking switch, and handed the SUITE values by the service pass.
#include "engine/params/ParameterTables.h"
#include "suite/Rack.h"

#include "tests/support/EngineHost.h"

#include <gtest/gtest.h>

namespace ORVA_TEST_FILE {

namespace {

namespace row = sk::suite::row;

std::uint32_t suiteParameter(int r) { return sk::kFirstSuiteParameter + static_cast<std::uint32_t>(r); }

// The tracking switch takes the rider's 1200 samples of delay out of the chain; the
// Gate and the Hiss look ahead by what is left.
TEST(RackInEngine, PreparedForTheChainDelayAfterTheTrackingSwitch)
{
    sk::test::EngineHost host(48000.0, 512, true);
    DISTRHO::SkerraPlugin& e = host.engine();
    EXPECT_EQ(e.rack.chainLatency, 1349);
    EXPECT_EQ(e.chain.insert, &e.rack);

    host.exporter->setParameterValue(suiteParameter(row::kTracking), 1.0f);
    e.prepareEngines(48000.0);
    EXPECT_EQ(e.chain.preLimiterLatency, 149);
    EXPECT_EQ(e.rack.chainLatency, 149);
    EXPECT_EQ(e.rack.gate.lookaheadSamples, 149);
    EXPECT_EQ(e.rack.hiss.lookaheadSamples, 149);
    EXPECT_EQ(e.rack.limiterLookahead, e.chain.limiterLookahead);

    host.exporter->setParameterValue(suiteParameter(row::kTracking), 0.0f);
    e.prepareEngines(48000.0);
    EXPECT_EQ(e.rack.chainLatency, 1349);
}

TEST(RackInEngine, ServicePassHandsOverTheSuiteValues)
{
    sk::test::EngineHost host(48000.0, 512, true);
    DISTRHO::SkerraPlugin& e = host.engine();
    EXPECT_FALSE(e.rack.applied);
    e.servicePass();
    ASSERT_TRUE(e.rack.applied) << "the first pass hands over the values as they stand";
    EXPECT_FALSE(e.rack.anyModuleOn);

    host.exporter->setParameterValue(suiteParameter(row::kGateOn), 1.0f);
    host.exporter->setParameterValue(suiteParameter(row::kLimCeil), -3.0f);
    host.exporter->setParameterValue(suiteParameter(row::kOrder1), 9.0f); // a repeat of order_16: the default order
    e.servicePass();
    EXPECT_TRUE(e.rack.anyModuleOn);
    EXPECT_EQ(e.rack.gate.ramp.target, 1.0f);
    EXPECT_EQ(e.rack.limiter.ceilingDb, -3.0f);
    EXPECT_EQ(e.rack.order, sk::suite::kDefaultOrder);
    for (std::size_t i = 0; i < sk::suite::kParamSpecCount; ++i)
        ASSERT_EQ(e.rack.params[i], host.exporter->getParameterValue(sk::kFirstSuiteParameter + static_cast<std::uint32_t>(i))) << i;

    // A rate change keeps what was handed over.
    e.prepareEngines(44100.0);
    EXPECT_TRUE(e.rack.anyModuleOn);
    EXPECT_EQ(e.rack.gate.ramp.target, 1.0f);
    EXPECT_EQ(e.rack.sampleRate, 44100.0);
}

} // namespace

} // namespace ORVA_TEST_FILE
