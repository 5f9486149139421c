/*
 * Checks formatDisplayValue against a table of power readings. Each row is stored into the shared
 * power provider and formatted in both long and short form under its own service, connection, unit
 * and module-type context. Further tests check that other providers print values by kind, that an
 * out-of-range index throws, and the temperature unit labels. One test drives the whole table, so
 * the row name attached by SCOPED_TRACE is what identifies a failing row.
 */
#include "app/DisplayFormat.h"

#include "common/state/Providers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Cartivo::App {
namespace {

struct Case {
    const char* name;
    int index;      // Power parameter
    double value;   // stored by the parameter's kind
    bool service;   // pipe open
    int cs;         // module connected
    bool fahrenheit;
    // Compared exactly: a matching type spelled in lower case yields N/A, and a matching type
    // still needs cs set to show a current.
    const char* moduleType;
    // Expected result of DisplayForm::Long.
    const char* longText;
    // Expected result of DisplayForm::Short.
    const char* shortText;
};

// Writes a double through the setter for the parameter's kind, so every row can give its value as
// a double. UShort and Long truncate toward zero, Bool takes any nonzero value as true, and any
// kind not named here goes to setLong.
void store(Parameter& parameter, double value)
{
    switch (parameter.kind()) {
    case ValueKind::Double:
        parameter.setDouble(value);
        break;
    case ValueKind::UShort:
        parameter.setUShort(static_cast<std::uint16_t>(value));
        break;
    case ValueKind::Bool:
        parameter.setBool(value != 0);
        break;
    default:
        parameter.setLong(static_cast<std::int32_t>(value));
    }
}

// TR rows ignore service and connection. SS names a stopped service and a missing module
// differently, and unnamed codes such as 10, 13, 19 and 65535 read Undefined/Un. PS, BR, BC and
// the temperatures read Not Connected or N/A when the service or module is missing. The last group
// shows its value by kind whatever the context.
const std::vector<Case>& cases()
{
    // Time remaining is in minutes: 135 gives 2 hrs, 15 mins and 02:15. The short form keeps hours
    // past a day, so 1500 gives 25:00. But 6001 minutes, which is 100 h 1 min, shows 00:01, so
    // only two hour digits survive. Fahrenheit converts and then truncates: 31 °C is 87.8 °F,
    // shown as 87, and -10 °C shows 14. A stored temperature of 0 reads N/A.
    static const std::vector<Case> all{
        // Time remaining.
        {"TR no load", PowerIndex::TR, -2, true, 1, false, "", "No Load", "NL"},
        {"TR charging", PowerIndex::TR, -1, true, 1, false, "", "Charging", "CHG"},
        {"TR negative", PowerIndex::TR, -7, true, 1, false, "", "0 mins", "00:00"},
        {"TR zero", PowerIndex::TR, 0, true, 1, false, "", "0 mins", "00:00"},
        {"TR 59", PowerIndex::TR, 59, true, 1, false, "", "59 mins", "00:59"},
        {"TR 60", PowerIndex::TR, 60, true, 1, false, "", "1 hrs, 0 mins", "01:00"},
        {"TR 135", PowerIndex::TR, 135, true, 1, false, "", "2 hrs, 15 mins", "02:15"},
        {"TR 1440", PowerIndex::TR, 1440, true, 1, false, "", "1 days, 0 hrs, 0 mins", "24:00"},
        {"TR 1500", PowerIndex::TR, 1500, true, 1, false, "", "1 days, 1 hrs, 0 mins", "25:00"},
        {"TR 100 hours", PowerIndex::TR, 6001, true, 1, false, "", "4 days, 4 hrs, 1 mins", "00:01"},
        {"TR without service", PowerIndex::TR, 135, false, 0, false, "", "2 hrs, 15 mins", "02:15"},
        // System status.
        {"SS no service", PowerIndex::SS, 0, false, 1, false, "", "Service Not Running", "NC"},
        {"SS no module", PowerIndex::SS, 0, true, 0, false, "", "Not Connected", "NC"},
        {"SS 0", PowerIndex::SS, 0, true, 1, false, "", "Normal", "NM"},
        {"SS 1", PowerIndex::SS, 1, true, 1, false, "", "Emergency Power Off", "EPO"},
        {"SS 2", PowerIndex::SS, 2, true, 1, false, "", "Over Temperature", "OT"},
        {"SS 3", PowerIndex::SS, 3, true, 1, false, "", "Multiple Faults", "MF"},
        {"SS 4", PowerIndex::SS, 4, true, 1, false, "", "Charger Fault", "CF"},
        {"SS 5", PowerIndex::SS, 5, true, 1, false, "", "Overload Fault", "OL"},
        {"SS 6", PowerIndex::SS, 6, true, 1, false, "", "Inverter Fault", "IF"},
        {"SS 7", PowerIndex::SS, 7, true, 1, false, "", "Battery Status Fault", "BSF"},
        {"SS 8", PowerIndex::SS, 8, true, 1, false, "", "BBC Not Connected Fault", "BBCNC"},
        {"SS 9", PowerIndex::SS, 9, true, 1, false, "", "BBC Fault", "BBCF"},
        {"SS 10", PowerIndex::SS, 10, true, 1, false, "", "Undefined", "Un"},
        {"SS 13", PowerIndex::SS, 13, true, 1, false, "", "Undefined", "Un"},
        {"SS 14", PowerIndex::SS, 14, true, 1, false, "", "Power Module Over Temperature", "OT"},
        {"SS 15", PowerIndex::SS, 15, true, 1, false, "", "Power Module Overload", "OL"},
        {"SS 16", PowerIndex::SS, 16, true, 1, false, "", "Battery Over Voltage", "OV"},
        {"SS 17", PowerIndex::SS, 17, true, 1, false, "", "Battery Under Voltage", "UV"},
        {"SS 18", PowerIndex::SS, 18, true, 1, false, "", "Battery Excessive Temperature", "OT"},
        {"SS 19", PowerIndex::SS, 19, true, 1, false, "", "Undefined", "Un"},
        {"SS 65535", PowerIndex::SS, 65535, true, 1, false, "", "Undefined", "Un"},
        // Power source and battery.
        {"PS no module", PowerIndex::PS, 0, true, 0, false, "", "Not Connected", "NC"},
        {"PS no service", PowerIndex::PS, 0, false, 1, false, "", "Not Connected", "NC"},
        {"PS line", PowerIndex::PS, 0, true, 1, false, "", "Line", "LN"},
        {"PS battery", PowerIndex::PS, 1, true, 1, false, "", "Battery", "BAT"},
        {"BR no module", PowerIndex::BR, 1, true, 0, false, "", "Not Connected", "NC"},
        {"BR good", PowerIndex::BR, 1, true, 1, false, "", "Good", "GD"},
        {"BR replace", PowerIndex::BR, 2, true, 1, false, "", "Replace", "REP"},
        {"BR checking", PowerIndex::BR, 3, true, 1, false, "", "Checking...", "CK"},
        {"BR other", PowerIndex::BR, 0, true, 1, false, "", "Unknown", "UK"},
        // Battery current only for the VX300 modules.
        {"BC VX300CV", PowerIndex::BC, 1.25, true, 1, false, "VX300CV", "1.2", "1.2"},
        {"BC VX300LX", PowerIndex::BC, -3.5, true, 1, false, "VX300LX", "-3.5", "-3.5"},
        {"BC QD32", PowerIndex::BC, 1.25, true, 1, false, "QD32", "N/A", "NA"},
        {"BC lower case", PowerIndex::BC, 1.25, true, 1, false, "vx300cv", "N/A", "NA"},
        {"BC VX300CV no module", PowerIndex::BC, 1.25, true, 0, false, "VX300CV", "N/A", "NA"},
        // Temperatures.
        {"ST celsius", PowerIndex::ST, 25, true, 1, false, "", "25", "25"},
        {"ST fahrenheit", PowerIndex::ST, 25, true, 1, true, "", "77", "77"},
        {"BT fahrenheit truncates", PowerIndex::BT, 31, true, 1, true, "", "87", "87"},
        {"BT below zero", PowerIndex::BT, -10, true, 1, true, "", "14", "14"},
        {"ST zero", PowerIndex::ST, 0, true, 1, false, "", "N/A", "NA"},
        {"ST no module", PowerIndex::ST, 25, true, 0, false, "", "N/A", "NA"},
        {"BT no service", PowerIndex::BT, 25, false, 1, false, "", "N/A", "NA"},
        // Everything else by kind, connected or not.
        {"BV rounds halves up", PowerIndex::BV, 12.25, true, 1, false, "", "12.3", "12.3"},
        {"IV", PowerIndex::IV, 119.96, false, 0, false, "", "120.0", "120.0"},
        {"CC negative", PowerIndex::CC, -0.04, true, 1, false, "", "0.0", "0.0"},
        {"CR", PowerIndex::CR, 87, true, 1, false, "", "87", "87"},
        {"PL no module", PowerIndex::PL, 23, true, 0, false, "", "23", "23"},
        {"Cyc", PowerIndex::Cyc, 412, true, 1, false, "", "412", "412"},
    };
    return all;
}

// One provider serves every row, and each row overwrites only its own index before formatting.
// Rows that share an index simply replace the earlier value.
TEST(FormatDisplayValue, PowerRulesInLongAndShortForm)
{
    StateProvider& power = powerProvider();
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        store(power.parameter(c.index), c.value);
        // Given positionally in the table's column order: service, cs, fahrenheit, moduleType.
        DisplayContext context{c.service, c.cs, c.fahrenheit, c.moduleType};
        EXPECT_EQ(formatDisplayValue(power, c.index, context, DisplayForm::Long), c.longText);
        EXPECT_EQ(formatDisplayValue(power, c.index, context, DisplayForm::Short), c.shortText);
    }
}

