/*
 * Hosts the cloud side of the service. It builds the TLS HTTPS client away from the start thread
 * and hands it out under a mutex. It also applies the cloud's message intervals to the shared
 * ServiceIntervals, makes the cloud adapter, and supplies the bodies of the configuration, power,
 * PIN and Wi-Fi threads. InitializeTls starts the client on an async task, and every accessor
 * first calls SettleTls under m_mutex, which waits for that task and keeps either the client or
 * the exception it threw. The thread bodies read their wait from the atomic intervals on each
 * pass, so values stored by ApplyMessageFrequencySettings take effect at the next wait. Each body
 * returns once the stop event is signalled.
 */
#include "service/cloud/CloudService.h"

#include "common/log/Log.h"
#include "common/settings/ConfigOrigin.h"
#include "common/state/Providers.h"
#include "platform/paths/Paths.h"
#include "platform/tls/ClientContext.h"
#include "service/cloud/OutboxSettings.h"
#include "service/components/AdapterFactory.h"
#include "service/components/ServiceContext.h"

#include <boost/format.hpp>

#include <array>
#include <chrono>
#include <future>

namespace Cartivo::Cloud {
namespace {

// The cloud's intervals: where each is read, its floor and what replaces a
// value below it (seconds), the log label, where it goes.
struct IntervalRow {
    // The Configuration parameter that holds the interval in seconds.
    int index;
    std::uint32_t floor;
    std::uint32_t replacement;
    const char* label;
    // A pointer to the atomic millisecond field of ServiceIntervals that receives the applied
    // value.
    std::atomic<std::uint64_t> Service::ServiceIntervals::*member;
};

// For example, a configuration request interval of 120 is below the floor of 300 and becomes 1800,
// while 600 is kept. An unset 0 falls below every floor and takes the replacement. The labels also
// supply the names passed to clampedIntervalMs.
constexpr std::array<IntervalRow, 5> intervalRows{{
    {ConfigurationIndex::ConfigRequestInterval, 300, 1800, "  Config Request Interval: %1%",
     &Service::ServiceIntervals::configRequestMs},
    {ConfigurationIndex::UsbPowerModulePollInterval, 3, 30, "  USB Polling Interval: %1%",
     &Service::ServiceIntervals::usbPowerPollMs},
    {ConfigurationIndex::PowerMessageInterval, 30, 120, "  Power Message Interval: %1%",
     &Service::ServiceIntervals::powerMessageMs},
    {ConfigurationIndex::PinRequestInterval, 30, 120, "  Pin Request Interval: %1%",
     &Service::ServiceIntervals::pinRequestMs},
    {ConfigurationIndex::WifiScanInterval, 30, 600, "  Wifi Scan Interval: %1%", &Service::ServiceIntervals::wifiScanMs},
}};

std::chrono::milliseconds interval(const std::atomic<std::uint64_t>& ms)
{
    // Loaded at each call, so a waiting thread picks up a new interval on its next wait, not in
    // the middle of the current one.
    return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(ms.load()));
}

// The outcome of an exchange for the applications at once (not only in the
// PIN and Wi-Fi cycles, which need a drawer controller and a scanner).
void showNetworkStatus(Service::ServiceContext& service)
{
    // When there is no state pipe adapter, the update is skipped.
    if (auto* pipe = service.adapters().find(StateAdapter::StateServiceKind))
        pipe->stateUpdated(service.networkStatus());
}

StateHTTPSAdapter* cloudAdapter(Service::ServiceContext& service)
{
    // Returns null when no HTTPS adapter is registered, which the PIN and Wi-Fi cycles treat as
    // nothing to do.
    return service.adapters().findRole<StateHTTPSAdapter>(StateAdapter::HTTPSKind);
}

// One cycle of a cloud thread: nothing it does may end the thread.
template <typename Work>
void guarded(const char* what, Work&& work)
{
    // Exceptions of any type are logged as warnings and swallowed. A non-std exception is logged
    // with the what text alone.
    try {
        work();
    } catch (const std::exception& e) {
        LogWarning(std::string(what) + ": " + e.what());
    } catch (...) {
        LogWarning(what);
    }
}

} // namespace

