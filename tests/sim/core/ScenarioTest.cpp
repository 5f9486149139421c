/*
 * Checks that scenario JSON is parsed, validated and applied to a Simulator. parseScenario and
 * loadScenarioFile turn text into devices, a time scale and a timeline sorted by time, throwing
 * ScenarioError that names the JSON path of the problem. applyScenario then creates the models and
 * sets their values, and errors only a model can detect surface there, also as ScenarioError.
 * ScenarioPlayer replays the timeline against the same simulator as the fake clock moves, scaled
 * by timeScale. The shipped scenario files are read from the source tree, and each of their steps
 * must be accepted.
 */
#include "sim/core/Scenario.h"

#include "platform/clock/FakeClock.h"
#include "support/TempRoot.h"

#include <gtest/gtest.h>

using namespace Cartivo;
using namespace Cartivo::Sim;
using namespace std::chrono_literals;

namespace {

// Smallest accepted scenario: one device with only slot and model.
constexpr std::string_view Minimal = R"({"devices": [{"slot": "power", "model": "qd32"}]})";

// Splits on whitespace like ControlTest's run, so expected commands can be written as plain text.
std::vector<std::string> words(const std::string& line)
{
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string w; in >> w;)
        out.push_back(w);
    return out;
}

} // namespace

// The default file has slots "power" and "drawer", runs faster than real time, keeps its timeline
// in order, and contains an "ac off" followed later by an "ac on".
TEST(Scenario, TheDefaultScenarioLoadsAndBuildsItsCart)
{
    const auto scenario = loadScenarioFile(Cartivo::Test::sourceDir() / "sim" / "scenarios" / "default.json");
    ASSERT_EQ(scenario.devices.size(), 2u);
    EXPECT_EQ(scenario.devices[0].slot, "power");
    EXPECT_EQ(scenario.devices[0].model, "qd32");
    EXPECT_EQ(scenario.devices[1].slot, "drawer");
    EXPECT_EQ(scenario.devices[1].model, "qd33");
    EXPECT_GT(scenario.timeScale, 1.0);
    ASSERT_FALSE(scenario.timeline.empty());
    EXPECT_TRUE(std::is_sorted(scenario.timeline.begin(), scenario.timeline.end(),
                               [](const auto& a, const auto& b) { return a.at < b.at; }));
    bool acOff = false, acOn = false;
    for (const auto& step : scenario.timeline) {
        acOff |= step.command == words("ac off");
        // acOn counts only after an "ac off" was seen, so an "ac on" placed before it does not
        // pass.
        acOn |= acOff && step.command == words("ac on");
    }
    EXPECT_TRUE(acOff && acOn) << "a day of use loses AC and gets it back";

    Platform::FakeClock clock;
    Simulator simulator(clock);
    applyScenario(simulator, scenario);
    const auto devices = simulator.enumerate();
    ASSERT_EQ(devices.size(), 2u);
    // Each slot is listed as "sim:" plus the slot name, in scenario order.
    EXPECT_EQ(devices[0], (Platform::HidDeviceInfo{"sim:power", 0x09ae, 0x3105}));
    EXPECT_EQ(devices[1], (Platform::HidDeviceInfo{"sim:drawer", 0x2047, 0x0971}));
}

// Steps run back to back without advancing time. This checks only that every command is accepted,
// not the model state at each step's time.
TEST(Scenario, EveryStepOfTheShippedScenariosApplies)
{
    for (const char* file : {"default.json", "qd33-cart.json", "qd31-cart.json"}) {
        const auto scenario = loadScenarioFile(Cartivo::Test::sourceDir() / "sim" / "scenarios" / file);
        Platform::FakeClock clock;
        Simulator simulator(clock);
        applyScenario(simulator, scenario);
        for (const auto& step : scenario.timeline) {
            const auto result = simulator.control(step.command);
            EXPECT_TRUE(result.ok) << file << " at " << step.at << ": " << result.text;
        }
    }
}

TEST(Scenario, ValuesTextsAndReportsReachTheModel)
{
    // The timeline is given out of order and mixes a string with a word array. Parsing sorts it by
    // "at" and turns both forms into word lists.
    const auto scenario = parseScenario(R"({
        "name": "t", "timeScale": 2,
        "devices": [{"slot": "power", "model": "qd32", "plugged": false,
                     "values": {"ac": false, "charge": 40, "cartId": "CART-9"},
                     "reports": {"160": 513}}],
        "timeline": [{"at": 10, "command": ["plug", "power"]}, {"at": 5, "command": "ac on"}]})");
    EXPECT_EQ(scenario.timeline[0].command, words("ac on"));
    EXPECT_EQ(scenario.timeline[1].command, words("plug power"));

    Platform::FakeClock clock;
    Simulator simulator(clock);
    applyScenario(simulator, scenario);
    // "plugged": false keeps the device out of enumerate(), though its model exists and already
    // holds the values.
    EXPECT_TRUE(simulator.enumerate().empty());
    EXPECT_DOUBLE_EQ(simulator.timeScale(), 2.0);
    simulator.withModel("power", [](DeviceModel& model) {
        EXPECT_EQ(*model.getFeature(33), std::vector<std::uint8_t>{40});
        EXPECT_EQ(*model.getFeature(35), std::vector<std::uint8_t>{0x00});
        // 513 is 0x0201, stored little-endian as 0x01 0x02.
        EXPECT_EQ(*model.getFeature(160), (std::vector<std::uint8_t>{0x01, 0x02}));
        const auto part = model.stringDescriptor(10);
        ASSERT_TRUE(part);
        EXPECT_EQ(part->substr(0, 6), u"CART-9");
    });

    ScenarioPlayer player(simulator, scenario, clock);
    // runDue returns a value while steps remain and none once the last step has run.
    EXPECT_TRUE(player.runDue().has_value()); // nothing due at 0
    clock.advance(2500ms);                    // 5 scenario seconds at scale 2
    EXPECT_TRUE(player.runDue().has_value());
    simulator.withModel("power", [](DeviceModel& model) { EXPECT_EQ(*model.getFeature(35), std::vector<std::uint8_t>{0x10}); });
    EXPECT_TRUE(simulator.enumerate().empty());
    clock.advance(2500ms);
    // At 10 scenario seconds the plug step runs and the timeline is finished.
    EXPECT_FALSE(player.runDue().has_value());
    EXPECT_EQ(simulator.enumerate().size(), 1u);
}

