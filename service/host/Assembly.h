#pragma once
// The one place where the service's parts are put together: the HID bus
// (hidraw or the simulator, from CARTIVO_HID), device notifications, and the
// components of ServiceComponents.h. A part that is built later is plugged in
// here and nowhere else.

#include "service/components/ServiceComponents.h"

namespace Cartivo::Service {

ServiceComponents assembleServiceComponents();

} // namespace Cartivo::Service
