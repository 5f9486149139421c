#pragma once
// The one place where a process chooses its HID bus. Every executable that
// talks to HID devices calls installHidBusFromEnvironment() in main before
// anything uses Cartivo::Platform::hidBus().
//
// It lives in sim/ because it must see both buses: the hidraw bus of
// platform/hid/ and the simulated bus of sim/bus/ (platform/ does not
// depend on sim/).

#include "platform/hid/HidBus.h"

#include <memory>
#include <string>
#include <string_view>

namespace Cartivo {

// The environment variable that selects the bus.
inline constexpr const char* HidSelectionVariable = "CARTIVO_HID";

// Builds the bus a selection names: "sim:<socket path>" gives the simulated
// bus talking to the simulator at that path; anything else (empty,
// "hidraw") gives the hidraw bus. Throws Platform::HidBusError for
// "sim:" without a path, or when hidraw cannot be used.
std::unique_ptr<Platform::HidBus> makeHidBus(std::string_view selection);

// Installs the bus named by CARTIVO_HID, or, when the variable is unset or
// empty, by setting (for example a service setting; empty: none), else
// hidraw. Returns what was installed, "sim:<path>" or "hidraw", for the log.
std::string installHidBusFromEnvironment(std::string_view setting = {});

} // namespace Cartivo
