#pragma once
// The seams through which the service host meets the parts of the service
// that are built on their own: the pipe, history and cloud adapters, the cart
// logic (power driver and drawer controller behind it), the TLS client and the
// worker threads' work. assembleServiceComponents() (Assembly.cpp) fills one
// ServiceComponents and the host hands it to the service before it starts;
// every member may be empty, and a start or control step whose component is
// missing does nothing and says so in an information line ("<step>: not built
// into this service yet, skipped."). Nothing here fakes a result.
//
// How each part plugs in:
//
//   Pipe adapter (kind 0, Cartivo::StateServiceAdapter): derives from
//   Cartivo::StateAdapter and PipeAdapterControl. ServiceComponents::
//   makePipeAdapter creates it (start step 6); StartPipeServer runs at step 14
//   (false or an exception: "Failed to create the pipe", the start goes on);
//   StopPipeServer runs when the factory stops all adapters (step 26).
//
//   History adapter (kind 1, Cartivo::HistoryAdapter): StateAdapter plus
//   HistoryAdapterControl; made only when LogToLocal is true. Open at step 15
//   (Close when Open fails), Relocate on control code 130, Close when the
//   factory stops all adapters. The power-module connect and disconnect
//   operations (PowerModuleOperations) open and close it as well.
//
//   Cloud adapter (kind 2, Cartivo::StateHTTPSAdapter): StateAdapter plus
//   CloudAdapterControl (SendNow, control code 132) and BatteryHealthSender
//   (SendBatteryHealth, called by the battery grading). The TLS client and the
//   message-frequency settings are CloudClient (steps 11, 13, 18, 23, 26).
//
//   Cart logic (Cartivo::NorvPerformance): implements CartLogic, or a thin
//   object forwarding to it; process-wide, not owned by the service. Its
//   drawer-event listener type Cartivo::NorvPerformance::AldEventListener is
//   Cartivo::AldEventListener below (an alias inside NorvPerformance keeps the
//   name): the service registers itself at step 16, and the cart logic calls
//   onAldEvent three times per drawer event (DrawerEvent, the drawer-status
//   provider, NetworkStatus) on its reader thread.
//
//   Worker threads: WorkerBodies holds the body of each named thread. The
//   service starts the thread (step 21, 22), logs "Started thread '<cat>'
//   (<name>)" and "Stopped ..." around the body, gives it an alternate signal
//   stack, and waits for it after the stop event (step 25). A body receives
//   the service as a ServiceContext (ServiceContext.h) and uses its
//   accessors: stopEvent(), powerModuleArrivedEvent(),
//   powerModuleRemovedEvent(), powerLock(), adapters(), the provider
//   accessors, cartLogic(), intervals() (current values, replaced by the
//   cloud after each configuration exchange) and SignalStop() for a fatal
//   error. It must end when the stop event is set.
//
//   PowerModuleOperations: the power-monitoring work's operations (poll under the
//   power lock with its exception handling, connect and disconnect the
//   module). The start sequence polls once (step 20) and device changes
//   connect or disconnect through it.

#include "common/state/StateAdapter.h"
#include "service/components/ServiceContext.h"
#include "common/state/StateProvider.h"
#include "platform/hid/DeviceNotification.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

namespace Cartivo::Platform {
class HidSubscription;
}

