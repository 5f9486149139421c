// The VT and CV power modules with the whole system: `CartivoService run`
// on each family's scenario, a pipe client that sees the family's readings,
// unplug and replug, and a module that starts answering badly.

#include "PipeSystem.h"

#include "support/TempRoot.h"

#include <gtest/gtest.h>

#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>

namespace Cartivo::Test {
namespace {

using namespace std::chrono_literals;

// The value of key in a state text ("...;KEY:value;..."), if it is there.
std::optional<std::string> valueOf(const std::string& text, const std::string& key)
{
    const auto at = text.find(";" + key + ":");
    if (at == std::string::npos)
        return std::nullopt;
    const auto start = at + key.size() + 2;
    return text.substr(start, text.find(';', start) - start);
}

double numberOf(const std::string& text, const std::string& key)
{
    const auto value = valueOf(text, key);
    try {
        return value ? std::stod(*value) : -1e9;
    } catch (const std::exception&) {
        return -1e9;
    }
}

struct Family {
    const char* scenario;
    const char* cartType;
    double inputVoltage;
    double batteryVoltageLow;
    double batteryVoltageHigh;
};

// The family's scenario without its timeline, so the readings hold still
// while the test looks at them; written into a file of its own.
std::filesystem::path stillScenario(const std::string& name)
{
    static TempFolder folder;
    const auto source = readFile(sourceDir() / "sim" / "scenarios" / name);
    Poco::JSON::Object::Ptr scenario = Poco::JSON::Parser().parse(source).extract<Poco::JSON::Object::Ptr>();
    scenario->remove("timeline");
    const auto path = folder / name;
    std::ofstream out(path);
    scenario->stringify(out);
    return path;
}

void PrintTo(const Family& family, std::ostream* out)
{
    *out << family.scenario;
}

class PowerFamilySystemTest : public ::testing::TestWithParam<Family> {
protected:
    void SetUp() override
    {
        if (!m_system.available())
            GTEST_SKIP() << m_system.unavailableReason();
        ASSERT_TRUE(m_system.start(stillScenario(GetParam().scenario))) << readFile(m_system.root() / "service.out") << m_system.log();
        m_probe = m_system.startProbe(m_system.applicationProbe());
    }

    // Waits for a text of the type, received after `from` texts, that
    // satisfies the condition; returns it (empty when none came).
    std::string waitForText(int type, std::size_t from, const std::function<bool(const std::string&)>& condition,
                            std::chrono::milliseconds timeout = 90s)
    {
        std::string found;
        waitUntil(
            [&] {
                const auto texts = m_probe->texts();
                for (std::size_t i = from; i < texts.size(); ++i) {
                    if (stateTypeOf(texts[i]) == type && condition(texts[i])) {
                        found = texts[i];
                        return true;
                    }
                }
                return false;
            },
            timeout);
        return found;
    }
    std::string lastTexts() const
    {
        const auto texts = m_probe->texts();
        std::string out;
        for (std::size_t i = texts.size() > 4 ? texts.size() - 4 : 0; i < texts.size(); ++i)
            out += texts[i] + "\n";
        return out;
    }
    bool connected(const std::string& power) const { return numberOf(power, "CS") == 1; }

    PipeSystem m_system{1};
    std::unique_ptr<PipeSystem::Probe> m_probe;
};

TEST_P(PowerFamilySystemTest, ReadingsReachAClientThroughUnplugReplugAndAMisbehavingModule)
{
    const Family& family = GetParam();
    const auto config = waitForText(1, 0, [&](const std::string& text) {
        return valueOf(text, "CartType") == std::string(family.cartType);
    });
    EXPECT_FALSE(config.empty()) << family.cartType << "\n" << lastTexts() << m_system.log();
    EXPECT_EQ(valueOf(config, "PowerModuleType"), std::string(family.cartType));

    const auto power = waitForText(4, 0, [&](const std::string& text) {
        return connected(text) && numberOf(text, "IV") > 0;
    });
    ASSERT_FALSE(power.empty()) << lastTexts() << m_system.log();
    EXPECT_NEAR(numberOf(power, "IV"), family.inputVoltage, 1.0) << power;
    EXPECT_GE(numberOf(power, "BV"), family.batteryVoltageLow) << power;
    EXPECT_LE(numberOf(power, "BV"), family.batteryVoltageHigh) << power;
    EXPECT_EQ(numberOf(power, "CR"), 100) << power;
    EXPECT_EQ(numberOf(power, "PL"), 30) << power;
    EXPECT_EQ(numberOf(power, "ST"), 25) << power;
    EXPECT_EQ(numberOf(power, "PS"), 0) << power;
    EXPECT_EQ(numberOf(power, "TR"), -1) << "on AC: " << power;

    // Unplugged: the client sees the module go; plugged again: it is back.
    auto mark = m_probe->texts().size();
    ASSERT_TRUE(m_system.simulatorControl({"unplug", "power"}));
    EXPECT_FALSE(waitForText(4, mark, [&](const std::string& text) { return !connected(text); }).empty())
        << lastTexts() << m_system.log();
    mark = m_probe->texts().size();
    ASSERT_TRUE(m_system.simulatorControl({"plug", "power"}));
    EXPECT_FALSE(waitForText(4, mark, [&](const std::string& text) { return connected(text); }).empty())
        << lastTexts() << m_system.log();

    // A module whose answers come cut short: one reconnection, a
    // communication error, the module shown as not connected; the service
    // goes on.
    const auto logMark = m_system.logSize();
    mark = m_probe->texts().size();
    ASSERT_TRUE(m_system.simulatorControl({"set", "power", "misbehave", "short"}));
    EXPECT_TRUE(m_system.waitForLog("Failed to send device command.  Trying to reconnect.", logMark)) << m_system.log();
    EXPECT_TRUE(m_system.waitForLog("Failed to send device command.  Device is disconnected.", logMark));
    EXPECT_TRUE(m_system.waitForLog("Power module communication error.", logMark)) << m_system.log();
    EXPECT_FALSE(waitForText(4, mark, [&](const std::string& text) { return !connected(text); }).empty())
        << lastTexts();

    // Answering again and plugged in anew, it is read as before.
    ASSERT_TRUE(m_system.simulatorControl({"set", "power", "misbehave", "none"}));
    ASSERT_TRUE(m_system.simulatorControl({"unplug", "power"}));
    mark = m_probe->texts().size();
    ASSERT_TRUE(m_system.simulatorControl({"plug", "power"}));
    EXPECT_FALSE(waitForText(4, mark, [&](const std::string& text) {
                     return connected(text) && numberOf(text, "IV") > 0;
                 }).empty())
        << lastTexts() << m_system.log();
    EXPECT_EQ(m_system.log().find("Service terminated"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Families, PowerFamilySystemTest,
                         ::testing::Values(Family{"vt-cart.json", "VX500", 120.0, 12.0, 13.5},
                                           Family{"cv-cart.json", "qd22", 120.5, 26.0, 28.0}),
                         [](const auto& info) { return std::string(info.param.cartType); });

} // namespace
} // namespace Cartivo::Test
