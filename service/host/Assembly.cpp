/*
 * Puts together the ServiceComponents the host runs on. It picks the HID bus from the environment,
 * wires device notifications, the pipe and history adapter factories, the cart logic and power
 * monitor, the cloud service with its worker bodies, and a Wi-Fi scanner when one can be made.
 * Process-wide parts live in function-local statics created with new, so they are built once and a
 * later call reuses them. Failing to pick the HID bus or the scanner is logged and leaves that
 * part out instead of ending the assembly.
 */
#include "service/host/Assembly.h"

#include "common/log/Log.h"
#include "common/state/Providers.h"
#include "platform/clock/Clock.h"
#include "platform/hid/HidBus.h"
#include "service/cloud/CloudService.h"
#include "service/cart/NorvPerformance.h"
#include "service/history/ServiceHistoryAdapter.h"
#include "service/monitoring/UsbPowerMonitor.h"
#include "service/pipe/ServicePipeAdapter.h"
#include "sim/select/HidBusSelection.h"
#include "sim/select/WlanSelection.h"

namespace Cartivo::Service {

namespace {

// The PIN cycle's view of the cart logic's drawer controller.
class CartPinTarget final : public Cloud::DrawerPinTarget {
public:
    explicit CartPinTarget(NorvPerformance& cart) : m_cart(cart) {}
    bool AldConnected() override
    {
        // The current drawer driver may be null; that counts as not connected, so IsConnected is
        // only asked of a real driver, and any nonzero result means connected.
        DrawerDriverAbstract* ald = m_cart.CurrentAld();
        return ald != nullptr && ald->IsConnected() != 0;
    }
    void SetPins(const std::vector<std::string>& pins) override { m_cart.SetPins(pins); }

private:
    NorvPerformance& m_cart;
};

} // namespace

ServiceComponents assembleServiceComponents()
{
    try {
        // A failure here is only logged; assembly goes on with the remaining parts.
        LogInfo("HID bus: " + installHidBusFromEnvironment());
    } catch (const std::exception& e) {
        LogError(std::string("The HID bus cannot be used: ") + e.what());
    }

    ServiceComponents components;
    // The subscription is made only when the host calls this; a throw is logged and turned into a
    // null subscription instead of escaping to the host.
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
    // The cart logic and the power module work (process-wide, never destroyed).
    static UsbPowerMonitor* powerMonitor = new UsbPowerMonitor(NorvPerformance::GetInstance());
    components.cartLogic = &NorvPerformance::GetInstance();
    components.powerModule = powerMonitor;
    components.workers.usbPowerMonitoring = powerMonitor->body();
    // The cloud: TLS client, adapter, and the configuration and power-message
    // threads (process-wide, never destroyed).
    static Cloud::CloudService* cloud = new Cloud::CloudService(
        Cloud::CloudProviders{networkStatusProvider(), configurationProvider(), cartConfigurationProvider(),
                              powerProvider()},
        Platform::Clock::system());
    components.cloudClient = cloud;
    // makeAdapter hands back a raw pointer; wrapping it here gives the caller ownership of each
    // adapter it asks for.
    components.makeCloudAdapter = [] { return std::unique_ptr<StateAdapter>(cloud->makeAdapter()); };
    components.workers.configRequest = cloud->configRequestBody();
    components.workers.powerMessage = cloud->powerMessageBody();
    // Kept static because pinRequestBody gets a reference to it, which must outlive the worker.
    static CartPinTarget* pinTarget = new CartPinTarget(NorvPerformance::GetInstance());
    components.workers.pinRequest = cloud->pinRequestBody(*pinTarget);
    cloud->setCloudDrawerSettings([] { NorvPerformance::GetInstance().ApplyCloudDrawerSettings(); });
    // The Wi-Fi cycle's scanner, chosen beside the HID bus (process-wide,
    // never destroyed). Without one the Wi-Fi Scan Thread is not started.
    static Platform::WlanScanner* wlan = [] () -> Platform::WlanScanner* {
        // The lambda runs once. Selection warnings are logged, and the scanner is released from
        // its owner into the static pointer so it lives as long as the process.
        try {
            WlanSelection selection = makeWlanScannerFromEnvironment([](const std::string& text) { LogWarning(text); });
            LogInfo("Wi-Fi scanner: " + selection.description);
            return selection.scanner.release();
        } catch (const std::exception& e) {
            LogError(std::string("The Wi-Fi scanner cannot be used: ") + e.what());
            // A failure leaves the static null for good: later calls do not try again.
            return nullptr;
        }
    }();
    // Without a scanner, wifiScan stays empty.
    if (wlan)
        components.workers.wifiScan = cloud->wifiScanBody(*wlan);
    return components;
}

} // namespace Cartivo::Service
