/*
 * Links the state providers to the cloud over HTTPS. dispatch sends the configuration and power
 * messages at once on the caller's thread. take stores drawer events and battery health in the
 * disk outbox, and outboxLoop sends them on the adapter's own thread through sendOldest, backing
 * off after failures. Every send goes through exchange, which serialises the message, posts it to
 * its endpoint's row and records the outcome in NetworkStatus. m_queueMutex and m_queueChanged tie
 * take, outboxLoop, WaitUntilSent and the destructor together.
 */
#include "service/cloud/StateHTTPSAdapter.h"

#include "common/log/Log.h"
#include "common/settings/NetworkSettings.h"
#include "common/settings/Settings.h"
#include "platform/clock/Clock.h"
#include "service/cloud/HttpsRequest.h"

#include <boost/format.hpp>

#include <algorithm>
#include <climits>
#include <optional>

namespace Cartivo::Cloud {
namespace {

std::string settingText(int index)
{
    return std::string(configParameter(index).value().text());
}

// A ServerAddress that cannot be used fails the exchange as a network
// failure, so the warning says what is wrong with it.
std::string endpointUrl(const EndpointRow& row)
{
    try {
        // A ServerAddressError is turned into a NetworkError, so exchange logs its text after the
        // endpoint's failure prefix.
        return "https://" + cloudServerBase(settingText(ConfigIndex::ServerAddress)) + std::string(row.path);
    } catch (const ServerAddressError& e) {
        throw NetworkError(e.what());
    }
}

} // namespace

StateHTTPSAdapter::StateHTTPSAdapter(const HttpsClientSource& clients, CloudProviders providers,
                                     const Platform::Clock& clock, OutboxOptions outbox)
    : m_clients(clients)
    , m_providers(providers)
    , m_clock(clock)
    , m_outbox(outbox.fs ? *outbox.fs : Platform::Fs::fileSystem(), outbox.folder, outbox.limits, clock)
{
    // Entries left on disk from before a restart are counted at once, before the sending thread
    // starts.
    showWaiting();
    // The thread is started last, in the body, so that every member it touches, including
    // m_stopping and the condition variable, already exists.
    m_outboxThread = std::thread([this] { outboxLoop(); });
}

StateHTTPSAdapter::~StateHTTPSAdapter()
{
    {
        std::lock_guard lock(m_queueMutex);
        // m_stopping is set under the mutex so the loop cannot test it and then start waiting
        // after this notify has passed; join returns once the exchange under way has ended.
        m_stopping = true;
    }
    m_queueChanged.notify_all();
    m_outboxThread.join();
}

bool StateHTTPSAdapter::CheckNetworkSettings()
{
    return Cartivo::CheckNetworkSettings(m_providers.networkStatus, m_clock);
}

void StateHTTPSAdapter::stateUpdated(StateProvider& provider)
{
    // A NetworkEnabled of 0 stops automatic sends only; SendNow reaches dispatch without this
    // test.
    if (m_providers.networkStatus.parameter(NetworkStatusIndex::NetworkEnabled).value().asInt32() == 0)
        return;
    dispatch(provider);
}

void StateHTTPSAdapter::SendNow(StateProvider& provider)
{
    dispatch(provider);
}

void StateHTTPSAdapter::dispatch(StateProvider& provider)
{
    // Provider types not listed here are ignored.
    switch (provider.type()) {
    case ProviderType::CartConfiguration:
        if (CheckNetworkSettings())
            sendConfiguration();
        break;
    case ProviderType::Power:
        if (CheckNetworkSettings())
            sendPower(provider);
        break;
    case ProviderType::DrawerEvent:
        if (CheckNetworkSettings())
            queueDrawerEvent(provider);
        break;
    default:
        break;
    }
}

Sender StateHTTPSAdapter::sender() const
{
    return Sender{settingText(ConfigIndex::ApiKey),
                  std::string(m_providers.cartConfiguration.parameter(CartConfigurationIndex::ComputerSid)
                                  .value()
                                  .text())};
}

std::string StateHTTPSAdapter::powerSerial() const
{
    return std::string(m_providers.power.parameter(PowerIndex::PowerModuleSerialNumber).value().text());
}

bool StateHTTPSAdapter::exchange(Endpoint endpoint, const google::protobuf::Message& message, std::string* answer,
                                 OnFailure onFailure, OnSuccess onSuccess)
{
    const EndpointRow& row = endpointRow(endpoint);
    const auto record = [&](bool success) {
        SetNetworkStatus(m_providers.networkStatus, success, row.flag, row.timestamp, m_clock);
    };
    const std::string prefix(row.failurePrefix);
    try {
        std::string body;
        // This error is caught by the last catch below: it is logged with the prefix alone and
        // recorded as a failure.
        if (!message.SerializeToString(&body))
            throw std::runtime_error("the message cannot be serialised");
        const std::string url = endpointUrl(row);
        LogInfo(boost::str(boost::format(std::string(row.logText)) % url));
        // The shared_ptr keeps the client alive for the whole request, even if the source releases
        // it meanwhile.
        const std::shared_ptr<const HttpsClient> client = m_clients.httpsClient();
        if (!client)
            throw NetworkError("the TLS client is not set up");
        std::string received = client->HttpsRequest(std::string(row.method), url, std::string(ContentType), body);
        // *answer is written only on success; after a failure it keeps whatever the caller put
        // there.
        if (answer)
            *answer = std::move(received);
        if (onSuccess == OnSuccess::Record)
            record(true);
        return true;
    } catch (const HTTPSStatusException& e) {
        LogWarning(prefix + " (Code: " + std::to_string(e.status()) + " " + e.reason() + ")");
        record(false);
        if (onFailure == OnFailure::Rethrow)
            throw;
    } catch (const NetworkError& e) {
        LogWarning(prefix + ": " + e.what());
        record(false);
        if (onFailure == OnFailure::Rethrow)
            throw;
    } catch (const std::exception&) {
        LogWarning(prefix);
        record(false);
        if (onFailure == OnFailure::Rethrow)
            throw;
    }
    // Reached only for Swallow, after the failure has been logged and recorded.
    return false;
}

void StateHTTPSAdapter::sendConfiguration()
{
    const Cart::ConfigurationRequest request =
        buildConfigurationRequest(m_providers.cartConfiguration, sender(), ProgramVersion());
    // Success is recorded only once the answer has been read.
    std::string answer;
    if (!exchange(Endpoint::Config, request, &answer, OnFailure::Swallow, OnSuccess::Leave))
        return;
    Cart::ConfigurationResponse response;
    // A body that does not parse returns here with nothing recorded: neither success nor failure
    // reaches NetworkStatus.
    if (!response.ParseFromString(answer)) {
        LogError("Failed to parse configuration response");
        return;
    }
    applyConfigurationResponse(response, m_providers.configuration);
    SetNetworkStatus(m_providers.networkStatus, true, NetworkStatusIndex::NetworkStatusConfig,
                     NetworkStatusIndex::NetworkStatusConfigTimestamp, m_clock);
}

void StateHTTPSAdapter::sendPower(StateProvider& power)
{
    // The result is not needed: exchange has already logged and recorded a failure.
    exchange(Endpoint::Power, buildPower(power, sender(), m_clock.now()), nullptr, OnFailure::Swallow);
}

void StateHTTPSAdapter::SendBatteryHealth(int percent)
{
    if (!CheckNetworkSettings())
        return;
    // A negative percentage is sent as 0, so -5 becomes 0 and 87 stays 87.
    const auto health = static_cast<std::uint32_t>(percent < 0 ? 0 : percent);
    Cart::BatteryHealth message = buildBatteryHealth(powerSerial(), sender(), health);
    take(OutboxKind::BatteryHealth, message);
}

bool StateHTTPSAdapter::RequestPins(std::vector<std::string>& pins)
{
    // The list is emptied first, so every false return or exception leaves it empty.
    pins.clear();
    if (!CheckNetworkSettings())
        return false;
    std::string answer;
    // A failed exchange throws out of here; by the time the parse below runs, exchange has already
    // recorded a success.
    exchange(Endpoint::Pins, buildPinRequest(powerSerial(), sender()), &answer, OnFailure::Rethrow);
    Cart::PinResponse response;
    if (!response.ParseFromString(answer)) {
        LogWarning("Failed to parse pin response from Cartivo Nimbus");
        // An answer that cannot be read is no PIN list: the exchange failed.
        SetNetworkStatus(m_providers.networkStatus, false, NetworkStatusIndex::NetworkStatusPins,
                         NetworkStatusIndex::NetworkStatusPinsTimestamp, m_clock);
        return false;
    }
    pins = pinTexts(response);
    return true;
}

void StateHTTPSAdapter::SendWifiSamples(Platform::WlanScanner& scanner)
{
    if (!CheckNetworkSettings())
        return;
    std::string connected;
    Platform::WlanSamples samples;
    // After a failed scan, connected and samples keep whatever the scan filled in before throwing.
    try {
        scanner.WifiScan(connected, samples);
    } catch (const std::exception& e) {
        LogWarning(std::string("An error occurred while reading wifi samples: ") + e.what());
    }
    exchange(Endpoint::WifiSamples, buildWifiSamples(powerSerial(), sender(), connected, samples), nullptr, OnFailure::Rethrow);
}

void StateHTTPSAdapter::queueDrawerEvent(StateProvider& event)
{
    Cart::DrawerEvent message = buildDrawerEvent(event, powerSerial(), sender(), m_clock.now());
    take(OutboxKind::DrawerEvent, message);
}

void StateHTTPSAdapter::take(OutboxKind kind, google::protobuf::Message& message)
{
    // The key is a credential: it stays off the disk.
    if (const auto* field = message.GetDescriptor()->FindFieldByName("api_key"))
        message.GetReflection()->ClearField(&message, field);
    std::string body;
    if (!message.SerializeToString(&body)) {
        LogError("A message for the outbox cannot be serialised and is lost");
        return;
    }
    // The callback refreshes the waiting count and then wakes the sending thread.
    m_outbox.append(kind, body, [this] {
        showWaiting();
        {
            // Taking the mutex before notifying stops the wake-up from falling between the loop's
            // test of waiting() and its wait, where it would be lost.
            std::lock_guard lock(m_queueMutex); // the sender is waiting or will look
        }
        m_queueChanged.notify_all();
    });
}

void StateHTTPSAdapter::showWaiting()
{
    // The count is capped for the 32-bit value: 3,000,000,000 waiting shows as 2,147,483,647.
    const std::size_t waiting = m_outbox.waiting();
    m_providers.networkStatus.parameter(NetworkStatusIndex::NetworkEventsWaiting)
        .setLong(static_cast<std::int32_t>(std::min<std::size_t>(waiting, INT32_MAX)));
}

bool StateHTTPSAdapter::sendOldest()
{
    const std::optional<OutboxEntry> entry = m_outbox.front();
    showWaiting(); // entries that no longer read back are gone
    // An empty outbox counts as success, so the loop sets no retry and goes back to waiting for
    // entries.
    if (!entry)
        return true;
    Cart::DrawerEvent drawerEvent;
    Cart::BatteryHealth batteryHealth;
    const bool isEvent = entry->kind == OutboxKind::DrawerEvent;
    google::protobuf::Message& message = isEvent ? static_cast<google::protobuf::Message&>(drawerEvent) : batteryHealth;
    // An entry whose payload does not parse as its kind is removed and true is returned, so it
    // neither blocks the entries behind it nor starts a backoff.
    if (!message.ParseFromString(entry->payload)) {
        LogError("Outbox: a stored entry is not a " + message.GetDescriptor()->name() + " message and is dropped");
        m_outbox.remove(entry->sequence);
        showWaiting();
        return true;
    }
    if (!CheckNetworkSettings())
        return false; // kept until the settings are back
    if (!m_clients.httpsClient())
        return false; // no TLS client yet (starting) or any more (stopping): later
    // The current ApiKey is added only at send time, because take cleared it before storing.
    const std::string key = settingText(ConfigIndex::ApiKey);
    if (isEvent)
        drawerEvent.set_api_key(key);
    else
        batteryHealth.set_api_key(key);
    // On failure the entry stays, and the same oldest entry is tried again after the backoff.
    if (!exchange(isEvent ? Endpoint::DrawerEvent : Endpoint::BatteryHealth, message, nullptr, OnFailure::Swallow))
        return false;
    m_outbox.remove(entry->sequence);
    showWaiting();
    return true;
}

void StateHTTPSAdapter::outboxLoop()
{
    // A retry of 0 means the last attempt succeeded: the loop waits for entries or for the stop.
    // Above 0, it sleeps that long and wakes early only for the stop, so new entries do not cut a
    // backoff short.
    std::chrono::milliseconds retry{0};
    std::unique_lock lock(m_queueMutex);
    for (;;) {
        if (retry.count() > 0)
            m_queueChanged.wait_for(lock, retry, [this] { return m_stopping; });
        else
            m_queueChanged.wait(lock, [this] { return m_stopping || m_outbox.waiting() > 0; });
        if (m_stopping)
            return;
        // The mutex is released during the send, so take, WaitUntilSent and the destructor are not
        // held up by the network.
        lock.unlock();
        bool sent = false;
        try {
            m_outbox.reportDrops();
            sent = sendOldest();
        } catch (...) {
            // exchange() reports its own failures; nothing may end this thread.
        }
        lock.lock();
        // Failures in a row wait 1000, 2000, 4000, 8000, 16000, then 30000 ms (32000 is capped),
        // then 30000 ms each time; an exception counts as a failure and any success resets the
        // wait to 0.
        retry = sent ? std::chrono::milliseconds(0) : std::min(retry.count() == 0 ? FirstRetry : retry * 2, LongestRetry);
        // This lets WaitUntilSent re-check the waiting count after each attempt.
        m_queueChanged.notify_all();
    }
}

bool StateHTTPSAdapter::WaitUntilSent(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_queueMutex);
    // True at once when the outbox is already empty; otherwise the count is tested again after
    // each attempt of the sending loop.
    return m_queueChanged.wait_for(lock, timeout, [this] { return m_outbox.waiting() == 0; });
}

std::size_t StateHTTPSAdapter::waitingEvents() const
{
    return m_outbox.waiting();
}

} // namespace Cartivo::Cloud
