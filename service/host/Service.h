#pragma once
// The service object: one per process. It runs the start sequence on the
// thread of the service main, waits there until the service is told to stop,
// then takes its parts down again; its control handler runs on the
// dispatcher thread (ServiceHost.h), one request at a time.
//
// Start sequence (ServiceMain, after the START_PENDING report with wait hint
// 3000): events; adapters, providers, NetworkStatus, cart logic, device
// notifications; settings re-read, log level, configuration dump; power
// driver; drawer controller; intervals; TLS options and client; pipe server;
// history file; drawer-event listener; CartConfiguration to every adapter;
// message frequencies; one power poll; the worker threads; RUNNING; the ALD
// clock thread; then the wait for the stop event and every started worker
// thread, and the stop steps (adapters stopped, TLS shut down, STOPPED).
//
// The step-25 wait: the service waits for its stop event and then for every
// worker thread it started. Every worker ends on the stop event (or sets it
// on a fatal error), so this is the same as waiting for all of them, and it
// also keeps a service that has no worker threads yet running until it is
// told to stop.

#include "service/components/AdapterFactory.h"
#include "service/components/ServiceComponents.h"
#include "service/host/CloudCalls.h"
#include "service/host/WorkerThread.h"

#include "platform/servicehost/ServiceStatus.h"
#include "platform/sync/Event.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace Cartivo::Platform {
class StatusReporter;
class HidSubscription;
} // namespace Cartivo::Platform

namespace Cartivo::Service {

// The user control codes the application sends.
inline constexpr std::uint32_t ControlSettingsUpdated = 128;
inline constexpr std::uint32_t ControlReserved129 = 129;
inline constexpr std::uint32_t ControlSettingsChanged = 130;
inline constexpr std::uint32_t ControlBatteryReplaced = 131;
inline constexpr std::uint32_t ControlSendPowerNow = 132;

class Service final : public AldEventListener, public ServiceContext, public BatteryHealthSender {
public:
    // The process-wide service object. Creating it installs the crash
    // handler (CrashReport.h).
    static Service& instance();

    // Tests and main may build their own object; it installs no crash handler.
    Service();
    ~Service() override;
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    // The parts built elsewhere; call before ServiceMain.
    void setComponents(ServiceComponents components);
    // Where device notifications go: the host queues them for the control
    // handler's thread. Without one they are handled on the notifying thread.
    void setDeviceChangeSink(DeviceNotificationSink sink);

    // Reports START_PENDING (wait hint 3000), runs the start sequence, waits
    // until the service stops and reports STOPPED. Returns then.
    void ServiceMain(Platform::StatusReporter& reporter);

    // The control handler: SERVICE_CONTROL_STOP (1), SERVICE_CONTROL_DEVICEEVENT
    // (11, with the notification) and the user codes. Never throws.
    void ControlHandler(std::uint32_t control, const Platform::DeviceNotification* device = nullptr);

    // Sets the state, exit code 0 and the wait hint; START_PENDING accepts no
    // controls and takes a fresh checkpoint; other states accept stop; RUNNING
    // and STOPPED have checkpoint 0, other states a fresh one. Then reports.
    void ReportStatus(Platform::ServiceState state, std::uint32_t waitHint);
    Platform::ServiceStatus status() const;

    // Hands the provider to every adapter in factory order; an adapter's
    // std::exception is logged as a warning and the next adapter still runs.
    void NotifyAdapters(StateProvider& provider) override;
    // A drawer event changed the provider: NotifyAdapters.
    void onAldEvent(StateProvider& provider) override;
    // A computed battery state of health: to the first adapter of kind 2
    // that sends battery health; nothing without one.
    void SendBatteryHealth(int percent) override;
    // SERVICE_CONTROL_DEVICEEVENT: let the cart logic classify the change and
    // connect or release the device, then refresh and publish the
    // configuration and drawer state.
    void InterpretDeviceChange(const Platform::DeviceNotification& notification);

    // What the worker threads use (ServiceContext).
    Platform::Event& stopEvent() override;
    Platform::Event& powerModuleArrivedEvent() override;
    Platform::Event& powerModuleRemovedEvent() override;
    Platform::Event& aldClockStopEvent() { return m_aldClockStop; }
    std::recursive_mutex& powerLock() override { return m_powerLock; }
    AdapterFactory& adapters() override { return *m_adapters; }
    StateProvider& cartConfiguration() override { return *m_cartConfiguration; }
    StateProvider& configuration() override { return *m_configuration; }
    StateProvider& networkStatus() override { return *m_networkStatus; }
    StateProvider& power() override { return *m_power; }
    CartLogic* cartLogic() override { return m_components.cartLogic; }
    CloudClient* cloudClient() override { return m_components.cloudClient; }
    ServiceIntervals& intervals() override { return m_intervals; }
    bool started() const { return m_started.load(); }
    // A fatal error in a worker thread: the whole service stops.
    void SignalStop() override;

    // The ALD clock thread (AldSyncClock): started at start and on code 130,
    // stopped on code 130 and at the end of the service.
    void StartAldClockThread();
    void StopAldClockThread();
    bool aldClockThreadRunning() const;

private:
    void StartSequence();
    bool CreateEvents();
    bool BuildInternalStructures();
    void ReadIntervals();
    void StartWorker(const WorkerBody& body, const char* name, const char* category);
    // A cloud thread's body that first waits for the start's configuration
    // answer to be applied (or the stop).
    WorkerBody AfterStartConfiguration(const WorkerBody& body);
    void WaitForWorkers();
    void ShutdownSteps();
    void AldClockThread();

    void OnSettingsChanged();
    void OnBatteryReplaced();
    void OnSendPowerNow();

    mutable std::mutex m_statusMutex;
    Platform::ServiceStatus m_status;
    Platform::StatusReporter* m_reporter = nullptr;

    std::unique_ptr<Platform::Event> m_stopEvent;
    std::atomic<bool> m_stopRequested{false};
    std::mutex m_eventsMutex;
    std::vector<std::unique_ptr<WorkerThread>> m_workers;
    std::unique_ptr<WorkerThread> m_aldClockThread;
    mutable std::mutex m_aldClockMutex;
    std::unique_ptr<Platform::Event> m_powerModuleRemoved;
    std::unique_ptr<Platform::Event> m_powerModuleArrived;
    Platform::Event m_aldClockStop{Platform::Event::Reset::Auto};
    std::recursive_mutex m_powerLock;
    std::atomic<bool> m_started{false};
    std::unique_ptr<AdapterFactory> m_adapters;
    // The cloud adapter's exchanges asked for off the cloud threads.
    std::unique_ptr<CloudCalls> m_cloudCalls;
    // Set once the configuration answer of the start is applied.
    Platform::Event m_startConfigured{Platform::Event::Reset::Manual};
    StateProvider* m_cartConfiguration = nullptr;
    StateProvider* m_configuration = nullptr;
    StateProvider* m_networkStatus = nullptr;
    StateProvider* m_power = nullptr;
    ServiceIntervals m_intervals;

    ServiceComponents m_components;
    DeviceNotificationSink m_deviceChangeSink;
    std::unique_ptr<Platform::HidSubscription> m_deviceNotifications;
};

} // namespace Cartivo::Service
