/*
 * Turns state provider values into the cloud's protobuf request messages, and writes the
 * configuration answer back into a provider. Each builder stamps the Sender's key and client id
 * and, when present, the power module serial. It then fills fields from provider parameters,
 * passing texts and status numbers through fixed code tables that fall back to a default code when
 * nothing matches. Signed readings go through unsignedOf, so a negative value reaches the wire as
 * 0. The functions keep no state between calls, and the time comes in as an argument for
 * utcTimestamp to format.
 */
#include "service/cloud/CloudMessages.h"

#include "common/state/Providers.h"

#include <algorithm>
#include <array>
#include <ctime>
#include <utility>

namespace Cartivo::Cloud {
namespace {

// One row of a code table: a provider value and the wire code it maps to.
template <typename Key>
struct Code {
    Key key;
    std::uint32_t code;
};

// The one lookup every code table goes through.
template <typename Key, std::size_t N, typename Probe>
std::uint32_t lookup(const std::array<Code<Key>, N>& table, const Probe& key, std::uint32_t otherwise)
{
    // A linear scan in table order: the first row whose key compares equal to the probe gives the
    // code, and a probe found in no row gets otherwise. The probe type may differ from Key, for
    // example an int against int32_t keys.
    const auto found = std::find_if(table.begin(), table.end(), [&](const Code<Key>& row) { return row.key == key; });
    return found == table.end() ? otherwise : found->code;
}

using TextCode = Code<std::string_view>;
using NumberCode = Code<std::int32_t>;

// Two texts share code 2000, which is also the fallback, so batteryModelCode("Unknown") and
// batteryModelCode("anything else") both give 2000, while "Lithium-Ion" gives 2003. The comparison
// is exact, including case and spaces.
constexpr std::array<TextCode, 12> batteryModels{{
    {"Not Implemented", 2000},
    {"Unknown", 2000},
    {"Lithium-Ion", 2003},
    {"Lead-Acid 1x 33AH", 2011},
    {"Lead-Acid 1x 55AH", 2012},
    {"Lead-Acid 2x 28AH", 2013},
    {"Lead-Acid 2x 33AH", 2014},
    {"Valence 12RTL 24AH", 2021},
    {"Valence 12RTL 40AH", 2022},
    {"Micropower 38AH", 2031},
    {"AppliedPower 38AH", 2041},
    {"Inventus 38AH", 2051},
}};

constexpr std::array<TextCode, 4> powerModuleTypes{{
    {"none", 1001},
    {"VX500", 1002},
    {"VX300LX", 1003},
    {"VX300CV", 1004},
}};

constexpr std::array<TextCode, 2> drawerTypes{{{"QD31", 3002}, {"QD33", 3003}}};

// Keys 10 to 13 have no row, so with the cart connected a status of 11 falls to the fallback 1600
// in systemStatusCode.
constexpr std::array<NumberCode, 15> systemStatuses{{
    {0, 1101}, {1, 1110}, {2, 1111}, {3, 1112}, {4, 1180}, {5, 1182}, {6, 1181}, {7, 1183},
    {8, 1185}, {9, 1184}, {14, 1120}, {15, 1121}, {16, 1122}, {17, 1123}, {18, 1124},
}};

constexpr std::array<NumberCode, 2> loadStatuses{{{-2, 1301}, {-1, 1302}}};

constexpr std::array<NumberCode, 2> batteryConditions{{{1, 2102}, {2, 2103}}};

constexpr std::array<NumberCode, 2> drawerEventTypes{{{1, 3002}, {2, 3003}}};

constexpr std::array<NumberCode, 10> eventCodes{{
    {1, 3101}, {10, 3102}, {20, 3103}, {21, 3104}, {30, 3105},
    {31, 3106}, {40, 3108}, {41, 3107}, {42, 3109}, {144, 3110},
}};

// An empty text is how the builders recognise an unset field, and they copy the view into a
// std::string wherever a setter needs one.
std::string_view text(const StateProvider& provider, int index)
{
    return provider.parameter(index).value().text();
}

// Reads the parameter as a signed 32-bit number, the form that the code tables and unsignedOf
// take.
std::int32_t number(const StateProvider& provider, int index)
{
    return provider.parameter(index).value().asInt32();
}

// A negative reading has no unsigned meaning; the wire gets 0 for it.
std::uint32_t unsignedOf(std::int32_t value)
{
    return value < 0 ? 0u : static_cast<std::uint32_t>(value);
}

// Works on any message type that has set_api_key and set_cartivo_client_id. An empty key or id
// leaves that field unset rather than setting it to an empty string.
template <typename Message>
void setSender(Message& message, const Sender& sender)
{
    if (!sender.apiKey.empty())
        message.set_api_key(sender.apiKey);
    if (!sender.clientId.empty())
        message.set_cartivo_client_id(sender.clientId);
}

// The serial follows the same rule: when it is empty, the field stays unset.
template <typename Message>
void setPowerSerial(Message& message, std::string_view serial)
{
    if (!serial.empty())
        message.set_power_module_serial_number(std::string(serial));
}

} // namespace

// The fallbacks differ per table: an unknown power module type gives 1000 and an unknown drawer
// type gives 3001. An unknown battery model shares 2000 with the listed "Unknown" rows.
std::uint32_t batteryModelCode(std::string_view batteryModel) { return lookup(batteryModels, batteryModel, 2000); }
std::uint32_t powerModuleTypeCode(std::string_view type) { return lookup(powerModuleTypes, type, 1000); }
std::uint32_t drawerTypeCode(std::string_view drawerType) { return lookup(drawerTypes, drawerType, 3001); }

// The connected flag decides first: when it is false, the status is ignored and 1102 is returned.
// When it is true, status 4 gives 1180 and a status with no row, such as 20, gives 1600.
std::uint32_t systemStatusCode(bool connected, int systemStatus)
{
    return connected ? lookup(systemStatuses, systemStatus, 1600) : 1102;
}

// Any non-negative time remaining gives 1303. Only negative values are looked up, so -2 gives
// 1301, -1 gives 1302 and -7 gives 1300.
std::uint32_t loadStatusCode(std::int32_t timeRemaining)
{
    return timeRemaining >= 0 ? 1303 : lookup(loadStatuses, timeRemaining, 1300);
}

std::uint32_t powerSourceCode(bool powerSource) { return powerSource ? 1202 : 1201; }
std::uint32_t batteryConditionCode(std::int32_t grade) { return lookup(batteryConditions, grade, 2101); }
// Numbers 1 and 2 give the same codes 3002 and 3003 that drawerTypeCode gives for "QD31" and
// "QD33"; any other number gives 3000.
std::uint32_t drawerEventTypeCode(std::int32_t drawerType) { return lookup(drawerEventTypes, drawerType, 3000); }
std::uint32_t eventCode(std::int32_t code) { return lookup(eventCodes, code, 3100); }

// Computed rather than looked up: fault 0 gives 3301 and fault 8 gives 3309, while negative values
// and anything above 8 give 3300.
std::uint32_t faultCode(std::int32_t code)
{
    return code >= 0 && code <= 8 ? 3301 + static_cast<std::uint32_t>(code) : 3300;
}

// Status 1 to 4 gives 3201 to 3204; every other value, status 0 included, gives 3200.
std::uint32_t authStatusCode(std::int32_t status)
{
    return status >= 1 && status <= 4 ? 3200 + static_cast<std::uint32_t>(status) : 3200;
}

std::string utcTimestamp(WallTime time)
{
    // to_time_t drops the sub-second part, so 13:02:09.900 is written as 13:02:09.
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm utc{};
    // gmtime_r is the POSIX reentrant form, so builders on different threads do not share a static
    // tm.
    gmtime_r(&seconds, &utc);
    char buffer[32];
    // The pattern yields 20 characters, well inside the 32-byte buffer, and strftime returns the
    // count written, so the string holds exactly those characters.
    const std::size_t length = std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return std::string(buffer, length);
}

Cart::ConfigurationRequest buildConfigurationRequest(const StateProvider& cart, const Sender& sender,
                                                     std::string_view version)
{
    namespace I = CartConfigurationIndex;
    Cart::ConfigurationRequest message;
    setSender(message, sender);
    if (!version.empty())
        message.set_cartivo_client_version(std::string(version));
    setPowerSerial(message, text(cart, I::PowerModuleSerialNumber));
    // Copies a text parameter into the message through a member-function pointer, and only when
    // the text is non-empty, so an unset provider text leaves the field absent.
    const auto setText = [&](void (Cart::ConfigurationRequest::*setter)(const std::string&), int index) {
        const std::string_view value = text(cart, index);
        if (!value.empty())
            (message.*setter)(std::string(value));
    };
    setText(&Cart::ConfigurationRequest::set_machine_name, I::MachineName);
    // The three type codes are always set, even from an empty text, because each table then
    // returns its fallback code.
    message.set_battery_model_code(batteryModelCode(text(cart, I::BatteryModel)));
    message.set_power_module_type_code(powerModuleTypeCode(text(cart, I::PowerModuleType)));
    message.set_drawer_type_code(drawerTypeCode(text(cart, I::DrawerType)));
    setText(&Cart::ConfigurationRequest::set_drawer_serial, I::DrawerSerialNumber);
    setText(&Cart::ConfigurationRequest::set_drawer_firmware_version, I::DrawerFirmwareId);
    setText(&Cart::ConfigurationRequest::set_drawer_configuration, I::DrawerConfig);
    return message;
}

Cart::Power buildPower(const StateProvider& power, const Sender& sender, WallTime now)
{
    namespace I = PowerIndex;
    // Used for the values that need a conversion other than asInt32, such as asDouble and
    // asUShort.
    const auto value = [&](int index) -> const ParameterValue& { return power.parameter(index).value(); };
    Cart::Power message;
    setSender(message, sender);
    setPowerSerial(message, text(power, I::PowerModuleSerialNumber));
    message.set_timestamp(utcTimestamp(now));
    // Read once and used twice: a negative time remaining picks the load status and is also sent
    // as a time remaining of 0. For example, -1 gives load status 1302 and time remaining 0.
    const std::int32_t timeRemaining = number(power, I::TR);
    message.set_load_status(loadStatusCode(timeRemaining));
    message.set_time_remaining(unsignedOf(timeRemaining));
    message.set_percent_load(unsignedOf(number(power, I::PL)));
    message.set_charge_remaining(unsignedOf(number(power, I::CR)));
    // CS counts as connected when it is non-zero. SS is read as an unsigned short before the
    // lookup.
    message.set_system_status_code(systemStatusCode(number(power, I::CS) != 0, value(I::SS).asUShort()));
    message.set_power_source_code(powerSourceCode(number(power, I::PS) != 0));
    message.set_system_temperature(unsignedOf(number(power, I::ST)));
    message.set_input_voltage(value(I::IV).asDouble());
    message.set_input_voltage_min(value(I::VinMin).asDouble());
    message.set_input_voltage_max(value(I::VinMax).asDouble());
    message.set_battery_temp(unsignedOf(number(power, I::BT)));
    message.set_battery_voltage(value(I::BV).asDouble());
    message.set_battery_current(value(I::BC).asDouble());
    message.set_charge_current(value(I::CC).asDouble());
    message.set_battery_cycles(value(I::Cyc).asUShort());
    message.set_battery_condition_code(batteryConditionCode(number(power, I::BR)));
    return message;
}

// The serial comes from the caller, because this builder reads nothing from the drawer event
// provider for it.
Cart::DrawerEvent buildDrawerEvent(const StateProvider& event, std::string_view powerSerial, const Sender& sender,
                                   WallTime now)
{
    namespace I = DrawerEventIndex;
    Cart::DrawerEvent message;
    setSender(message, sender);
    setPowerSerial(message, powerSerial);
    message.set_timestamp(utcTimestamp(now));
    // Each event field goes through its own code rule. Row and drawer numbers pass through
    // unsignedOf, so -1 is sent as 0.
    message.set_drawer_type(drawerEventTypeCode(number(event, I::DrawerType)));
    message.set_event_code(eventCode(number(event, I::EventCode)));
    message.set_fault_code(faultCode(number(event, I::FaultCode)));
    message.set_row_number(unsignedOf(number(event, I::RowNumber)));
    message.set_drawer_number(unsignedOf(number(event, I::DrawerNum)));
    message.set_auth_status(authStatusCode(number(event, I::AuthStatus)));
    const std::string_view pin = text(event, I::Pin);
    if (!pin.empty())
        message.set_pin(std::string(pin));
    return message;
}

Cart::BatteryHealth buildBatteryHealth(std::string_view powerSerial, const Sender& sender, std::uint32_t health)
{
    Cart::BatteryHealth message;
    setSender(message, sender);
    setPowerSerial(message, powerSerial);
    // The health arrives already as the wire number, and no table is applied.
    message.set_battery_health(health);
    return message;
}

Cart::PinRequest buildPinRequest(std::string_view powerSerial, const Sender& sender)
{
    Cart::PinRequest message;
    setSender(message, sender);
    setPowerSerial(message, powerSerial);
    return message;
}

Cart::WifiSamples buildWifiSamples(std::string_view powerSerial, const Sender& sender, std::string_view connectedMac,
                                   const std::map<std::string, std::uint32_t>& samples)
{
    Cart::WifiSamples message;
    setSender(message, sender);
    setPowerSerial(message, powerSerial);
    if (!connectedMac.empty())
        message.set_connected_mac_addr(std::string(connectedMac));
    // samples is a std::map, so entries are copied in key order, one message map entry per MAC. An
    // empty map leaves the samples field empty.
    for (const auto& [mac, quality] : samples)
        (*message.mutable_samples())[mac] = quality;
    return message;
}

// Every listed field is written unconditionally, so a field the answer leaves at its protobuf
// default (empty text, 0, false) replaces the stored value with that default.
void applyConfigurationResponse(const Cart::ConfigurationResponse& response, StateProvider& configuration)
{
    namespace I = ConfigurationIndex;
    const auto setText = [&](int index, const std::string& value) { configuration.parameter(index).setString(value); };
    // The Long cells keep the unsigned seconds bit for bit; the interval
    // reader takes them back as unsigned.
    const auto setSeconds = [&](int index, std::uint32_t value) {
        // For example, an interval of 4294967295 seconds is stored as -1 and read back as
        // 4294967295.
        configuration.parameter(index).setLong(static_cast<std::int32_t>(value));
    };
    setText(I::CartName, response.cart_name());
    setText(I::Organization, response.organization_name());
    setText(I::Group, response.group_name());
    setText(I::LatestCartivoVersion, response.cartivo_client_latest_version());
    setSeconds(I::ConfigRequestInterval, response.config_poll_interval());
    setSeconds(I::UsbPowerModulePollInterval, response.power_usb_poll_interval());
    setSeconds(I::PowerMessageInterval, response.power_message_interval());
    setSeconds(I::PinRequestInterval, response.pin_poll_interval());
    setSeconds(I::WifiScanInterval, response.wifi_scan_interval());
    setSeconds(I::DrawerOpenAlarmTimeout, response.drawer_open_alarm_timeout());
    // The two flags go straight into Bool cells and need no sign handling.
    configuration.parameter(I::AlarmMute).setBool(response.alarm_mute_setting());
    configuration.parameter(I::UnlockAllDrawers).setBool(response.unlock_all_drawers_setting());
    setSeconds(I::AutolockPeriodSingle, response.autolock_period_single());
    setSeconds(I::AutolockPeriodAll, response.autolock_period_all());
    setSeconds(I::AutolockPeriodPharmacy, response.autolock_period_pharmacy());
}

std::vector<std::string> pinTexts(const Cart::PinResponse& response)
{
    std::vector<std::string> texts;
    texts.reserve(static_cast<std::size_t>(response.pins_size()));
    // std::to_string gives the plain decimal form; for example, PIN 42 becomes "42".
    for (const std::uint32_t pin : response.pins())
        texts.push_back(std::to_string(pin));
    return texts;
}

} // namespace Cartivo::Cloud
