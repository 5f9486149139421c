#pragma once
// The service's power module work: the poll under the power lock, connecting
// and disconnecting the module, and the body of the "USB Power Monitoring
// Thread". It plugs into the service host as its PowerModuleOperations and
// its usbPowerMonitoring worker body (service/components/ServiceComponents.h).
//
// The thread polls at once, then after every UsbPowerModulePollInterval, and
// at once when the power module arrives or is removed (the service's
// arrived and removed events cut its wait short). After each cycle it hands
// the Power provider to every adapter but the cloud's, and once more when
// the service stops. Between polls it sleeps in one wait on three event
// descriptors: an idle cart costs one wake-up per poll interval.

#include "service/cart/NorvPerformance.h"
#include "service/components/ServiceComponents.h"

namespace Cartivo::Service {

class UsbPowerMonitor final : public PowerModuleOperations {
public:
    // What the wait gives: the index of the event that ended it, or the
    // time-out value.
    static constexpr unsigned long StopSignalled = 0;
    static constexpr unsigned long ModuleArrived = 1;
    static constexpr unsigned long ModuleRemoved = 2;
    static constexpr unsigned long WaitTimeout = 258;

    // cart is borrowed and must outlive the monitor.
    explicit UsbPowerMonitor(NorvPerformance& cart) : m_cart(cart) {}

    // Refreshes the Power provider under the power lock. A communication
    // error is logged ("Power module communication error. Attempting to
    // disconnect and re-connect. Error: ..."), the module disconnected, the
    // CartConfiguration provider refreshed and the Power provider reset to
    // its not-connected values (dated with this poll's time): returns true (reconnect in the next cycle).
    // UsbHidDeviceNotConnectedException logs "Failed to read from power
    // module.  Device has been disconnected.". Otherwise false.
    bool PollPowerModule(ServiceContext& service) override;
    // Selects and connects the power driver; when it connected, signals the
    // arrived event and opens the history file (closing it again when that
    // fails).
    void ConnectPowerModule(ServiceContext& service) override;
    // Resets the power driver (when there is one) and forgets it, signals
    // the removed event and closes the history file.
    void DisconnectPowerModule(ServiceContext& service) override;

    // The USB Power Monitoring Thread's loop; returns when the stop event is
    // set, or after a fatal error (which signals the stop event).
    void Run(ServiceContext& service);
    // Run, as the service's worker body.
    WorkerBody body();

private:
    // The Power provider's not-connected values, dated now (under the power
    // lock).
    void ResetPowerToNotConnected(ServiceContext& service);
    void HandOverPower(ServiceContext& service);

    NorvPerformance& m_cart;
};

} // namespace Cartivo::Service