// Each message names the JSON path, such as "devices[0].slot" or "timeline[0].command[0]".
// Timeline commands go through the control parser while the scenario is parsed.
TEST(Scenario, BadScenariosSayWhatIsWrong)
{
    struct Case {
        std::string text;
        std::string message;
    };
    const Case cases[] = {
        {"", "not valid JSON"},
        {"{\"devices\": [", "not valid JSON"},
        {"[1, 2]", "a scenario is a JSON object"},
        {"{}", "'devices' is missing"},
        {R"({"devices": {}})", "devices: must be an array"},
        {R"({"devices": [], "extra": 1})", "unknown key 'extra'"},
        {R"({"devices": [7]})", "devices[0]: must be an object"},
        {R"({"devices": [{"model": "qd32"}]})", "devices[0]: 'slot' is missing"},
        {R"({"devices": [{"slot": "a b", "model": "qd32"}]})", "devices[0].slot"},
        {R"({"devices": [{"slot": "p", "model": 3}]})", "devices[0].model: must be a string"},
        {R"({"devices": [{"slot": "p", "model": "qd32", "plugged": "yes"}]})", "devices[0].plugged"},
        {R"({"devices": [{"slot": "p", "model": "qd32"}, {"slot": "p", "model": "qd32"}]})", "'p' is used twice"},
        {R"({"devices": [{"slot": "p", "model": "qd32", "values": {"charge": [1]}}]})", "devices[0].values.charge: must be a number"},
        {R"({"devices": [{"slot": "p", "model": "qd32", "reports": {"300": 1}}]})", "devices[0].reports.300"},
        {R"({"devices": [{"slot": "p", "model": "qd32", "reports": {"24": -1}}]})", "must be an unsigned integer"},
        {R"({"devices": [], "timeScale": 0})", "timeScale"},
        {R"({"devices": [], "timeline": [{"command": "ac off"}]})", "timeline[0]: 'at' is missing"},
        {R"({"devices": [], "timeline": [{"at": -1, "command": "ac off"}]})", "timeline[0].at: must not be negative"},
        {R"({"devices": [], "timeline": [{"at": 1, "command": "acc off"}]})", "timeline[0].command: unknown command 'acc'"},
        {R"({"devices": [], "timeline": [{"at": 1, "command": "unplug"}]})", "timeline[0].command: usage: unplug SLOT"},
        {R"({"devices": [], "timeline": [{"at": 1, "command": [1]}]})", "timeline[0].command[0]: must be a string"},
        {std::string(100, '[') + std::string(100, ']'), "nests deeper"},
    };
    for (const auto& c : cases) {
        // Only the first 80 characters are traced, which keeps the 200-character nesting case
        // short.
        SCOPED_TRACE(c.text.substr(0, 80));
        try {
            parseScenario(c.text);
            FAIL() << "accepted";
        } catch (const ScenarioError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

// These pass parseScenario, which does not check model values or reports. They fail only in
// applyScenario when the model refuses them.
TEST(Scenario, ModelsRefuseWhatTheyDoNotKnow)
{
    struct Case {
        std::string text;
        std::string message;
    };
    const Case cases[] = {
        {R"({"devices": [{"slot": "p", "model": "qd99"}]})", "unknown device model 'qd99' (known: qd32"},
        {R"({"devices": [{"slot": "p", "model": "qd32", "values": {"colour": 1}}]})", "qd32 has no value 'colour'"},
        {R"({"devices": [{"slot": "p", "model": "qd32", "values": {"charge": 101}}]})", "'charge' must be between"},
        {R"({"devices": [{"slot": "p", "model": "qd32", "reports": {"24": 70000}}]})", "does not fit"},
        {R"({"devices": [{"slot": "p", "model": "qd32", "reports": {"7": 1}}]})", "no feature report 7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto scenario = parseScenario(c.text);
        Platform::FakeClock clock;
        Simulator simulator(clock);
        try {
            applyScenario(simulator, scenario);
            FAIL() << "accepted";
        } catch (const ScenarioError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

// A missing file and a malformed one both throw ScenarioError. For the malformed one, the file
// name comes before the JSON path in the message.
TEST(Scenario, UnreadableFileIsAScenarioError)
{
    Cartivo::Test::TempRoot root;
    EXPECT_THROW(loadScenarioFile(root / "missing.json"), ScenarioError);
    Cartivo::Test::writeFile(root / "bad.json", "{\"devices\": 1}");
    try {
        loadScenarioFile(root / "bad.json");
        FAIL();
    } catch (const ScenarioError& e) {
        EXPECT_NE(std::string(e.what()).find("bad.json: devices: must be an array"), std::string::npos) << e.what();
    }
    EXPECT_NO_THROW(parseScenario(Minimal));
}
