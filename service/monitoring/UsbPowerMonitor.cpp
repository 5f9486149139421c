/*
 * Drives the power module from the monitoring thread. Run loops: it polls through PollPowerModule,
 * reconnects through ConnectPowerModule when the previous poll asked for it, and hands the Power
 * provider to the adapters after every cycle. Each step takes the service's power lock for itself
 * and releases it before calling another step that takes it. Run ends when the stop event wakes
 * it, or after an exception; in that case it signals the stop itself.
 */
#include "service/monitoring/UsbPowerMonitor.h"

#include "service/components/AdapterFactory.h"

#include "common/log/Log.h"
#include "common/state/Providers.h"
#include "platform/sync/Event.h"
#include "service/hid/USBHidDriver.h"

#include <array>
#include <span>

namespace Cartivo::Service {

namespace {

enum class PollOutcome { Polled, CommunicationError, NotConnected };

// Runs one recovery step of a failing thread; a second failure must not
// keep the thread from reporting the first.
template <typename Step>
void tryStep(Step&& step)
{
    // Swallows every exception, including those not derived from std::exception.
    try {
        step();
    } catch (...) {
    }
}

} // namespace

bool UsbPowerMonitor::PollPowerModule(ServiceContext& service)
{
    PollOutcome outcome = PollOutcome::Polled;
    std::string error;
    {
        // The lock's scope ends before the error handling because ResetPowerToNotConnected takes
        // the power lock again.
        std::lock_guard lock(service.powerLock());
        try {
            m_cart.UpdatePowerProvider(service.power());
        } catch (const UsbHidDeviceCommunicationException& e) {
            outcome = PollOutcome::CommunicationError;
            error = e.what();
        } catch (const UsbHidDeviceNotConnectedException&) {
            outcome = PollOutcome::NotConnected;
        }
    }
    switch (outcome) {
    case PollOutcome::CommunicationError:
        LogError("Power module communication error. Attempting to disconnect and re-connect. Error: "
                 + (error.empty() ? std::string("Unknown exception") : error));
        DisconnectPowerModule(service);
        m_cart.UpdateCartConfigProvider(service.cartConfiguration());
        ResetPowerToNotConnected(service);
        // true makes Run call ConnectPowerModule at the start of the next cycle.
        return true;
    case PollOutcome::NotConnected:
        LogError("Failed to read from power module.  Device has been disconnected.");
        return false;
    case PollOutcome::Polled:
        break;
    }
    return false;
}

void UsbPowerMonitor::ConnectPowerModule(ServiceContext& service)
{
    // When no driver can be selected or connected, nothing is signalled and the history file is
    // left as it is.
    if (!m_cart.SelectPowerDriver() || !m_cart.ConnectPowerDriver())
        return;
    service.powerModuleArrivedEvent().set();
    if (auto* history = service.adapters().findRole<HistoryAdapterControl>(StateAdapter::HistoryKind)) {
        if (!history->Open())
            history->Close();
    }
}

void UsbPowerMonitor::DisconnectPowerModule(ServiceContext& service)
{
    if (CartivoNorvDriver* driver = m_cart.Modules().GetPowerDriver()) {
        // The driver is reset before it is forgotten. The removed event and the history close
        // happen even when there was no driver.
        driver->Reset();
        m_cart.ClearPowerDriver();
    }
    service.powerModuleRemovedEvent().set();
    if (auto* history = service.adapters().findRole<HistoryAdapterControl>(StateAdapter::HistoryKind))
        history->Close();
}

void UsbPowerMonitor::ResetPowerToNotConnected(ServiceContext& service)
{
    std::lock_guard lock(service.powerLock());
    ResetToNotConnected(service.power());
    // The reset clears the time stamp too; a line dated 1970 would tell the
    // history's readers (and its trim) nothing true.
    m_cart.StampPowerProvider(service.power());
}

void UsbPowerMonitor::HandOverPower(ServiceContext& service)
{
    // The cloud adapter gets power data from the Power Message Thread only.
    AdapterFactory& adapters = service.adapters();
    for (std::size_t i = 0; i < adapters.count(); ++i) {
        StateAdapter& adapter = adapters.at(i);
        if (adapter.adapterKind() != StateAdapter::HTTPSKind)
            adapter.stateUpdated(service.power());
    }
}

void UsbPowerMonitor::Run(ServiceContext& service)
{
    // Starting from WaitTimeout makes the first cycle poll at once instead of treating the start
    // as a removal.
    unsigned long lastResult = WaitTimeout;
    bool reconnect = false;
    const std::array<Platform::Event*, 3> events{&service.stopEvent(), &service.powerModuleArrivedEvent(),
                                                 &service.powerModuleRemovedEvent()};
    try {
        for (;;) {
            LogInfo("HandleUsbPowerModuleTimer loop: wait return value is " + std::to_string(lastResult));
            // A removal resets the provider without polling, and the removed event is cleared only
            // after the reset.
            if (lastResult == ModuleRemoved) {
                ResetPowerToNotConnected(service);
                service.powerModuleRemovedEvent().reset();
            } else {
                if (reconnect)
                    ConnectPowerModule(service);
                reconnect = PollPowerModule(service);
                // The arrived event is cleared only after this cycle's reconnect and poll have
                // run.
                if (lastResult == ModuleArrived)
                    service.powerModuleArrivedEvent().reset();
            }
            HandOverPower(service);

            // The interval is loaded again before each wait, so a changed poll interval takes
            // effect from the next wait.
            const auto interval = std::chrono::milliseconds(service.intervals().usbPowerPollMs.load());
            const auto woken = Platform::Event::waitAny(std::span<Platform::Event* const>(events), interval);
            // An empty result from waitAny means the interval elapsed.
            lastResult = woken ? static_cast<unsigned long>(*woken) : WaitTimeout;
            if (lastResult == StopSignalled) {
                HandOverPower(service);
                return;
            }
        }
    } catch (unsigned long code) {
        // A thrown unsigned long is logged as an error code, with no recovery steps.
        LogErrorCode("Unexpected exception occured. Service terminated. Error: ", static_cast<long>(code));
    } catch (const std::exception& e) {
        const std::string text = e.what();
        // Each recovery step runs on its own, so a failing disconnect still lets the provider be
        // reset and the error be logged.
        tryStep([&] { DisconnectPowerModule(service); });
        tryStep([&] { m_cart.UpdateCartConfigProvider(service.cartConfiguration()); });
        tryStep([&] { ResetPowerToNotConnected(service); });
        LogError("Error occured during power module timer. Service terminated. Error: " + text);
    } catch (...) {
        LogError("Unexpected exception occured. Service terminated.");
    }
    // Reached only through one of the handlers. The loop itself returns on stop, so this stop
    // comes from a failure.
    service.SignalStop();
}

WorkerBody UsbPowerMonitor::body()
{
    return [this](ServiceContext& service) { Run(service); };
}

} // namespace Cartivo::Service
