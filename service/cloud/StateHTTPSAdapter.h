#pragma once
// The cloud adapter (kind 2): sends the configuration request, the power
// message and drawer events built from the providers it is handed, and the
// battery health, PIN request and Wi-Fi samples its callers ask for. The
// outcome of every exchange goes into the NetworkStatus provider.
//
// Drawer events and battery health results are not sent on the caller's
// thread (the drawer controller's reader, which must keep serving the
// keypad): each is built at once, stored in the outbox (Outbox.h) on the
// disk, and sent in order by the adapter's own thread, which removes it
// only after a success answer and otherwise tries again later. What waits
// at a restart goes first. The number waiting is the NetworkStatus value
// NetworkEventsWaiting.

#include "common/state/StateAdapter.h"
#include "platform/wlan/WlanScanner.h"
#include "service/cloud/CloudMessages.h"
#include "service/cloud/Endpoints.h"
#include "service/cloud/Outbox.h"
#include "service/components/ServiceComponents.h"

#include <condition_variable>
#include <cstddef>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Cartivo::Platform {
class Clock;
}

namespace Cartivo::Cloud {

class HttpsClient;

// Where the adapter finds its HTTPS client: there is none before the TLS
// client is set up and after it is released (a send then fails as a
// network failure).
class HttpsClientSource {
public:
    virtual ~HttpsClientSource() = default;
    virtual std::shared_ptr<const HttpsClient> httpsClient() const = 0;
};

// Where the outbox lives and how large it may grow.
struct OutboxOptions {
    std::filesystem::path folder;
    OutboxLimits limits;
    Platform::Fs::FileSystem* fs = nullptr; // the real one when null
};

struct CloudProviders {
    StateProvider& networkStatus;
    StateProvider& configuration;
    StateProvider& cartConfiguration;
    StateProvider& power;
};

class StateHTTPSAdapter final : public StateAdapter,
                                public Service::CloudAdapterControl,
                                public Service::BatteryHealthSender {
public:
    // A failed send is tried again after 1 s, then after twice the last
    // wait, at most this long.
    static constexpr std::chrono::milliseconds FirstRetry{1000};
    static constexpr std::chrono::milliseconds LongestRetry{30000};

    // Opens the outbox and starts the sending thread; the destructor ends
    // it after the exchange under way (what waits stays in the outbox).
    StateHTTPSAdapter(const HttpsClientSource& clients, CloudProviders providers, const Platform::Clock& clock,
                      OutboxOptions outbox);
    ~StateHTTPSAdapter() override;
    StateHTTPSAdapter(const StateHTTPSAdapter&) = delete;
    StateHTTPSAdapter& operator=(const StateHTTPSAdapter&) = delete;

    // CartConfiguration, Power and DrawerEvent, when NetworkEnabled is true
    // and the settings are present; every other provider is ignored.
    void stateUpdated(StateProvider& provider) override;
    int adapterKind() const override { return HTTPSKind; }
    // The same without the NetworkEnabled test (control code 132).
    void SendNow(StateProvider& provider) override;

    // ServerAddress and ApiKey both set; NetworkEnabled and its time stamp
    // follow.
    bool CheckNetworkSettings();
    // One BatteryHealth message with the percentage (a negative one is sent
    // as 0), through the outbox; failures set the exchange flag false and
    // are tried again.
    void SendBatteryHealth(int percent) override;
    // Asks for the PIN list. True with the PIN texts when one was received
    // and parsed; false (flag false) when the answer does not parse. A failed
    // exchange throws (after logging and setting the flag false).
    bool RequestPins(std::vector<std::string>& pins);
    // One scan and one WifiSamples message. A failed exchange throws (after
    // logging and setting the flag false); a failed scan is logged and what
    // it delivered is sent.
    void SendWifiSamples(Platform::WlanScanner& scanner);

    // Waits until the outbox is empty, at most `timeout`; true when it is.
    bool WaitUntilSent(std::chrono::milliseconds timeout);
    // Entries waiting in the outbox.
    std::size_t waitingEvents() const;

private:
    void dispatch(StateProvider& provider);
    Sender sender() const;
    std::string powerSerial() const;
    enum class OnFailure { Swallow, Rethrow };
    enum class OnSuccess { Record, Leave };
    // The common sending pattern: true with the answer body on a 200 answer
    // (recorded as a success unless told to leave that to the caller).
    // Failures are logged, recorded and, when told so, passed on.
    bool exchange(Endpoint endpoint, const google::protobuf::Message& message, std::string* answer,
                  OnFailure onFailure, OnSuccess onSuccess = OnSuccess::Record);
    void sendConfiguration();
    void sendPower(StateProvider& power);
    void queueDrawerEvent(StateProvider& event);
    // Stores the message (its API key left out: the current one is added
    // when it is sent) and wakes the sending thread.
    void take(OutboxKind kind, google::protobuf::Message& message);
    void outboxLoop();
    // Sends the oldest entry; false when the exchange failed.
    bool sendOldest();
    void showWaiting();

    const HttpsClientSource& m_clients;
    CloudProviders m_providers;
    const Platform::Clock& m_clock;
    Outbox m_outbox;

    std::mutex m_queueMutex;
    std::condition_variable m_queueChanged;
    bool m_stopping = false;
    std::thread m_outboxThread;
};

} // namespace Cartivo::Cloud
