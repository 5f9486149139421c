#include "service/cloud/StateHTTPSAdapter.h"

#include "common/log/Log.h"
#include "common/settings/NetworkSettings.h"
#include "common/settings/Settings.h"
#include "platform/clock/Clock.h"
#include "service/cloud/HttpsRequest.h"

#include <boost/format.hpp>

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
        return "https://" + cloudServerBase(settingText(ConfigIndex::ServerAddress)) + std::string(row.path);
    } catch (const ServerAddressError& e) {
        throw NetworkError(e.what());
    }
}

} // namespace

StateHTTPSAdapter::StateHTTPSAdapter(const HttpsClientSource& clients, CloudProviders providers,
                                     const Platform::Clock& clock, std::size_t drawerQueueLimit)
    : m_clients(clients)
    , m_providers(providers)
    , m_clock(clock)
    , m_drawerQueueLimit(drawerQueueLimit == 0 ? 1 : drawerQueueLimit)
{
    m_drawerThread = std::thread([this] { drawerEventLoop(); });
}

StateHTTPSAdapter::~StateHTTPSAdapter()
{
    {
        std::lock_guard lock(m_queueMutex);
        m_stopping = true;
    }
    m_queueChanged.notify_all();
    m_drawerThread.join();
}

bool StateHTTPSAdapter::CheckNetworkSettings()
{
    return Cartivo::CheckNetworkSettings(m_providers.networkStatus, m_clock);
}

void StateHTTPSAdapter::stateUpdated(StateProvider& provider)
{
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
        if (!message.SerializeToString(&body))
            throw std::runtime_error("the message cannot be serialised");
        const std::string url = endpointUrl(row);
        LogInfo(boost::str(boost::format(std::string(row.logText)) % url));
        const std::shared_ptr<const HttpsClient> client = m_clients.httpsClient();
        if (!client)
            throw NetworkError("the TLS client is not set up");
        std::string received = client->HttpsRequest(std::string(row.method), url, std::string(ContentType), body);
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
    exchange(Endpoint::Power, buildPower(power, sender(), m_clock.now()), nullptr, OnFailure::Swallow);
}

void StateHTTPSAdapter::SendBatteryHealth(int percent)
{
    if (!CheckNetworkSettings())
        return;
    const auto health = static_cast<std::uint32_t>(percent < 0 ? 0 : percent);
    exchange(Endpoint::BatteryHealth, buildBatteryHealth(powerSerial(), sender(), health), nullptr, OnFailure::Swallow);
}

bool StateHTTPSAdapter::RequestPins(std::vector<std::string>& pins)
{
    pins.clear();
    if (!CheckNetworkSettings())
        return false;
    std::string answer;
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
    std::uint64_t dropped = 0;
    {
        std::lock_guard lock(m_queueMutex);
        if (m_drawerQueue.size() >= m_drawerQueueLimit) {
            m_drawerQueue.pop_front();
            dropped = ++m_dropped;
        }
        m_drawerQueue.push_back(std::move(message));
    }
    if (dropped != 0)
        LogWarning("Drawer event queue full: dropped the oldest event (" + std::to_string(dropped)
                   + " dropped so far)");
    m_queueChanged.notify_all();
}

void StateHTTPSAdapter::drawerEventLoop()
{
    std::unique_lock lock(m_queueMutex);
    for (;;) {
        m_queueChanged.wait(lock, [this] { return m_stopping || !m_drawerQueue.empty(); });
        if (m_drawerQueue.empty())
            return; // stopping, nothing left
        Cart::DrawerEvent message = std::move(m_drawerQueue.front());
        m_drawerQueue.pop_front();
        ++m_inFlight;
        lock.unlock();
        try {
            exchange(Endpoint::DrawerEvent, message, nullptr, OnFailure::Swallow);
        } catch (...) {
            // exchange() reports its own failures; nothing may end this thread.
        }
        lock.lock();
        --m_inFlight;
        m_queueChanged.notify_all();
    }
}

void StateHTTPSAdapter::FlushDrawerEvents()
{
    std::unique_lock lock(m_queueMutex);
    m_queueChanged.wait(lock, [this] { return m_drawerQueue.empty() && m_inFlight == 0; });
}

} // namespace Cartivo::Cloud
