#include "tools/status/StatusFormat.h"

#include "common/state/Providers.h"
#include "support/ChildProcess.h"
#include "support/TempRoot.h"

#include <gtest/gtest.h>

#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <chrono>

namespace Cartivo::Status {
namespace {

const StateProvider* own(ProviderType type)
{
    return providerOfType(type);
}

constexpr ReceivedSet Everything = receivedBit(ProviderType::CartConfiguration) |
                                   receivedBit(ProviderType::Configuration) |
                                   receivedBit(ProviderType::NetworkStatus) | receivedBit(ProviderType::Power) |
                                   receivedBit(ProviderType::DrawerEvent) | receivedBit(ProviderType::DrawerStatus6) |
                                   receivedBit(ProviderType::DrawerStatus15);

TEST(StatusFormat, JsonKeysProvidersByNameWithTypedValues)
{
    StateProvider& power = powerProvider();
    power.parameter(PowerIndex::BV).setDouble(12.55);
    power.parameter(PowerIndex::CR).setLong(87);
    power.parameter(PowerIndex::SS).setUShort(40000);
    power.parameter(PowerIndex::PowerModuleSerialNumber).setString("SN \"7\"");
    configurationProvider().parameter(ConfigurationIndex::CartName).setString("Ward 3: east;");

    const std::string json = formatJson(own, Everything & ~receivedBit(ProviderType::DrawerEvent));
    Poco::JSON::Parser parser;
    const auto all = parser.parse(json).extract<Poco::JSON::Object::Ptr>();
    EXPECT_EQ(all->size(), 8u) << "seven providers and the drawer summary";
    const auto values = all->getObject("Power");
    ASSERT_TRUE(values);
    EXPECT_EQ(values->size(), static_cast<std::size_t>(power.parameterCount()));
    EXPECT_DOUBLE_EQ(values->getValue<double>("BV"), 12.6) << "the value as the service sends it";
    EXPECT_EQ(values->getValue<int>("CR"), 87);
    EXPECT_EQ(values->getValue<int>("SS"), 40000);
    EXPECT_TRUE(values->get("PS").isInteger());
    EXPECT_EQ(values->getValue<std::string>("PowerModuleSerialNumber"), "SN \"7\"");
    EXPECT_EQ(all->getObject("Configuration")->getValue<std::string>("CartName"), "Ward 3: east;");
    EXPECT_EQ(all->getObject("DrawerEvent")->size(), 0u) << "not received: empty";
    configurationProvider().parameter(ConfigurationIndex::CartName).setString("");
}

TEST(StatusFormat, DrawerLinesShowTheControllerItsDrawersAndTheLastEventButNoPin)
{
    StateProvider& config = cartConfigurationProvider();
    config.parameter(CartConfigurationIndex::DrawerType).setString("QD33");
    config.parameter(CartConfigurationIndex::DrawerConfig).setString("33310");
    StateProvider& status = drawerStatus15Provider();
    const int counts[] = {3, 3, 3, 1, 0};
    for (int r = 1; r <= 5; ++r)
        status.parameter(DrawerStatus15Index::drawerCountRow(r)).setLong(counts[r - 1]);
    status.parameter(DrawerStatus15Index::drawer(6)).setBool(true);
    status.parameter(DrawerStatus15Index::drawerRowFault(3)).setLong(1);
    StateProvider& event = drawerEventProvider();
    event.parameter(DrawerEventIndex::EventCode).setLong(30);
    event.parameter(DrawerEventIndex::RowNumber).setLong(2);
    event.parameter(DrawerEventIndex::DrawerNum).setLong(3);
    event.parameter(DrawerEventIndex::Pin).setString("7654321");
    event.parameter(DrawerEventIndex::EventDate).setTime(1710510330);

    const std::string table = formatTable(own, Everything);
    for (const char* expected : {"Drawers\n", "Controller          QD33, configuration 33310",
                                 "Row 2               4 closed, 5 closed, 6 OPEN", "Row 3               7 closed, 8 closed, 9 closed; row fault",
                                 "Row 4               10 closed", "Row 5               no drawers",
                                 "Last event          drawer opened after an accepted PIN (30), row 2, drawer 3, 2024-03-15 13:45:30 UTC"})
        EXPECT_NE(table.find(expected), std::string::npos) << expected << "\n" << table;
    EXPECT_EQ(table.find("7654321"), std::string::npos) << table;

    Poco::JSON::Parser parser;
    const auto all = parser.parse(formatJson(own, Everything)).extract<Poco::JSON::Object::Ptr>();
    EXPECT_EQ(all->getObject("DrawerEvent")->getValue<std::string>("Pin"), "(hidden)");
    const auto drawers = all->getObject("Drawers");
    ASSERT_TRUE(drawers);
    EXPECT_EQ(drawers->getValue<std::string>("controller"), "QD33");
    const auto row2 = drawers->getArray("rows")->getObject(1);
    EXPECT_TRUE(row2->getArray("drawers")->getObject(2)->getValue<bool>("open"));
    EXPECT_EQ(drawers->getObject("lastEvent")->getValue<int>("code"), 30);

    const auto when = std::chrono::system_clock::from_time_t(1700000000);
    EXPECT_NE(formatUpdate(when, status).find("  = open drawers: 6\n"), std::string::npos);
    const std::string update = formatUpdate(when, event);
    EXPECT_NE(update.find("  = drawer opened after an accepted PIN (30), row 2, drawer 3"), std::string::npos);
    EXPECT_EQ(update.find("7654321"), std::string::npos);

    config.parameter(CartConfigurationIndex::DrawerType).setString("Not Connected");
    EXPECT_NE(formatTable(own, Everything).find("Controller          not connected"), std::string::npos);
    event.parameter(DrawerEventIndex::Pin).setString("");
    status.parameter(DrawerStatus15Index::drawer(6)).setBool(false);
}

TEST(StatusFormat, TableShowsEveryProviderAndMarksWhatDidNotArrive)
{
    powerProvider().parameter(PowerIndex::CR).setLong(55);
    const std::string table = formatTable(own, receivedBit(ProviderType::Power));
    for (const char* heading : {"CartConfiguration (type 1)", "Configuration (type 2)", "NetworkStatus (type 3)",
                                "Power (type 4)", "DrawerEvent (type 5)", "DrawerStatus6 (type 6)",
                                "DrawerStatus15 (type 7)"})
        EXPECT_NE(table.find(heading), std::string::npos) << heading;
    const auto power = table.find("Power (type 4)");
    const auto row = table.find("  CR ", power);
    ASSERT_NE(row, std::string::npos) << table;
    const std::string line = table.substr(row, table.find('\n', row) - row);
    EXPECT_NE(line.find("Charge Remaining"), std::string::npos) << line;
    EXPECT_EQ(line.substr(line.size() - 2), "55") << line;
    EXPECT_NE(table.find("CartConfiguration (type 1)\n  (nothing received)"), std::string::npos);
}

TEST(StatusFormat, UpdatesCarryTheirArrivalTime)
{
    const auto when = std::chrono::system_clock::from_time_t(1700000000) + std::chrono::milliseconds(42);
    const std::string stamp = arrivalTime(when);
    EXPECT_EQ(stamp.size(), std::string("2023-11-14 22:13:20.042").size()) << stamp;
    EXPECT_EQ(stamp.substr(stamp.size() - 4), ".042");
    EXPECT_EQ(formatUpdate(when, powerProvider()).rfind("[" + stamp + "] Power (type 4)\n", 0), 0u);

    Poco::JSON::Parser parser;
    const auto line = parser.parse(formatUpdateJson(when, drawerStatus6Provider())).extract<Poco::JSON::Object::Ptr>();
    EXPECT_EQ(line->getValue<std::string>("time"), stamp);
    EXPECT_EQ(line->getValue<std::string>("provider"), "DrawerStatus6");
    EXPECT_TRUE(line->getObject("values")->has("Drawer6Fault"));
}

TEST(StatusTool, WithoutAServiceEndsWithAnErrorAfterItsAttempts)
{
    Cartivo::Test::TempRoot root;
    const auto result = Cartivo::Test::runProgram(Cartivo::Test::binaryDir() / "bin" / "cartivo-status", {"--json"},
                                         {{"CARTIVO_ROOT", root.path().string()}});
    EXPECT_EQ(result.exitCode, 1) << result.output;
    EXPECT_NE(result.output.find("cannot connect to the service at " + (root.path() / "run/cartivo/norvpipe").string()),
              std::string::npos)
        << result.output;
    EXPECT_NE(result.output.find("(3 attempts)"), std::string::npos) << result.output;
}

TEST(StatusTool, WrongUsageIsRefused)
{
    const auto result = Cartivo::Test::runProgram(Cartivo::Test::binaryDir() / "bin" / "cartivo-status", {"--bogus"});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_NE(result.output.find("usage: cartivo-status"), std::string::npos);
}

} // namespace
} // namespace Cartivo::Status
