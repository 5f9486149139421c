#pragma once
// The cloud adapter (kind 2): sends the configuration request, the power
// message and drawer events built from the providers it is handed, and the
// battery health, PIN request and Wi-Fi samples its callers ask for. The
// outcome of every exchange goes into the NetworkStatus provider.
//
// Drawer events are not sent on the caller's thread (the drawer
// controller's reader, which must keep serving the keypad): each is built
// at once from the DrawerEvent provider, queued, and sent in order by the
// adapter's own thread. The queue is bounded; when it is full the oldest
// event is dropped and a warning counts the drops.

#include "common/state/StateAdapter.h"
#include "platform/wlan/WlanScanner.h"
#include "service/cloud/CloudMessages.h"
#include "service/cloud/Endpoints.h"
#include "service/components/ServiceComponents.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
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
    static constexpr std::size_t DefaultDrawerQueueLimit = 1000;

    // Starts the drawer-event thread; the destructor sends what is still
    // queued when the cloud answers, then ends it.
    StateHTTPSAdapter(const HttpsClientSource& clients, CloudProviders providers, const Platform::Clock& clock,
                      std::size_t drawerQueueLimit = DefaultDrawerQueueLimit);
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
    // as 0); failures only set the exchange flag false.
    void SendBatteryHealth(int percent) override;
    // Asks for the PIN list. True with the PIN texts when one was received
    // and parsed; false (flag false) when the answer does not parse. A failed
    // exchange throws (after logging and setting the flag false).
    bool RequestPins(std::vector<std::string>& pins);
    // One scan and one WifiSamples message. A failed exchange throws (after
    // logging and setting the flag false); a failed scan is logged and what
    // it delivered is sent.
    void SendWifiSamples(Platform::WlanScanner& scanner);

    // Blocks until every drawer event queued so far has been sent or given
    // up; for orderly shutdown and tests.
    void FlushDrawerEvents();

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
    void drawerEventLoop();

    const HttpsClientSource& m_clients;
    CloudProviders m_providers;
    const Platform::Clock& m_clock;
    const std::size_t m_drawerQueueLimit;

    std::mutex m_queueMutex;
    std::condition_variable m_queueChanged;
    std::deque<Cart::DrawerEvent> m_drawerQueue;
    std::size_t m_inFlight = 0;
    std::uint64_t m_dropped = 0;
    bool m_stopping = false;
    std::thread m_drawerThread;
};

} // namespace Cartivo::Cloud
