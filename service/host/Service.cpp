/*
 * Runs the service: a single Service object drives the start, the control requests and the stop.
 * ServiceMain stores the status reporter and runs StartSequence on the calling thread.
 * StartSequence creates the events, builds the adapters and providers, reads the settings,
 * connects the cart, and starts TLS, the pipe server, the history, the cloud configuration and the
 * worker threads. It then reports RUNNING, blocks until the stop event is set and every worker has
 * ended, tears everything down and reports STOPPED. ControlHandler handles stop, device changes
 * and user codes; the status, the events and the ALD clock thread each have their own mutex. A
 * component left empty in ServiceComponents is logged as not built and its step is skipped.
 */
#include "service/host/Service.h"

#include "service/host/CrashReport.h"

#include "common/log/Log.h"
#include "common/settings/NetworkSettings.h"
#include "common/settings/ConfigOrigin.h"
#include "common/settings/Settings.h"
#include "common/state/Providers.h"
#include "platform/hid/HidBus.h"
#include "platform/registry/Registry.h"
#include "platform/servicehost/ControlDispatcher.h"
#include "platform/servicehost/ServiceManager.h"

#include <array>
#include <chrono>
#include <exception>
#include <span>

namespace Cartivo::Service {

using Platform::ServiceState;

namespace {

// The process-wide checkpoint counter: every pending report takes the
// current value and increments it.
std::atomic<std::uint32_t> g_checkPoint{1};

// This wait hint is sent only with the first StartPending report, from ServiceMain; every later
// report sends 0.
constexpr std::uint32_t StartWaitHint = 3000;
// How long InterpretDeviceChange waits on the stop event before acting on a device change.
constexpr std::chrono::milliseconds DeviceSettleTime{700};
// 1,800,000 ms, that is 30 minutes, between two ALD clock syncs.
constexpr std::chrono::milliseconds AldClockPeriod{1800000};

// Keys of the cloud calls that are not a provider's update (their addresses).
constexpr char BatteryHealthCall = 1;
constexpr char SendPowerNowCall = 2;

// An absent component only logs this line and skips its step; it never fails the start.
void notBuilt(const std::string& what)
{
    LogInfo(what + ": not built into this service yet, skipped.");
}

// Any nonzero 32-bit value counts as true, so -1 and 2 both do.
bool settingIsTrue(int index)
{
    return configParameter(index).value().asInt32() != 0;
}

// Settings any user may change are a way into the service (the server
// address, the history path): said at every start and settings reload.
void warnOfWritableSettings()
{
    for (const std::string& warning : Platform::registry().permissionWarnings())
        LogWarning(warning);
}

// The intervals: setting, default in seconds, where the value goes.
struct IntervalRow {
    int setting;
    std::uint32_t defaultSeconds;
    // Pointer to the ServiceIntervals field that receives the clamped value in milliseconds.
    std::atomic<std::uint64_t> ServiceIntervals::*member;
};

// Defaults in seconds: 1800 for the config request, 30 for the USB power poll, 120 for power
// messages and for pin requests, and 600 for the Wi-Fi scan.
constexpr std::array<IntervalRow, 5> intervalRows{{
    {ConfigIndex::ConfigRequestInterval, 1800, &ServiceIntervals::configRequestMs},
    {ConfigIndex::UsbPowerModulePollInterval, 30, &ServiceIntervals::usbPowerPollMs},
    {ConfigIndex::PowerMessageInterval, 120, &ServiceIntervals::powerMessageMs},
    {ConfigIndex::PinRequestInterval, 120, &ServiceIntervals::pinRequestMs},
    {ConfigIndex::WifiScanInterval, 600, &ServiceIntervals::wifiScanMs},
}};

} // namespace

Service& Service::instance()
{
    // The object is built on the first call only, because a function-local static is initialised
    // once even with concurrent callers; the crash handler is installed once with it. The object
    // is never deleted, so its destructor does not run for this instance.
    static Service* service = [] {
        auto* s = new Service();
        installServiceCrashHandler();
        return s;
    }();
    return *service;
}

Service::Service()
{
    m_status.serviceType = Platform::ServiceWin32OwnProcess;
}

Service::~Service()
{
    StopAldClockThread();
    for (auto& worker : m_workers)
        worker->join();
}

void Service::setComponents(ServiceComponents components)
{
    m_components = std::move(components);
}

void Service::setDeviceChangeSink(DeviceNotificationSink sink)
{
    // This takes effect only if set before BuildInternalStructures, which copies the sink when it
    // registers for device notifications.
    m_deviceChangeSink = std::move(sink);
}

Platform::Event& Service::stopEvent()
{
    // Valid only after CreateEvents succeeded; before that, the pointer is empty.
    return *m_stopEvent;
}

Platform::Event& Service::powerModuleArrivedEvent()
{
    return *m_powerModuleArrived;
}

Platform::Event& Service::powerModuleRemovedEvent()
{
    return *m_powerModuleRemoved;
}

void Service::ReportStatus(ServiceState state, std::uint32_t waitHint)
{
    std::lock_guard lock(m_statusMutex);
    m_status.currentState = state;
    m_status.win32ExitCode = 0;
    m_status.serviceSpecificExitCode = 0;
    m_status.waitHint = waitHint;
    // No control is accepted while starting; every other state accepts stop.
    m_status.controlsAccepted =
        state == ServiceState::StartPending ? Platform::ServiceAcceptNone : Platform::ServiceAcceptStop;
    // RUNNING and STOPPED report checkpoint 0, and each pending report takes the next counter
    // value. Example: three StartPending reports carry 1, 2 and 3 and RUNNING carries 0. The
    // counter is never reset, so a later start continues from 4.
    m_status.checkPoint = (state == ServiceState::Running || state == ServiceState::Stopped) ? 0 : g_checkPoint++;
    // Until ServiceMain sets a reporter, only the stored status changes.
    if (m_reporter)
        m_reporter->report(m_status);
}

Platform::ServiceStatus Service::status() const
{
    std::lock_guard lock(m_statusMutex);
    return m_status;
}

void Service::SignalStop()
{
    // The flag is set before the events lock is taken. A CreateEvents running at the same time
    // therefore either sees the flag or has already made the event that is set below.
    m_stopRequested = true;
    // Exchanges under way end now, not at their time limit.
    if (m_components.cloudClient) {
        try {
            m_components.cloudClient->CancelExchanges();
        } catch (const std::exception& e) {
            LogWarning(std::string("The cloud exchanges could not be cut short: ") + e.what());
        }
    }
    // If the stop event does not exist yet, the flag alone carries the stop into CreateEvents.
    std::lock_guard lock(m_eventsMutex);
    if (m_stopEvent)
        m_stopEvent->set();
}

void Service::ServiceMain(Platform::StatusReporter& reporter)
{
    {
        std::lock_guard lock(m_statusMutex);
        m_reporter = &reporter;
    }
    // Runs on the thread that called ServiceMain and returns only after StartSequence has reported
    // STOPPED.
    ReportStatus(ServiceState::StartPending, StartWaitHint);
    StartSequence();
}

bool Service::CreateEvents()
{
    try {
        // All three events are made before the lock is taken and installed together, so no reader
        // sees only some of them.
        auto stop = std::make_unique<Platform::Event>(Platform::Event::Reset::Manual);
        auto removed = std::make_unique<Platform::Event>(Platform::Event::Reset::Manual);
        auto arrived = std::make_unique<Platform::Event>(Platform::Event::Reset::Manual);
        std::lock_guard lock(m_eventsMutex);
        m_stopEvent = std::move(stop);
        m_powerModuleRemoved = std::move(removed);
        m_powerModuleArrived = std::move(arrived);
        // A stop that came while the service was starting is kept.
        if (m_stopRequested)
            m_stopEvent->set();
        return true;
    } catch (const std::system_error& e) {
        LogErrorCode("Failed to start the service. Error: ", e.code().value());
        return false;
    }
}

bool Service::BuildInternalStructures()
{
    try {
        m_adapters = std::make_unique<AdapterFactory>();
        m_cloudCalls = std::make_unique<CloudCalls>();
        const std::array<std::pair<const AdapterMaker*, const char*>, 3> makers{{
            {&m_components.makePipeAdapter, "The pipe adapter"},
            {&m_components.makeHistoryAdapter, "The history adapter"},
            {&m_components.makeCloudAdapter, "The cloud adapter"},
        }};
        for (std::size_t i = 0; i < makers.size(); ++i) {
            // Index 1 is the history adapter. It is left out entirely when LogToLocal is 0, so no
            // notBuilt line is logged for it.
            if (i == 1 && !settingIsTrue(ConfigIndex::LogToLocal))
                continue; // history logging is off
            const auto& [maker, name] = makers[i];
            if (*maker)
                m_adapters->add((*maker)());
            else
                notBuilt(name);
        }
        m_cartConfiguration = &cartConfigurationProvider();
        m_configuration = &configurationProvider();
        m_networkStatus = &networkStatusProvider();
        m_power = &powerProvider();
        InitNetworkStatus(*m_networkStatus);
        if (!m_components.cartLogic)
            notBuilt("The cart logic");
        if (m_components.registerDeviceNotifications) {
            // Device changes reach the control handler on the dispatcher
            // thread, as SERVICE_CONTROL_DEVICEEVENT.
            DeviceNotificationSink sink = m_deviceChangeSink;
            // Without a sink from setDeviceChangeSink, changes go straight into ControlHandler as
            // a device event.
            if (!sink)
                sink = [this](const Platform::DeviceNotification& n) {
                    ControlHandler(Platform::ServiceControlDeviceEvent, &n);
                };
            // The returned registration is kept until the stop resets it.
            m_deviceNotifications = m_components.registerDeviceNotifications(std::move(sink));
        } else {
            notBuilt("USB device notification");
        }
        return true;
    } catch (const std::exception& e) {
        LogError("Failed to start the service. Error: Couldn't initialize the internal data structures");
        return false;
    }
}

void Service::ReadIntervals()
{
    for (const auto& row : intervalRows) {
        const ConfigParameter& setting = configParameter(row.setting);
        // A dword is unsigned: 0x80000000 and above are long intervals, not
        // negative ones, and are cut like any other value too large.
        const std::int64_t stored = static_cast<std::uint32_t>(setting.value().asInt32());
        if (stored != 0) {
            (m_intervals.*row.member).store(clampedIntervalMs(stored, setting.name()));
            continue;
        }
        // Zero (also what an absent value reads as) falls back to the
        // default; a zero actually stored is said, like any value cut.
        if (setting.hasOwnLocation()
            && Platform::registry().queryValue(*setting.root(), setting.keyPath(), setting.valueName()))
            LogWarning(std::string(setting.name()) + " of 0 s is out of range; " + std::to_string(row.defaultSeconds)
                       + " s is used instead.");
        (m_intervals.*row.member).store(clampedIntervalMs(row.defaultSeconds, setting.name()));
    }
    // The cart logic receives the power poll interval only after it was settled above.
    if (m_components.cartLogic)
        m_components.cartLogic->SetPowerPollInterval(std::chrono::milliseconds(m_intervals.usbPowerPollMs.load()));
}

void Service::StartWorker(const WorkerBody& body, const char* name, const char* category)
{
    // An empty body starts no thread. The thread gets this Service as its ServiceContext and is
    // joined by WaitForWorkers, by the error path or by the destructor.
    if (!body) {
        notBuilt(std::string("The ") + name);
        return;
    }
    m_workers.push_back(std::make_unique<WorkerThread>(name, category, [this, body] { body(*this); }));
}

WorkerBody Service::AfterStartConfiguration(const WorkerBody& body)
{
    if (!body)
        return body;
    return [this, body](ServiceContext& service) {
        const std::array<Platform::Event*, 2> events{m_stopEvent.get(), &m_startConfigured};
        // Index 0 is the stop event: a stop that comes before the start configuration is settled
        // ends the worker without running its body.
        if (Platform::Event::waitAny(std::span<Platform::Event* const>(events)) == std::optional<std::size_t>(0))
            return;
        body(service);
    };
}

void Service::WaitForWorkers()
{
    // Blocks the start thread until a stop; the workers are joined only after that.
    m_stopEvent->wait();
    for (auto& worker : m_workers)
        worker->join();
}

void Service::StartSequence()
{
    ReportStatus(ServiceState::StartPending, 0);                                // 1
    LogInfo("Service is starting");                                             // 2
    LogInfo("Version: " + ProgramVersion());
    LogThreadState("started", "service", "Main Service Thread");                // 3
    // A failure here or in step 6 reports STOPPED at once; no thread has been started yet.
    if (!CreateEvents()) {                                                      // 4
        ReportStatus(ServiceState::Stopped, 0);
        return;
    }
    ReportStatus(ServiceState::StartPending, 0);                                // 5
    if (!BuildInternalStructures()) {                                           // 6
        ReportStatus(ServiceState::Stopped, 0);
        return;
    }

    // Set only once InitializeTls has returned, so WaitForTls, ShutdownTls and ReleaseTlsContext
    // run only after a TLS start that happened.
    bool tlsInitialized = false;
    try {
        ReportStatus(ServiceState::StartPending, 0);                            // 7
        readAllFromRegistry();
        // A LogLevel that is not in the registry leaves the level as it
        // starts (1); a stored value, 0 included, is applied as it stands.
        if (readFromRegistry(configParameter(ConfigIndex::LogLevel)))
            SetLevel(configParameter(ConfigIndex::LogLevel).value().asInt32());
        // Runs after the log level is final, so the crash writer logs to the same file at the same
        // level.
        updateCrashWriterLog(Logger::instance().filePath(), Logger::instance().level());
        logConfiguration();
        logConfigurationWarnings();
        warnOfWritableSettings();

        CartLogic* cart = m_components.cartLogic;
        if (cart) {                                                             // 8
            // Each second step runs only if the first succeeded: there is no driver connection
            // without a selected driver, and no drawer settings without an ALD connection.
            if (cart->SelectPowerDriver())
                cart->ConnectPowerDriver();
            if (cart->ConnectAld())                                             // 9
                cart->ApplyDrawerSettings();
        } else {
            notBuilt("Power driver selection");
            notBuilt("The drawer controller connection");
        }

        ReportStatus(ServiceState::StartPending, 0);                            // 10
        ReadIntervals();

        ReportStatus(ServiceState::StartPending, 0);                            // 11
        const bool checkRevocation = !settingIsTrue(ConfigIndex::BypassSSLRevocationCheck);
        // 12: sockets need no start-up on this system.
        if (m_components.cloudClient) {                                         // 13
            m_components.cloudClient->InitializeTls(checkRevocation);
            tlsInitialized = true;
        } else {
            notBuilt("The TLS client");
        }

        // A pipe server that fails to start, by returning false or by throwing, is logged, and the
        // start goes on without it.
        if (auto* pipe = m_adapters->findRole<PipeAdapterControl>(StateAdapter::StateServiceKind)) { // 14
            bool created = false;
            try {
                created = pipe->StartPipeServer();
            } catch (const std::exception&) {
                created = false;
            }
            if (!created)
                LogError("Failed to create the pipe");
        } else {
            notBuilt("The pipe server");
        }

        ReportStatus(ServiceState::StartPending, 0);                            // 15
        if (auto* history = m_adapters->findRole<HistoryAdapterControl>(StateAdapter::HistoryKind)) {
            // A history store that does not open is closed again, and the start goes on.
            if (!history->Open())
                history->Close();
        }

        if (cart) {                                                             // 16
            cart->SetAldEventListener(this);
            cart->SetBatteryHealthSender(this);
            cart->UpdateCartConfigProvider();                                   // 17
        } else {
            notBuilt("The cart configuration refresh");
        }
        // Every adapter sees the cart configuration once before any poll runs.
        NotifyAdapters(*m_cartConfiguration);

        const bool networkEnabled =
            m_networkStatus->parameter(NetworkStatusIndex::NetworkEnabled).value().asInt32() != 0;
        if (m_components.cloudClient && networkEnabled) {                       // 18
            // After the configuration answer (the call queued just before),
            // off this path: the first poll does not wait for the cloud.
            // The cloud threads wait for it instead.
            m_cloudCalls->post(&m_startConfigured, "Applying the message frequency settings failed", [this] {
                struct Settled {
                    Platform::Event& event;
                    ~Settled() { event.set(); }
                } settled{m_startConfigured};
                m_components.cloudClient->ApplyMessageFrequencySettings(m_intervals);
            });
        } else if (m_components.cloudClient) {
            // Every branch sets m_startConfigured, so the waits on it never depend on the network.
            m_components.cloudClient->ApplyMessageFrequencySettings(m_intervals);
            m_startConfigured.set();
        } else {
            notBuilt("The cloud's message-frequency settings");
            m_startConfigured.set();
        }

        // Set before the first poll and the workers start, and cleared again during the stop.
        m_started = true;                                                       // 19

        if (m_components.powerModule)                                           // 20
            m_components.powerModule->PollPowerModule(*this);
        else
            notBuilt("The power module poll");

        StartWorker(m_components.workers.usbPowerMonitoring, "USB Power Monitoring Thread", "usb-power"); // 21
        // The USB power thread always starts. The four cloud threads start only with the network
        // enabled, and each is held back until the start configuration is settled.
        if (networkEnabled) {                                                   // 22
            StartWorker(AfterStartConfiguration(m_components.workers.configRequest), "Config Request Thread", "config");
            StartWorker(AfterStartConfiguration(m_components.workers.powerMessage), "Power Message Thread", "power");
            StartWorker(AfterStartConfiguration(m_components.workers.pinRequest), "Pin Request Thread", "pin");
            StartWorker(AfterStartConfiguration(m_components.workers.wifiScan), "Wifi Scan Thread", "wifi-scan");
        }

        // The TLS context was being made beside steps 14 to 22; the service
        // is not RUNNING without it.
        if (tlsInitialized)
            m_components.cloudClient->WaitForTls();
        // RUNNING is reported only after the TLS context is ready; the ALD clock starts after it.
        ReportStatus(ServiceState::Running, 0);                                 // 23

        if (settingIsTrue(ConfigIndex::AldSyncClock))                           // 24
            StartAldClockThread();

        WaitForWorkers();                                                       // 25
    } catch (const std::exception& e) {
        // Any exception from steps 7 to 25 ends here, and the teardown below still runs.
        LogError(std::string("Error while running Cartivo service: ") + e.what());
        // Whatever was started must end before the parts it uses go away.
        SignalStop();
        for (auto& worker : m_workers)
            worker->join();
    }

    // 26
    try {
        // Calls still waiting for the cloud are dropped; the one running was
        // cut short by the stop.
        m_cloudCalls->stop();
        // The adapters stop only after the cloud calls, which may still hold references to
        // adapters and providers posted by NotifyAdapters.
        m_adapters->StopAll();
        if (tlsInitialized)
            m_components.cloudClient->ShutdownTls();
    } catch (const std::exception& e) {
        LogError(std::string("Error while running Cartivo service: ") + e.what());
    }
    StopAldClockThread();
    if (m_components.cartLogic) {
        m_components.cartLogic->SetAldEventListener(nullptr);
        m_components.cartLogic->SetBatteryHealthSender(nullptr);
    }
    // Releases the device notification registration made in BuildInternalStructures.
    m_deviceNotifications.reset();
    m_started = false;
    // STOPPED is reported before the worker objects are released and the TLS context is freed.
    ReportStatus(ServiceState::Stopped, 0);
    m_workers.clear();
    if (tlsInitialized) {
        try {
            m_components.cloudClient->ReleaseTlsContext();
        } catch (const std::exception& e) {
            LogError(std::string("Error while running Cartivo service: ") + e.what());
        }
    }
}

void Service::NotifyAdapters(StateProvider& provider)
{
    LogInfo("adapters states update started");
    if (m_adapters) {
        for (std::size_t i = 0; i < m_adapters->count(); ++i) {
            StateAdapter& adapter = m_adapters->at(i);
            // The cloud's exchanges go to their own thread; a drawer event
            // is only queued by the adapter, in its order, at once.
            const bool exchange = adapter.adapterKind() == StateAdapter::HTTPSKind
                                  && (provider.type() == ProviderType::CartConfiguration
                                      || provider.type() == ProviderType::Power);
            // Only the HTTPS adapter, with the cart configuration or power provider, goes to
            // m_cloudCalls, keyed by the provider's address. Every other pair, or any pair when
            // m_cloudCalls is absent, is updated on this thread.
            if (exchange && m_cloudCalls) {
                // The lambda captures the adapter and the provider by reference, so both must
                // outlive the queued call.
                m_cloudCalls->post(&provider, "Error while trying to notify an adapter of an ALD event",
                                   [&adapter, &provider] { adapter.stateUpdated(provider); });
                continue;
            }
            // Each adapter's exception is logged on its own, so one failing adapter does not keep
            // the others from their update.
            try {
                adapter.stateUpdated(provider);
            } catch (const std::exception& e) {
                LogWarning(std::string("Error while trying to notify an adapter of an ALD event: ") + e.what());
            }
        }
    }
    LogInfo("adapters states update finished");
}

void Service::onAldEvent(StateProvider& provider)
{
    // Called by the cart logic once step 16 has registered this Service as its ALD event listener.
    NotifyAdapters(provider);
}

void Service::ControlHandler(std::uint32_t control, const Platform::DeviceNotification* device)
{
    try {
        if (control == Platform::ServiceControlStop) {
            LogInfo("Service shutdown started");
            {
                std::lock_guard lock(m_statusMutex);
                m_status.currentState = ServiceState::StopPending;
                m_status.controlsAccepted = Platform::ServiceAcceptStop;
                m_status.win32ExitCode = 0;
                m_status.waitHint = 0;
                m_status.checkPoint = g_checkPoint++;
                if (m_reporter)
                    m_reporter->report(m_status);
            }
            SignalStop();
        } else if (control == Platform::ServiceControlDeviceEvent) {
            if (device)
                InterpretDeviceChange(*device);
        } else {
            // The user codes that are acted on; every other code gets no action.
            struct UserControl {
                std::uint32_t code;
                void (Service::*action)(); // null: nothing beyond the log lines
            };
            static constexpr std::array<UserControl, 4> userControls{{
                {ControlSettingsUpdated, nullptr},
                {ControlSettingsChanged, &Service::OnSettingsChanged},
                {ControlBatteryReplaced, &Service::OnBatteryReplaced},
                {ControlSendPowerNow, &Service::OnSendPowerNow},
            }};
            // A code not in this table gets no action and no "received" line, only the "finished"
            // line below.
            for (const auto& entry : userControls) {
                if (entry.code != control)
                    continue;
                LogInfo("Service received control code " + std::to_string(control));
                if (entry.action)
                    (this->*entry.action)();
                break;
            }
        }
    } catch (const std::exception& e) {
        LogError("Unable to process service message " + std::to_string(control) + ": " + e.what());
    }
    // After every control, the current state is reported again with wait hint 0. After a stop the
    // state is StopPending, so ReportStatus hands out the next checkpoint: n from the stop branch,
    // then n + 1 here.
    ServiceState current;
    {
        std::lock_guard lock(m_statusMutex);
        current = m_status.currentState;
    }
    ReportStatus(current, 0);
    LogInfo("Finished processing control code " + std::to_string(control));
}

void Service::OnSettingsChanged()
{
    // The history store is relocated before the settings are read again.
    if (m_adapters) {
        if (auto* history = m_adapters->findRole<HistoryAdapterControl>(StateAdapter::HistoryKind))
            history->Relocate();
    }
    readAllFromRegistry();
    logConfigurationWarnings();
    warnOfWritableSettings();
    const bool sync = settingIsTrue(ConfigIndex::AldSyncClock);
    // The ALD clock thread is started or stopped to match AldSyncClock; an unchanged setting
    // leaves it as it is.
    if (!sync && aldClockThreadRunning())
        StopAldClockThread();
    else if (sync && !aldClockThreadRunning())
        StartAldClockThread();
    if (m_components.cartLogic) {
        m_components.cartLogic->ApplyDrawerSettings();
        m_components.cartLogic->UpdateCartConfigProvider();
    } else {
        notBuilt("Applying the drawer settings");
        notBuilt("The cart configuration refresh");
    }
    NotifyAdapters(cartConfigurationProvider());
}

void Service::SendBatteryHealth(int percent)
{
    if (!m_adapters)
        return;
    // Only an HTTPS adapter in the BatteryHealthSender role gets the message; when there is none,
    // nothing is sent.
    if (auto* cloud = m_adapters->findRole<BatteryHealthSender>(StateAdapter::HTTPSKind))
        m_cloudCalls->post(&BatteryHealthCall, "The battery health message failed",
                           [cloud, percent] { cloud->SendBatteryHealth(percent); });
}

void Service::OnBatteryReplaced()
{
    // Any local user may send control codes, so the administrators' policy
    // is checked here, not only in the application; read afresh so a policy
    // dropped in since the last reload counts.
    ConfigParameter& disabled = configParameter(ConfigIndex::Security_DisableReplaceBattery);
    readFromRegistry(disabled);
    int result = 0;
    // A set policy refuses the replacement without calling the cart logic.
    if (disabled.value().asInt32() != 0)
        LogWarning("The battery replacement was refused: the policy Security_DisableReplaceBattery is set.");
    else if (m_components.cartLogic)
        result = m_components.cartLogic->BatteryReplaced();
    else
        notBuilt("The battery replacement");
    ConfigParameter& replaceResult = configParameter(ConfigIndex::ReplaceResult);
    // Only a cart-logic result of 1 stores 1. A refusal, a missing cart logic or any other result
    // stores 0.
    replaceResult.setLong(result == 1 ? 1 : 0);
    writeToRegistry(replaceResult);
}

void Service::OnSendPowerNow()
{
    if (m_adapters) {
        // The power message is queued for the cloud, and every adapter also gets the cart
        // configuration again.
        if (auto* cloud = m_adapters->findRole<CloudAdapterControl>(StateAdapter::HTTPSKind))
            m_cloudCalls->post(&SendPowerNowCall, "The power message failed",
                               [cloud] { cloud->SendNow(powerProvider()); });
    }
    NotifyAdapters(cartConfigurationProvider());
}

void Service::InterpretDeviceChange(const Platform::DeviceNotification& notification)
{
    // Let the device settle before it is opened; a stop cuts the wait short.
    if (m_stopEvent)
        m_stopEvent->wait(DeviceSettleTime);
    CartLogic* cart = m_components.cartLogic;
    if (!cart) {
        notBuilt("Device change handling");
        return;
    }
    const DeviceRoute route = cart->RouteDeviceChange(notification);
    LogInfo("Service::InterpretDeviceChange: event type: " + std::to_string(notification.eventType) +
            ", device type: " + std::to_string(route.deviceClass) +
            ", device state: " + std::to_string(route.deviceState));
    // Class 1 with state 1 connects the power module and state 4 disconnects it. Classes 2 and 3
    // connect the ALD and apply drawer settings on state 1, and release it on state 4. Other
    // values act on no device.
    if (route.deviceClass == 1) {
        if (route.deviceState == 1) {
            LogInfo("Power Module Control Message: The battery connected");
            if (m_components.powerModule)
                m_components.powerModule->ConnectPowerModule(*this);
            else
                notBuilt("Connecting the power module");
        } else if (route.deviceState == 4) {
            LogInfo("Power Module Control Message: The battery disconnected");
            if (m_components.powerModule)
                m_components.powerModule->DisconnectPowerModule(*this);
            else
                notBuilt("Disconnecting the power module");
        }
    } else if (route.deviceClass == 2 || route.deviceClass == 3) {
        if (route.deviceState == 1) {
            if (cart->ConnectAld())
                cart->ApplyDrawerSettings();
        } else if (route.deviceState == 4) {
            cart->ReleaseAld();
        }
    }
    // Whatever the route, the cart configuration is refreshed and the adapters get it, followed by
    // both drawer status providers.
    cart->UpdateCartConfigProvider();
    NotifyAdapters(cartConfigurationProvider());
    NotifyAdapters(drawerStatus6Provider());
    NotifyAdapters(drawerStatus15Provider());
}

void Service::StartAldClockThread()
{
    if (!m_components.cartLogic) {
        notBuilt("The ALD clock thread");
        return;
    }
    {
        std::lock_guard events(m_eventsMutex);
        // Before CreateEvents there is no stop event for the thread to wait on, so nothing starts.
        if (!m_stopEvent)
            return; // not started yet: the start sequence decides
    }
    std::lock_guard lock(m_aldClockMutex);
    if (m_aldClockThread) {
        // Replaces the previous thread, which is told to end first.
        m_aldClockStop.set();
        m_aldClockThread.reset();
    }
    // The stop event is cleared before the new thread starts; otherwise the new thread would see
    // the stop meant for the old one and end at once.
    m_aldClockStop.reset();
    m_aldClockThread = std::make_unique<WorkerThread>("AldClockThread", "ald-clock", [this] { AldClockThread(); },
                                                      false);
}

void Service::StopAldClockThread()
{
    std::unique_ptr<WorkerThread> thread;
    {
        std::lock_guard lock(m_aldClockMutex);
        // The thread is taken out under the lock but ended outside it, so other users of the lock
        // are not held meanwhile. A second call finds no thread and does nothing.
        thread = std::move(m_aldClockThread);
    }
    if (thread) {
        m_aldClockStop.set();
        thread.reset(); // it only waits on events, so it ends at once
    }
}

bool Service::aldClockThreadRunning() const
{
    std::lock_guard lock(m_aldClockMutex);
    return m_aldClockThread != nullptr;
}

void Service::AldClockThread()
{
    // Index 0 is the service stop and index 1 the clock thread's own stop; either one ends the
    // loop.
    std::array<Platform::Event*, 2> events{m_stopEvent.get(), &m_aldClockStop};
    for (;;) {
        LogInfo("Syncing ALD clock.");
        try {
            // The clock is synced at once on start, then after every AldClockPeriod. A failed sync
            // is logged and retried at the next period.
            m_components.cartLogic->SyncAldClock();
        } catch (const std::exception& e) {
            LogWarning(std::string("Syncing the ALD clock failed: ") + e.what());
        }
        // waitAny returns an index when an event was set and nothing on timeout, so a full period
        // without a stop loops again.
        if (Platform::Event::waitAny(std::span<Platform::Event* const>(events), AldClockPeriod))
            return;
    }
}

} // namespace Cartivo::Service