namespace Cartivo {

// Told of every provider a drawer event changed; runs on the caller's thread.
class AldEventListener {
public:
    virtual ~AldEventListener() = default;
    virtual void onAldEvent(StateProvider& provider) = 0;
};

namespace Service {

// The pipe adapter's server thread.
class PipeAdapterControl {
public:
    virtual ~PipeAdapterControl() = default;
    // Starts the pipe server thread; false (or Win32::WindowsError) when the
    // thread cannot be created.
    virtual bool StartPipeServer() = 0;
    // Stops the server thread and its client threads; returns when they ended.
    virtual void StopPipeServer() = 0;
};

// The history adapter's file.
class HistoryAdapterControl {
public:
    virtual ~HistoryAdapterControl() = default;
    // Opens the history file named by the settings; false when it cannot.
    virtual bool Open() = 0;
    virtual void Close() = 0;
    // Follows a changed HistoryFilePath setting (control code 130).
    virtual void Relocate() = 0;
};

// The cloud adapter's immediate power message (control code 132).
class CloudAdapterControl {
public:
    virtual ~CloudAdapterControl() = default;
    virtual void SendNow(StateProvider& power) = 0;
};

// The cloud's battery health exchange: a state of health (percent) the
// battery grading has just computed, sent once. The cloud adapter (kind 2)
// offers it; the service hands the cart logic a sender that forwards to the
// first adapter of kind 2 offering it, and sends nothing when there is none.
class BatteryHealthSender {
public:
    virtual ~BatteryHealthSender() = default;
    virtual void SendBatteryHealth(int percent) = 0;
};

// The five intervals in milliseconds. Worker threads read the current value
// before every wait; the cloud code replaces them after each configuration
// exchange. Kept in 64 bits: seconds from a setting or the cloud times 1000
// overflow 32 bits above 4,294,967 s.
struct ServiceIntervals {
    std::atomic<std::uint64_t> configRequestMs{1800u * 1000u};
    std::atomic<std::uint64_t> usbPowerPollMs{30u * 1000u};
    std::atomic<std::uint64_t> powerMessageMs{120u * 1000u};
    std::atomic<std::uint64_t> pinRequestMs{120u * 1000u};
    std::atomic<std::uint64_t> wifiScanMs{600u * 1000u};
};

// Every interval the service waits for lies between one second and one day.
inline constexpr std::int64_t MinIntervalSeconds = 1;
inline constexpr std::int64_t MaxIntervalSeconds = 24 * 60 * 60;

// The interval in milliseconds for a value in seconds, held inside
// [MinIntervalSeconds, MaxIntervalSeconds]; a value outside is logged once
// with its name ("<name> of <n> s is out of range; <m> s is used instead.").
std::uint64_t clampedIntervalMs(std::int64_t seconds, std::string_view name);

// The TLS client and the cloud's message-frequency settings.
class CloudClient {
public:
    virtual ~CloudClient() = default;
    // Step 13: starts preparing the client TLS context (revocation checking
    // unless BypassSSLRevocationCheck is true); it may be finished on a
    // thread of its own, and every exchange waits for it. Throws when it
    // cannot even be started.
    virtual void InitializeTls(bool checkRevocation) = 0;
    // Before RUNNING: waits until the context of InitializeTls is made;
    // throws what making it threw.
    virtual void WaitForTls() = 0;
    // Step 18 and after every configuration exchange: the cloud's intervals,
    // clamped, replace the service's.
    virtual void ApplyMessageFrequencySettings(ServiceIntervals& intervals) = 0;
    // A stop: every exchange under way ends at once (its socket is shut
    // down) and every later one fails at once.
    virtual void CancelExchanges() = 0;
    // Step 26: shut the client down, then release the context.
    virtual void ShutdownTls() = 0;
    virtual void ReleaseTlsContext() = 0;
};

// How the cart logic classifies a device change.
struct DeviceRoute {
    int deviceClass = 0; // 1 power module; 2 or 3 drawer controller; else none
    int deviceState = 0; // 1 arrived; 4 removed; else nothing to do
};

// The cart logic as the service host uses it.
class CartLogic {
public:
    virtual ~CartLogic() = default;
    // Step 8: select the power driver of the present module and hand it to
    // the cart logic; whether one was found.
    virtual bool SelectPowerDriver() = 0;
    // Connects the cart logic's power driver; whether it connected.
    virtual bool ConnectPowerDriver() = 0;
    // The USB poll interval, also handed to the power driver (step 10).
    virtual void SetPowerPollInterval(std::chrono::milliseconds interval) = 0;
    // Refreshes the CartConfiguration provider.
    virtual void UpdateCartConfigProvider() = 0;
    // Step 9 and device arrival: connects the drawer controller; whether it did.
    virtual bool ConnectAld() = 0;
    virtual void ApplyDrawerSettings() = 0;
    // Device removal: releases the current drawer controller and clears it.
    virtual void ReleaseAld() = 0;
    // Control code 131; 1 on success.
    virtual int BatteryReplaced() = 0;
    // Step 16: where a computed battery state of health goes (null: nowhere).
    virtual void SetBatteryHealthSender(BatteryHealthSender* sender) = 0;
    // The ALD clock thread's work.
    virtual void SyncAldClock() = 0;
    // Classifies a device notification.
    virtual DeviceRoute RouteDeviceChange(const Platform::DeviceNotification& notification) = 0;
    // Step 16: the listener told of drawer events (null: none).
    virtual void SetAldEventListener(AldEventListener* listener) = 0;
};

// The power-module operations of the monitoring work.
class PowerModuleOperations {
public:
    virtual ~PowerModuleOperations() = default;
    // Polls once under the service's power lock, handling the hardware
    // exceptions; returns whether the next cycle must reconnect first.
    virtual bool PollPowerModule(ServiceContext& service) = 0;
    // Connects (signals the arrived event, opens the history file) and
    // disconnects (signals the removed event, closes the history file).
    virtual void ConnectPowerModule(ServiceContext& service) = 0;
    virtual void DisconnectPowerModule(ServiceContext& service) = 0;
};

using WorkerBody = std::function<void(ServiceContext&)>;

struct WorkerBodies {
    WorkerBody usbPowerMonitoring; // "USB Power Monitoring Thread", always started
    WorkerBody configRequest;      // "Config Request Thread", network enabled only
    WorkerBody powerMessage;       // "Power Message Thread", network enabled only
    WorkerBody pinRequest;         // "Pin Request Thread", network enabled only
    WorkerBody wifiScan;           // "Wifi Scan Thread", network enabled only
};

using AdapterMaker = std::function<std::unique_ptr<StateAdapter>()>;
using DeviceNotificationSink = std::function<void(const Platform::DeviceNotification&)>;
// Subscribes the sink to USB device notifications; null when they cannot be
// had (the HID layer has logged why).
using DeviceNotificationRegistrar =
    std::function<std::unique_ptr<Platform::HidSubscription>(DeviceNotificationSink sink)>;

struct ServiceComponents {
    AdapterMaker makePipeAdapter;    // kind 0
    AdapterMaker makeHistoryAdapter; // kind 1, used when LogToLocal is true
    AdapterMaker makeCloudAdapter;   // kind 2
    CartLogic* cartLogic = nullptr;  // not owned; lives for the process
    CloudClient* cloudClient = nullptr;
    PowerModuleOperations* powerModule = nullptr;
    WorkerBodies workers;
    DeviceNotificationRegistrar registerDeviceNotifications;
};

} // namespace Service
} // namespace Cartivo