// The clock is kept by reference, so it must outlive the service.
CloudService::CloudService(CloudProviders providers, const Platform::Clock& clock, HttpsTimeouts timeouts)
    : m_providers(providers)
    , m_clock(clock)
    , m_timeouts(timeouts)
{
}

CloudService::~CloudService() = default;

void CloudService::InitializeTls(bool checkRevocation)
{
    // Reading the system's CA store takes tens of milliseconds: it is done
    // beside the start sequence, which goes on to the pipe and the first
    // poll. Every user of the client waits for it (SettleTls).
    const HttpsTimeouts timeouts = m_timeouts;
    // The task captures copies of the flag and the timeouts rather than this. It starts before the
    // lock is taken, so the caller does not wait for the CA store read.
    auto pending = std::async(std::launch::async, [checkRevocation, timeouts] {
        TlsClient made;
        made.context = Platform::makeClientContext(checkRevocation ? Platform::RevocationCheck::StapledOcsp
                                                                   : Platform::RevocationCheck::Off);
        made.client = std::make_shared<const HttpsClient>(made.context, timeouts);
        return made;
    });
    std::lock_guard lock(m_mutex);
    SettleTls(); // a reload replaces a client that is still being made
    // The error is cleared after settling, so a failure of the replaced client is dropped and
    // WaitForTls reports only the new attempt.
    m_tlsError = nullptr;
    m_pendingTls = std::move(pending);
}

void CloudService::SettleTls() const
{
    // A future stays valid until get is called, so after the first settle every later call returns
    // here at once and keeps whatever was settled.
    if (!m_pendingTls.valid())
        return;
    try {
        // get blocks until the task ends and rethrows anything the task threw.
        TlsClient made = m_pendingTls.get();
        m_context = std::move(made.context);
        m_client = std::move(made.client);
    } catch (...) {
        // On failure both are cleared, so httpsClient returns null and WaitForTls rethrows the
        // stored exception until the next InitializeTls.
        m_context.reset();
        m_client.reset();
        m_tlsError = std::current_exception();
    }
}

void CloudService::WaitForTls()
{
    std::lock_guard lock(m_mutex);
    SettleTls();
    if (m_tlsError)
        std::rethrow_exception(m_tlsError);
}

void CloudService::CancelExchanges()
{
    std::lock_guard lock(m_mutex);
    SettleTls();
    // Before a client exists, or after ShutdownTls, there is nothing to cancel.
    if (m_client)
        m_client->CancelExchanges();
}

void CloudService::ShutdownTls()
{
    // Exchanges already running keep their client to the end; new ones fail.
    std::lock_guard lock(m_mutex);
    SettleTls();
    // The context is kept; ReleaseTlsContext drops both.
    m_client.reset();
}

void CloudService::ReleaseTlsContext()
{
    std::lock_guard lock(m_mutex);
    SettleTls();
    m_client.reset();
    m_context.reset();
}

std::shared_ptr<const HttpsClient> CloudService::httpsClient() const
{
    std::lock_guard lock(m_mutex);
    SettleTls();
    // Returns a shared copy, so an exchange holding it keeps the client alive through a later
    // ShutdownTls.
    return m_client;
}

