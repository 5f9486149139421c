// The whole service on the VX300 scenarios: the simulator plays the module,
// the service polls it every second, a pipe client reads what it publishes,
// and the module is unplugged and plugged back in.
#include "PipeSystem.h"
#include "support/TempRoot.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace Cartivo::Test {
namespace {

// One VX300 scenario file and the model name the pipe texts must carry for it.
struct Scenario {
    const char* file;
    const char* model; // CartType and PowerModuleType
};

// Prints the scenario file name for a failing parameter.
void PrintTo(const Scenario& s, std::ostream* out)
{
    *out << s.file;
}

class Vx300SystemTest : public ::testing::TestWithParam<Scenario> {
protected:
    // Each scenario gets a fresh service; if start fails, the service's own output and its log are
    // shown.
    void SetUp() override
    {
        if (!m_system.available())
            GTEST_SKIP() << m_system.unavailableReason();
        ASSERT_TRUE(m_system.start(sourceDir() / "sim/scenarios" / GetParam().file))
            << readFile(m_system.root() / "service.out") << m_system.log();
    }
    // Unplugs or plugs the power module through the simulator's control socket under the root.
    // ASSERT_EQ here ends only this helper, not the calling test.
    void ctl(const std::string& verb)
    {
        const auto result = runProgram(binaryDir() / "bin" / "cartivo-sim",
                                       {"ctl", "--socket", (m_system.root() / "run/sim.sock").string(), verb, "power"});
        ASSERT_EQ(result.exitCode, 0) << result.output;
    }
    // The newest text of the type received at position `from` or later, once one came.
    std::string newest(const PipeSystem::Probe& probe, int type, std::size_t from)
    {
        std::string found;
        waitUntil([&] {
            const auto texts = probe.texts();
            // Counts down from the newest text to index from, checking i - 1 so the unsigned index
            // never wraps. With 5 texts and from 2, indices 4, 3 and 2 are checked, in that order.
            for (std::size_t i = texts.size(); i > from; --i)
                if (stateTypeOf(texts[i - 1]) == type) {
                    found = texts[i - 1];
                    return true;
                }
            return false;
        });
        return found;
    }

    PipeSystem m_system{1};
};

TEST_P(Vx300SystemTest, ReadingsReachAPipeClientAcrossAnUnplugAndReplug)
{
    const std::string model = GetParam().model;
    auto probe = m_system.startProbe(m_system.applicationProbe());
    // Type 1 texts carry the configuration, and type 4 texts the power readings.
    const std::string configuration = newest(*probe, 1, 0);
    EXPECT_NE(configuration.find("CartType:" + model), std::string::npos) << configuration;
    EXPECT_NE(configuration.find("PowerModuleType:" + model), std::string::npos) << configuration;
    // The serial number is expected to begin with the model and a dash.
    EXPECT_NE(configuration.find(model + "-"), std::string::npos) << "the serial number\n" << configuration;

    // On battery at the start: a positive battery current, connected.
    std::string power = newest(*probe, 4, 0);
    // ";CS:1" marks the module as connected.
    EXPECT_NE(power.find(";CS:1"), std::string::npos) << power;
    // Rules out both a negative and a zero battery current, leaving only a positive one.
    EXPECT_EQ(power.find(";BC:-"), std::string::npos) << power;
    EXPECT_EQ(power.find(";BC:0;"), std::string::npos) << power;

    // The log size is taken before the unplug, so only a message written after it counts.
    const auto unplugged = m_system.logSize();
    ctl("unplug");
    ASSERT_TRUE(m_system.waitForLog("Power Module Control Message: The battery disconnected", unplugged))
        << m_system.log();
    const auto plugged = m_system.logSize();
    // Marks taken before the plug: only log lines and texts that arrive after it can satisfy the
    // waits below.
    const auto received = probe->texts().size();
    ctl("plug");
    ASSERT_TRUE(m_system.waitForLog("Power Module Control Message: The battery connected", plugged)) << m_system.log();
    ASSERT_TRUE(waitUntil([&] {
        const auto texts = probe->texts();
        // The cast to ptrdiff_t is needed for iterator arithmetic with the unsigned count taken
        // before the plug.
        return std::any_of(texts.begin() + static_cast<std::ptrdiff_t>(received), texts.end(), [](const auto& t) {
            return stateTypeOf(t) == 4 && t.find(";CS:1") != std::string::npos;
        });
    })) << m_system.log();
    // The service must have kept running through the unplug and the plug.
    EXPECT_EQ(m_system.log().find("Service terminated"), std::string::npos);
}

// With no name generator, gtest names the cases by index, /0 and /1.
INSTANTIATE_TEST_SUITE_P(Scenarios, Vx300SystemTest,
                         ::testing::Values(Scenario{"vx300cv-cart.json", "VX300CV"},
                                           Scenario{"vx300lx-cart.json", "VX300LX"}));

} // namespace
} // namespace Cartivo::Test
