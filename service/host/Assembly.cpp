#include "service/host/Assembly.h"

#include "common/log/Log.h"
#include "platform/hid/HidBus.h"
#include "service/history/ServiceHistoryAdapter.h"
#include "service/pipe/ServicePipeAdapter.h"
#include "sim/select/HidBusSelection.h"

namespace Cartivo::Service {

ServiceComponents assembleServiceComponents()
{
    try {
        LogInfo("HID bus: " + installHidBusFromEnvironment());
    } catch (const std::exception& e) {
        LogError(std::string("The HID bus cannot be used: ") + e.what());
    }

    ServiceComponents components;
    components.registerDeviceNotifications =
        [](DeviceNotificationSink sink) -> std::unique_ptr<Platform::HidSubscription> {
        try {
            return Platform::hidBus().subscribe(std::move(sink));
        } catch (const std::exception& e) {
            LogError(std::string("Failed to subscribe to the device notifications. Error: ") + e.what());
            return nullptr;
        }
    };
    components.makePipeAdapter = makeServicePipeAdapter;
    components.makeHistoryAdapter = makeServiceHistoryAdapter;
    // Not built yet, each left empty:
    // the cloud adapter and client, the cart logic, the power-module
    // operations and the worker threads' bodies.
    return components;
}

} // namespace Cartivo::Service
