// The cloud messages: the wire form of cart.proto, the code tables and the
// builders' edge cases.

#include "common/state/Providers.h"
#include "service/cloud/CloudMessages.h"

#include <gtest/gtest.h>

#include <google/protobuf/unknown_field_set.h>
#include <google/protobuf/util/message_differencer.h>

#include <functional>
#include <memory>

namespace Cartivo::Cloud {
namespace {

using google::protobuf::Message;

// Every builder test uses this fixed sender. PowerOfAnAbsentModule expects these two strings back
// as api_key and cartivo_client_id, so a change here must be matched there.
Sender sender()
{
    return Sender{"key-1", "S-1-5-21-1-2-3"};
}

// One filled message of every type: each survives the wire unchanged.
TEST(CloudSchema, EveryMessageRoundTrips)
{
    // Each message is held as the base Message type, so one loop can serialize, parse and compare
    // every concrete type the same way.
    std::vector<std::unique_ptr<Message>> messages;
    // Fields are set directly rather than through a builder, so values the builders never produce,
    // such as a cart name or version, also cross the wire.
    auto config = std::make_unique<Cart::ConfigurationRequest>();
    config->set_api_key("k");
    config->set_cartivo_client_version("1.0.0");
    config->set_power_module_serial_number("PM1");
    config->set_cartivo_client_id("S-1");
    config->set_machine_name("CART7");
    config->set_battery_model_code(2003);
    config->set_power_module_type_code(1002);
    config->set_drawer_type_code(3002);
    config->set_drawer_serial("D1");
    config->set_drawer_firmware_version("F1");
    config->set_drawer_configuration("2x3");
    messages.push_back(std::move(config));
    auto response = std::make_unique<Cart::ConfigurationResponse>();
    response->set_cartivo_client_latest_version("2.0.0");
    response->set_config_poll_interval(300);
    response->set_power_usb_poll_interval(30);
    response->set_power_message_interval(120);
    response->set_pin_poll_interval(60);
    response->set_wifi_scan_interval(600);
    response->set_drawer_open_alarm_timeout(90);
    response->set_alarm_mute_setting(true);
    response->set_unlock_all_drawers_setting(true);
    response->set_autolock_period_single(10);
    response->set_autolock_period_all(20);
    response->set_autolock_period_pharmacy(30);
    response->set_organization_name("Org");
    response->set_group_name("Group");
    response->set_cart_name("Cart");
    messages.push_back(std::move(response));
    // powerProvider() returns a reference, so this power message is built from whatever values the
    // provider holds now. Two fields are then overwritten with a fractional and a negative value
    // to exercise double encoding.
    auto power = std::make_unique<Cart::Power>(
        buildPower(powerProvider(), sender(), WallTime{std::chrono::seconds{1'493'902'929}}));
    power->set_input_voltage(120.5);
    power->set_battery_current(-1.25);
    messages.push_back(std::move(power));
    messages.push_back(std::make_unique<Cart::BatteryHealth>(buildBatteryHealth("PM1", sender(), 87)));
    messages.push_back(std::make_unique<Cart::PinRequest>(buildPinRequest("PM1", sender())));
    auto pins = std::make_unique<Cart::PinResponse>();
    pins->add_pins(123);
    // 4294967295 is the largest uint32, so the longest varint a pin can take must survive the
    // round trip.
    pins->add_pins(4294967295u);
    messages.push_back(std::move(pins));
    auto event = std::make_unique<Cart::DrawerEvent>();
    event->set_timestamp("2017-05-04T13:02:09Z");
    event->set_drawer_type(3002);
    event->set_event_code(3105);
    event->set_fault_code(3301);
    event->set_row_number(2);
    event->set_drawer_number(5);
    event->set_auth_status(3201);
    event->set_pin("0042");
    messages.push_back(std::move(event));
    // The map has two entries, one of them with value 0. Both must come back after parsing.
    messages.push_back(std::make_unique<Cart::WifiSamples>(buildWifiSamples(
        "PM1", sender(), "00:1a:2b:3c:4d:5e", {{"00:1a:2b:3c:4d:5e", 80}, {"00:1a:2b:3c:4d:5f", 0}})));

    // For each message: serialize it, make an empty instance of the same concrete type, parse the
    // bytes into it, and compare field by field. SCOPED_TRACE puts the type name on any failure
    // inside the loop.
    for (const auto& original : messages) {
        SCOPED_TRACE(original->GetTypeName());
        std::string wire;
        ASSERT_TRUE(original->SerializeToString(&wire));
        // New() gives a fresh, empty message of the original's dynamic type. The unique_ptr owns
        // it.
        std::unique_ptr<Message> copy(original->New());
        ASSERT_TRUE(copy->ParseFromString(wire));
        EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(*original, *copy));
    }
}

// The round trip above uses the same schema on both ends, so it cannot notice a renumbered field.
// These checks pin the numbers and options that the other side of the wire must agree on.
TEST(CloudSchema, FieldNumbersAndPackedOption)
{
    const auto* pins = Cart::PinResponse::descriptor()->FindFieldByName("pins");
    ASSERT_NE(pins, nullptr);
    EXPECT_EQ(pins->number(), 1);
    // Packed pins are written as one length-delimited field. The next test shows that readers
    // accept the unpacked form too.
    EXPECT_TRUE(pins->is_packed());
    const auto* samples = Cart::WifiSamples::descriptor()->FindFieldByName("samples");
    ASSERT_NE(samples, nullptr);
    EXPECT_TRUE(samples->is_map());
    EXPECT_EQ(samples->number(), 5);
    EXPECT_EQ(Cart::Power::descriptor()->FindFieldByName("battery_condition_code")->number(), 20);
    EXPECT_EQ(Cart::ConfigurationResponse::descriptor()->FindFieldByName("cart_name")->number(), 15);
    EXPECT_EQ(Cart::DrawerEvent::descriptor()->FindFieldByName("pin")->number(), 11);
    // The package is the prefix of every full type name, which is what GetTypeName() reports in
    // the trace above.
    EXPECT_EQ(Cart::ConfigurationRequest::descriptor()->file()->package(), "Cart");
}

// pinTexts must give the same strings whichever repeated-field encoding the sender chose, since
// both parse into the same repeated field.
TEST(CloudSchema, PackedAndUnpackedPinsParseTheSame)
{
    // Field 1, wire type 2 (packed): 123 and 300 as varints.
    const std::string packed("\x0a\x03\x7b\xac\x02", 5);
    // Field 1, wire type 0, once per value.
    const std::string unpacked("\x08\x7b\x08\xac\x02", 5);
    Cart::PinResponse a;
    Cart::PinResponse b;
    ASSERT_TRUE(a.ParseFromString(packed));
    ASSERT_TRUE(b.ParseFromString(unpacked));
    // Each pin becomes its plain decimal text, in wire order.
    EXPECT_EQ(pinTexts(a), (std::vector<std::string>{"123", "300"}));
    EXPECT_EQ(pinTexts(b), pinTexts(a));
}

// Zero and single-digit pins come out as "0" and "7" with no leading zeros, and the uint32 maximum
// prints in full. An empty response gives an empty vector, not an error.
TEST(CloudSchema, PinTextsHaveNoPadding)
{
    Cart::PinResponse response;
    for (const std::uint32_t pin : {123u, 7u, 0u, 4294967295u})
        response.add_pins(pin);
    EXPECT_EQ(pinTexts(response), (std::vector<std::string>{"123", "7", "0", "4294967295"}));
    EXPECT_TRUE(pinTexts(Cart::PinResponse{}).empty());
}

// One row of the table test. The table string is printed on failure, and the lambda delays the
// call until the loop runs.
struct CodeCase {
    const char* table;
    // std::function lets each row call a different mapping with its own argument types while
    // sharing one return type.
    std::function<std::uint32_t()> code;
    std::uint32_t expected;
};

TEST(CloudCodes, Tables)
{
    // Each table maps known inputs exactly and sends anything else to its own default: 2000 for
    // batteries, 1000 for modules, 3100 for events, 3300 for faults and 3200 for auth. Battery
    // names match by case, so "lithium-ion" falls to 2000 like "Unknown". A negative load value
    // picks a code by how far below zero it is: -1 gives 1302, -2 gives 1301, and -7 gives 1300.
    const std::vector<CodeCase> cases{
        {"battery Not Implemented", [] { return batteryModelCode("Not Implemented"); }, 2000},
        {"battery Unknown", [] { return batteryModelCode("Unknown"); }, 2000},
        {"battery Lithium-Ion", [] { return batteryModelCode("Lithium-Ion"); }, 2003},
        {"battery 1x 33AH", [] { return batteryModelCode("Lead-Acid 1x 33AH"); }, 2011},
        {"battery 2x 33AH", [] { return batteryModelCode("Lead-Acid 2x 33AH"); }, 2014},
        {"battery Valence 40", [] { return batteryModelCode("Valence 12RTL 40AH"); }, 2022},
        {"battery Inventus", [] { return batteryModelCode("Inventus 38AH"); }, 2051},
        {"battery other", [] { return batteryModelCode("lithium-ion"); }, 2000},
        {"module none", [] { return powerModuleTypeCode("none"); }, 1001},
        {"module VX300CV", [] { return powerModuleTypeCode("VX300CV"); }, 1004},
        {"module other", [] { return powerModuleTypeCode("QD32"); }, 1000},
        {"drawer QD33", [] { return drawerTypeCode("QD33"); }, 3003},
        {"drawer not connected", [] { return drawerTypeCode("Not Connected"); }, 3001},
        {"status disconnected", [] { return systemStatusCode(false, 0); }, 1102},
        {"status 0", [] { return systemStatusCode(true, 0); }, 1101},
        {"status 6", [] { return systemStatusCode(true, 6); }, 1181},
        {"status 9", [] { return systemStatusCode(true, 9); }, 1184},
        {"status 18", [] { return systemStatusCode(true, 18); }, 1124},
        {"status 10", [] { return systemStatusCode(true, 10); }, 1600},
        {"load TR 0", [] { return loadStatusCode(0); }, 1303},
        {"load TR -1", [] { return loadStatusCode(-1); }, 1302},
        {"load TR -2", [] { return loadStatusCode(-2); }, 1301},
        {"load TR -7", [] { return loadStatusCode(-7); }, 1300},
        {"source mains", [] { return powerSourceCode(false); }, 1201},
        {"source battery", [] { return powerSourceCode(true); }, 1202},
        {"condition 1", [] { return batteryConditionCode(1); }, 2102},
        {"condition 2", [] { return batteryConditionCode(2); }, 2103},
        {"condition 0", [] { return batteryConditionCode(0); }, 2101},
        {"event drawer 2", [] { return drawerEventTypeCode(2); }, 3003},
        {"event drawer 0", [] { return drawerEventTypeCode(0); }, 3000},
        {"event 1", [] { return eventCode(1); }, 3101},
        {"event 40", [] { return eventCode(40); }, 3108},
        {"event 41", [] { return eventCode(41); }, 3107},
        {"event 144", [] { return eventCode(144); }, 3110},
        {"event 2", [] { return eventCode(2); }, 3100},
        {"fault 0", [] { return faultCode(0); }, 3301},
        {"fault 8", [] { return faultCode(8); }, 3309},
        {"fault 9", [] { return faultCode(9); }, 3300},
        {"fault -1", [] { return faultCode(-1); }, 3300},
        {"auth 1", [] { return authStatusCode(1); }, 3201},
        {"auth 4", [] { return authStatusCode(4); }, 3204},
        {"auth 5", [] { return authStatusCode(5); }, 3200},
    };
    // EXPECT rather than ASSERT, so every wrong row is reported in one run.
    for (const auto& c : cases)
        EXPECT_EQ(c.code(), c.expected) << c.table;
}

TEST(CloudMessages, TimestampIsUtcWholeSeconds)
{
    // The input carries 750 ms past a whole second. The expected text ends at :09, not :10, so the
    // fraction is dropped rather than rounded.
    EXPECT_EQ(utcTimestamp(WallTime{std::chrono::milliseconds{1'493'902'929'750}}), "2017-05-04T13:02:09Z");
}

// A disconnected module yields status 1102 and load 1303, the same code loadStatusCode(0) gives,
// with no time remaining.
TEST(CloudMessages, PowerOfAnAbsentModule)
{
    StateProvider& power = powerProvider();
    // The provider is reached by reference, so values left by other tests would still be there.
    // Resetting first makes the result depend only on the not-connected state.
    ResetToNotConnected(power);
    // WallTime{} is a value-initialized time. Only the status fields and sender fields are checked
    // here, not the timestamp.
    const Cart::Power message = buildPower(power, sender(), WallTime{});
    EXPECT_EQ(message.system_status_code(), 1102u);
    EXPECT_EQ(message.load_status(), 1303u);
    EXPECT_EQ(message.time_remaining(), 0u);
    EXPECT_EQ(message.api_key(), "key-1");
    EXPECT_EQ(message.cartivo_client_id(), "S-1-5-21-1-2-3");
}

// Traced through the tables: TR -2 gives load 1301, PS false gives source 1201, and BR 2 gives
// condition 2103. CS true with SS 4 gives status 1180, a value that the table test does not cover.
TEST(CloudMessages, PowerFromReadings)
{
    StateProvider& power = powerProvider();
    power.parameter(PowerIndex::PowerModuleSerialNumber).setString("PM-77");
    power.parameter(PowerIndex::TR).setLong(-2);
    power.parameter(PowerIndex::PL).setLong(35);
    power.parameter(PowerIndex::CR).setLong(80);
    power.parameter(PowerIndex::CS).setBool(true);
    power.parameter(PowerIndex::SS).setUShort(4);
    power.parameter(PowerIndex::PS).setBool(false);
    power.parameter(PowerIndex::BV).setDouble(25.5);
    power.parameter(PowerIndex::BR).setLong(2);
    power.parameter(PowerIndex::Cyc).setUShort(140);
    const Cart::Power message = buildPower(power, sender(), WallTime{std::chrono::seconds{1'493'902'929}});
    EXPECT_EQ(message.power_module_serial_number(), "PM-77");
    EXPECT_EQ(message.timestamp(), "2017-05-04T13:02:09Z");
    EXPECT_EQ(message.load_status(), 1301u);
    // TR is -2 here, and the expected time remaining is 0.
    EXPECT_EQ(message.time_remaining(), 0u);
    EXPECT_EQ(message.percent_load(), 35u);
    EXPECT_EQ(message.charge_remaining(), 80u);
    EXPECT_EQ(message.system_status_code(), 1180u);
    EXPECT_EQ(message.power_source_code(), 1201u);
    EXPECT_DOUBLE_EQ(message.battery_voltage(), 25.5);
    EXPECT_EQ(message.battery_condition_code(), 2103u);
    EXPECT_EQ(message.battery_cycles(), 140u);
}

// The provider holds a cart type and an empty power module serial, yet neither may appear on the
// wire. The check is made on the raw bytes rather than on the parsed message.
TEST(CloudMessages, ConfigurationRequestWithoutDrawerControllerAndNoCartType)
{
    StateProvider& cart = cartConfigurationProvider();
    cart.parameter(CartConfigurationIndex::MachineName).setString("CART7");
    // "Not Connected" maps to 3001, as in the code table. The empty drawer strings must stay empty
    // in the message.
    cart.parameter(CartConfigurationIndex::DrawerType).setString("Not Connected");
    cart.parameter(CartConfigurationIndex::DrawerSerialNumber).setString("");
    cart.parameter(CartConfigurationIndex::DrawerFirmwareId).setString("");
    cart.parameter(CartConfigurationIndex::DrawerConfig).setString("");
    cart.parameter(CartConfigurationIndex::PowerModuleSerialNumber).setString("");
    cart.parameter(CartConfigurationIndex::BatteryModel).setString("Lithium-Ion");
    cart.parameter(CartConfigurationIndex::CartType).setString("Type 4");
    const Cart::ConfigurationRequest message = buildConfigurationRequest(cart, sender(), "1.0.0");
    EXPECT_EQ(message.drawer_type_code(), 3001u);
    EXPECT_TRUE(message.drawer_serial().empty() && message.drawer_firmware_version().empty()
                && message.drawer_configuration().empty());
    EXPECT_EQ(message.machine_name(), "CART7");
    EXPECT_EQ(message.cartivo_client_version(), "1.0.0");
    EXPECT_EQ(message.battery_model_code(), 2003u);

    std::string wire;
    ASSERT_TRUE(message.SerializeToString(&wire));
    google::protobuf::UnknownFieldSet fields;
    // Parsing into an UnknownFieldSet keeps each field by number without the schema, so the loop
    // sees exactly which field numbers were serialized.
    ASSERT_TRUE(fields.ParseFromString(wire));
    for (int i = 0; i < fields.field_count(); ++i) {
        EXPECT_NE(fields.field(i).number(), 6) << "cart_type_code is on the wire";
        EXPECT_NE(fields.field(i).number(), 3) << "an empty serial is on the wire";
    }
}

// Traced through the tables: drawer type 1 gives 3002, event 30 gives 3105, and auth 2 gives 3202.
// Fault 12 lies outside the mapped faults, so it falls to the 3300 default. Row and drawer numbers
// pass through unchanged, and the pin keeps its leading zeros as text.
TEST(CloudMessages, DrawerEventFromProvider)
{
    StateProvider& event = drawerEventProvider();
    event.parameter(DrawerEventIndex::DrawerType).setLong(1);
    event.parameter(DrawerEventIndex::EventCode).setLong(30);
    event.parameter(DrawerEventIndex::FaultCode).setLong(12);
    event.parameter(DrawerEventIndex::RowNumber).setLong(2);
    event.parameter(DrawerEventIndex::DrawerNum).setLong(4);
    event.parameter(DrawerEventIndex::AuthStatus).setLong(2);
    event.parameter(DrawerEventIndex::Pin).setString("0042");
    const Cart::DrawerEvent message =
        buildDrawerEvent(event, "PM-1", sender(), WallTime{std::chrono::seconds{1'493'902'929}});
    EXPECT_EQ(message.drawer_type(), 3002u);
    EXPECT_EQ(message.event_code(), 3105u);
    EXPECT_EQ(message.fault_code(), 3300u);
    EXPECT_EQ(message.row_number(), 2u);
    EXPECT_EQ(message.drawer_number(), 4u);
    EXPECT_EQ(message.auth_status(), 3202u);
    EXPECT_EQ(message.pin(), "0042");
    EXPECT_EQ(message.power_module_serial_number(), "PM-1");
    EXPECT_EQ(message.timestamp(), "2017-05-04T13:02:09Z");
}

// AllowedPinAttempts is set before applying and checked after. The response has no such field, so
// applying it must leave that parameter untouched.
TEST(CloudMessages, ConfigurationResponseFillsTheProvider)
{
    StateProvider& configuration = configurationProvider();
    configuration.parameter(ConfigurationIndex::AllowedPinAttempts).setLong(5);
    Cart::ConfigurationResponse response;
    // 510 ASCII bytes then a three-byte character: it cannot fit 511 bytes.
    response.set_cart_name(std::string(510, 'a') + "\xE2\x82\xAC" + "tail");
    response.set_organization_name("St. Mary");
    response.set_group_name("Ward 3");
    response.set_cartivo_client_latest_version("1.2.3");
    // The uint32 maximum is stored and read back through asInt32. The cast at the check recovers
    // 4294967295, so the bits must be kept as they are, not clamped.
    response.set_config_poll_interval(4'294'967'295u);
    response.set_power_message_interval(45);
    response.set_alarm_mute_setting(true);
    response.set_autolock_period_pharmacy(15);
    applyConfigurationResponse(response, configuration);
    // Only the 510 ASCII bytes remain. The three-byte character that would cross the limit is
    // dropped whole, never split, and the text after it is gone too.
    EXPECT_EQ(configuration.parameter(ConfigurationIndex::CartName).value().text(), std::string(510, 'a'));
    EXPECT_EQ(configuration.parameter(ConfigurationIndex::Organization).value().text(), "St. Mary");
    EXPECT_EQ(configuration.parameter(ConfigurationIndex::Group).value().text(), "Ward 3");
    EXPECT_EQ(configuration.parameter(ConfigurationIndex::LatestCartivoVersion).value().text(), "1.2.3");
    EXPECT_EQ(static_cast<std::uint32_t>(
                  configuration.parameter(ConfigurationIndex::ConfigRequestInterval).value().asInt32()),
              4'294'967'295u);
    EXPECT_EQ(configuration.parameter(ConfigurationIndex::PowerMessageInterval).value().asInt32(), 45);
    // A true boolean setting is stored as the integer 1.
    EXPECT_EQ(configuration.parameter(ConfigurationIndex::AlarmMute).value().asInt32(), 1);
    EXPECT_EQ(configuration.parameter(ConfigurationIndex::AutolockPeriodPharmacy).value().asInt32(), 15);
    EXPECT_EQ(configuration.parameter(ConfigurationIndex::AllowedPinAttempts).value().asInt32(), 5);
}

} // namespace
} // namespace Cartivo::Cloud
