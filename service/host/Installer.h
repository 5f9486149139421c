#pragma once
// `CartivoService install` and `uninstall`: the service record of a Windows
// service becomes a systemd unit, the udev rule for the cart's devices and
// the sysusers.d entry of the service account, all under the current root
// (Paths.h); the description goes into the registry layer under
// HKLM\System\CurrentControlSet\Services\<service name>. When the setting
// HistoryFilePath has no value (own or policy), install gives it the approved
// history folder's history.csv, so history is kept from the first poll; a
// value already there is never replaced. On a running system
// (root "/", systemd up) the account is created with systemd-sysusers and
// systemd and udev reload their configuration. The unit is installed for
// demand start, not enabled.

#include "platform/servicehost/SystemdInstall.h"

#include <array>
#include <string_view>

namespace Cartivo::Service {

inline constexpr std::string_view ServiceName = "Norvane Cartivo Service";
inline constexpr std::string_view ServiceDescription =
    "Monitors Cartivo unit and records polled parameters to history data store.";
inline constexpr std::string_view ServiceUnitName = "cartivo.service";
inline constexpr std::string_view ServiceAccount = "cartivo";
// "System\CurrentControlSet\Services\" followed by the service name.
inline constexpr std::string_view ServiceRegistryKey = "System\\CurrentControlSet\\Services\\Norvane Cartivo Service";

// The cart's USB devices: five power-module families and two drawer
// controllers.
inline constexpr std::array<Platform::UsbDeviceId, 7> CartDevices{{
    {0x09ae, 0x0001, "VT power module"},
    {0x1b14, 0x07d7, "CV power module"},
    {0x09ae, 0x3105, "QD32 power module"},
    {0x09ae, 0x3107, "VX300CV power module"},
    {0x09ae, 0x3106, "VX300LX power module"},
    {0x2047, 0x0971, "QD33 drawer controller"},
    {0x1b14, 0x0666, "QD31 drawer controller"},
}};

// Both log what they do and what fails; both return the exit code (0).
int installService();
int uninstallService();

} // namespace Cartivo::Service