void CloudService::ApplyMessageFrequencySettings(Service::ServiceIntervals& intervals)
{
    StateProvider& configuration = m_providers.configuration;
    // With the network disabled, no intervals are applied and the drawer settings callback does
    // not run. The only change is that an empty cart name is filled from the machine name.
    if (m_providers.networkStatus.parameter(NetworkStatusIndex::NetworkEnabled).value().asInt32() == 0) {
        Parameter& cartName = configuration.parameter(ConfigurationIndex::CartName);
        if (cartName.value().text().empty())
            cartName.setString(
                m_providers.cartConfiguration.parameter(CartConfigurationIndex::MachineName).value().text());
        return;
    }
    LogInfo("BEGIN Updating message frequency settings");
    std::array<std::uint32_t, intervalRows.size()> seconds{};
    for (std::size_t i = 0; i < intervalRows.size(); ++i) {
        const IntervalRow& row = intervalRows[i];
        // The cloud's values are unsigned; the Long cells keep their bits.
        seconds[i] = static_cast<std::uint32_t>(configuration.parameter(row.index).value().asInt32());
        if (seconds[i] < row.floor)
            seconds[i] = row.replacement;
    }
    for (std::size_t i = 0; i < intervalRows.size(); ++i)
        LogInfo(boost::str(boost::format(intervalRows[i].label) % seconds[i]));
    LogInfo("END Updating message frequency settings");
    for (std::size_t i = 0; i < intervalRows.size(); ++i) {
        // In 64 bits, at most a day (logged when cut).
        std::string name = intervalRows[i].label;
        // Takes the name from the label: "  Config Request Interval: %1%" loses its two leading
        // spaces and stops before the colon, giving "Config Request Interval".
        name = name.substr(2, name.find(':') - 2);
        (intervals.*intervalRows[i].member).store(Service::clampedIntervalMs(seconds[i], name));
    }
    // Records the values after the floors are applied, before any millisecond clamp.
    recordIntervalsInUse(seconds);
    if (m_applyCloudDrawerSettings)
        m_applyCloudDrawerSettings();
}

// For `CartivoService config`: the intervals now in use in place of the
// settings of the same names, and whether a configuration answer set them.
void CloudService::recordIntervalsInUse(std::span<const std::uint32_t> seconds) const
{
    // A non-zero configuration timestamp in the network status provider is taken to mean a
    // configuration answer has arrived.
    const bool answered =
        m_providers.networkStatus.parameter(NetworkStatusIndex::NetworkStatusConfigTimestamp).value().asTime() != 0;
    const std::string by = answered ? "the cloud's configuration answer (floors applied)"
                                    : "the service (no configuration answer from the cloud yet; floors applied)";
    ConfigOverrides inUse;
    for (std::size_t i = 0; i < intervalRows.size() && i < seconds.size(); ++i) {
        // Each entry is keyed by the parameter's description key, the setting name under which the
        // value is recorded.
        const std::string name(m_providers.configuration.parameter(intervalRows[i].index).description().keyView());
        inUse[name] = {std::to_string(seconds[i]), by};
    }
    // A failed record is only logged, and the intervals already stored stay in effect.
    if (!recordSettingsInUse(inUse))
        LogWarning("The intervals in use could not be recorded for CartivoService config");
}

std::unique_ptr<StateHTTPSAdapter> CloudService::makeAdapter() const
{
    // Each problem in the outbox settings is logged as a warning, and the adapter is made with the
    // limits that were read.
    OutboxSettings settings = readOutboxSettings();
    for (const std::string& problem : settings.problems)
        LogWarning(problem);
    return std::make_unique<StateHTTPSAdapter>(
        *this, m_providers, m_clock,
        OutboxOptions{m_outboxFolder.empty() ? Platform::Paths::dataDir() : m_outboxFolder, settings.limits});
}

Service::WorkerBody CloudService::configRequestBody() const
{
    return [](Service::ServiceContext& service) {
        // The wait comes first, so the first configuration request goes out one interval after the
        // thread starts. The wait returns true once stop is signalled.
        while (!service.stopEvent().wait(interval(service.intervals().configRequestMs))) {
            guarded("The configuration cycle failed", [&] {
                // The steps run in a fixed order: refresh the cart configuration, send it, apply
                // the intervals from the Configuration provider, then publish that provider to the
                // pipe and show the network status.
                if (auto* cart = service.cartLogic())
                    cart->UpdateCartConfigProvider();
                if (auto* cloud = service.adapters().find(StateAdapter::HTTPSKind))
                    cloud->stateUpdated(service.cartConfiguration());
                if (auto* client = service.cloudClient())
                    client->ApplyMessageFrequencySettings(service.intervals());
                if (auto* pipe = service.adapters().find(StateAdapter::StateServiceKind))
                    pipe->stateUpdated(service.configuration());
                showNetworkStatus(service);
            });
        }
    };
}

