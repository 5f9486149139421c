#pragma once
// The cloud messages as the service fills and reads them: the code tables
// for the numeric fields, one builder per request message, and the reader
// of the configuration and PIN answers. Pure functions of the providers,
// the settings' texts and the time they are given, so they test without a
// network or a clock.

#include "service/cloud/cart.pb.h"

#include "common/state/StateProvider.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace Cartivo::Cloud {

using WallTime = std::chrono::system_clock::time_point;

// Codes of the texts of the CartConfiguration provider.
std::uint32_t batteryModelCode(std::string_view batteryModel);
std::uint32_t powerModuleTypeCode(std::string_view powerModuleType);
std::uint32_t drawerTypeCode(std::string_view drawerType);
// Codes of the Power provider's values.
std::uint32_t systemStatusCode(bool connected, int systemStatus);
std::uint32_t loadStatusCode(std::int32_t timeRemaining);
std::uint32_t powerSourceCode(bool powerSource);
std::uint32_t batteryConditionCode(std::int32_t replacementGrade);
// Codes of the DrawerEvent provider's values.
std::uint32_t drawerEventTypeCode(std::int32_t drawerType);
std::uint32_t eventCode(std::int32_t eventCode);
std::uint32_t faultCode(std::int32_t faultCode);
std::uint32_t authStatusCode(std::int32_t authStatus);

// "2017-05-04T13:02:09Z": the time in UTC, whole seconds.
std::string utcTimestamp(WallTime time);

// What every request carries: the ApiKey setting and the ComputerSid of the
// CartConfiguration provider. Empty texts stay off the wire.
struct Sender {
    std::string apiKey;
    std::string clientId;
};

// version: "major.minor.build" of this program.
Cart::ConfigurationRequest buildConfigurationRequest(const StateProvider& cartConfiguration, const Sender& sender,
                                                     std::string_view version);
Cart::Power buildPower(const StateProvider& power, const Sender& sender, WallTime now);
// powerSerial: the Power provider's PowerModuleSerialNumber.
Cart::DrawerEvent buildDrawerEvent(const StateProvider& drawerEvent, std::string_view powerSerial,
                                   const Sender& sender, WallTime now);
Cart::BatteryHealth buildBatteryHealth(std::string_view powerSerial, const Sender& sender, std::uint32_t health);
Cart::PinRequest buildPinRequest(std::string_view powerSerial, const Sender& sender);
Cart::WifiSamples buildWifiSamples(std::string_view powerSerial, const Sender& sender, std::string_view connectedMac,
                                   const std::map<std::string, std::uint32_t>& samples);

// Writes the answer into the Configuration provider field by field (texts
// cut at 511 bytes on a UTF-8 character boundary; the unsigned intervals kept
// bit for bit in the Long cells). AllowedPinAttempts and PinAttemptPeriod
// are not touched.
void applyConfigurationResponse(const Cart::ConfigurationResponse& response, StateProvider& configuration);

// Each PIN as its decimal text, no padding, in answer order.
std::vector<std::string> pinTexts(const Cart::PinResponse& response);

} // namespace Cartivo::Cloud
