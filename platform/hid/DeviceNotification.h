#pragma once
// Device arrival and removal as the USB drivers classify them: the event
// types and the device-interface broadcast of a device-change notification.
// The hidraw bus builds these from udev events, the simulated bus from the
// simulator's hot-plug frames, so the classification code is the same for
// both.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace Cartivo::Platform {

namespace DeviceEvent {
inline constexpr std::uint32_t NodesChanged = 0x0007;
inline constexpr std::uint32_t Arrival = 0x8000;
inline constexpr std::uint32_t QueryRemove = 0x8001;
inline constexpr std::uint32_t QueryRemoveFailed = 0x8002;
inline constexpr std::uint32_t RemovePending = 0x8003;
inline constexpr std::uint32_t RemoveComplete = 0x8004;
} // namespace DeviceEvent

// Device type of a device-interface broadcast.
inline constexpr std::uint32_t DeviceTypeInterface = 5;

struct Guid {
    std::uint32_t data1 = 0;
    std::uint16_t data2 = 0;
    std::uint16_t data3 = 0;
    std::array<std::uint8_t, 8> data4{};
    bool operator==(const Guid&) const = default;
};

// {A5DCBF10-6530-11D2-901F-00C04FB951ED}: the USB device interface class.
inline constexpr Guid UsbDeviceInterfaceClass{
    0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};

// The device-interface structure of a notification.
struct DeviceBroadcast {
    std::uint32_t deviceType = DeviceTypeInterface;
    Guid classGuid = UsbDeviceInterfaceClass;
    // Carries "vid_XXXX&pid_XXXX" (hexadecimal), for example
    // "\\?\usb#vid_09ae&pid_3105#1-4#{a5dcbf10-6530-11d2-901f-00c04fb951ed}".
    std::string name;
    bool operator==(const DeviceBroadcast&) const = default;
};

struct DeviceNotification {
    std::uint32_t eventType = 0;
    std::optional<DeviceBroadcast> broadcast; // absent as with nodes-changed
    bool operator==(const DeviceNotification&) const = default;
};

// The broadcast name for a USB device: "\\?\usb#vid_%04x&pid_%04x#<instance>#{guid}".
std::string usbInterfaceName(std::uint16_t vendorId, std::uint16_t productId, const std::string& instance);

} // namespace Cartivo::Platform