TEST(FormatDisplayValue, OtherProvidersShowTheirValuesByKind)
{
    configurationProvider().parameter(ConfigurationIndex::CartName).setString("Ward 4 cart");
    configurationProvider().parameter(ConfigurationIndex::DrawerOpenAlarmTimeout).setLong(-12);
    const DisplayContext context{};
    EXPECT_EQ(formatDisplayValue(configurationProvider(), ConfigurationIndex::CartName, context, DisplayForm::Long),
              "Ward 4 cart");
    EXPECT_EQ(formatDisplayValue(configurationProvider(), ConfigurationIndex::DrawerOpenAlarmTimeout, context,
                                 DisplayForm::Short),
              "-12");
}

// PowerIndex::Count is one past the last parameter; the provider's std::out_of_range reaches the
// caller instead of a text.
TEST(FormatDisplayValue, BadIndexThrowsLikeTheProvider)
{
    EXPECT_THROW(formatDisplayValue(powerProvider(), PowerIndex::Count, DisplayContext{}, DisplayForm::Long),
                 std::out_of_range);
}

// The label is the degree sign, a space and the unit letter.
TEST(FormatDisplayValue, TemperatureUnitLabels)
{
    EXPECT_EQ(temperatureUnitText(false), "\u00B0 C");
    EXPECT_EQ(temperatureUnitText(true), "\u00B0 F");
}

} // namespace
} // namespace Cartivo::App