Service::WorkerBody CloudService::powerMessageBody() const
{
    return [](Service::ServiceContext& service) {
        constexpr unsigned long WaitTimedOut = 258;
        for (;;) {
            LogInfo("HandlePowerMessageTimer loop: wait return value is " + std::to_string(WaitTimedOut));
            guarded("The power message failed", [&] {
                // Unlike the configuration cycle, the power message goes out before the first
                // wait.
                if (auto* cloud = service.adapters().find(StateAdapter::HTTPSKind))
                    cloud->stateUpdated(service.power());
                showNetworkStatus(service);
            });
            if (service.stopEvent().wait(interval(service.intervals().powerMessageMs)))
                return;
        }
    };
}

Service::WorkerBody CloudService::pinRequestBody(DrawerPinTarget& target) const
{
    return [&target](Service::ServiceContext& service) {
        for (;;) {
            guarded("The PIN cycle failed", [&] {
                StateHTTPSAdapter* cloud = cloudAdapter(service);
                bool connected = false;
                {
                    // The power lock is held only for the connection check.
                    std::lock_guard lock(service.powerLock());
                    connected = target.AldConnected();
                }
                // Without an adapter or a connected drawer controller the request is skipped, but
                // the network status is still published after the cycle.
                if (!cloud || !connected)
                    return;
                // The request runs without the power lock, so a slow cloud
                // never holds up power polling; only handing the PINs to the
                // drawer controller is serialised with it.
                std::vector<std::string> pins;
                bool received = false;
                try {
                    // Exceptions from RequestPins are caught here, logged with the PIN message and
                    // treated as no PINs received.
                    received = cloud->RequestPins(pins);
                } catch (const std::exception& e) {
                    LogWarning(std::string("An error occurred while querying for pins: ") + e.what());
                } catch (...) {
                    LogWarning("An exception ocurred while querying for pins");
                }
                if (!received)
                    return;
                LogInfo(boost::str(boost::format("Received %d pins") % pins.size()));
                // The lock is held to the end of the cycle lambda. SetPins exceptions not derived
                // from std::exception pass on to guarded.
                std::lock_guard lock(service.powerLock());
                try {
                    target.SetPins(pins);
                } catch (const std::exception& e) {
                    LogWarning(std::string("Failed to send PINs to ALD: ") + e.what() + ".");
                }
            });
            // Runs after every cycle, whether or not a request was made.
            service.NotifyAdapters(service.networkStatus());
            if (service.stopEvent().wait(interval(service.intervals().pinRequestMs)))
                return;
        }
    };
}

Service::WorkerBody CloudService::wifiScanBody(Platform::WlanScanner& scanner) const
{
    return [&scanner](Service::ServiceContext& service) {
        for (;;) {
            // Without an HTTPS adapter the scan is skipped, but the network status is still
            // published and the thread waits its interval.
            if (StateHTTPSAdapter* cloud = cloudAdapter(service)) {
                try {
                    cloud->SendWifiSamples(scanner);
                } catch (const std::exception& e) {
                    LogWarning(std::string("An error occurred while sending wifi samples: ") + e.what());
                } catch (...) {
                    LogWarning("An exception ocurred while sending wifi samples");
                }
            }
            service.NotifyAdapters(service.networkStatus());
            // Returns once stop is signalled; otherwise the next scan follows after the current
            // wifiScanMs.
            if (service.stopEvent().wait(interval(service.intervals().wifiScanMs)))
                return;
        }
    };
}

} // namespace Cartivo::Cloud
