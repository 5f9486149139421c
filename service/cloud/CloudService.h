#pragma once
// The cloud side of the service host: the TLS client (one context for the
// process, made at start and released at stop), the message-frequency
// settings that the cloud's configuration answer sets, the cloud adapter's
// maker, and the bodies of the four cloud threads.

#include "platform/wlan/WlanScanner.h"
#include "service/cloud/HttpsRequest.h"
#include "service/cloud/StateHTTPSAdapter.h"
#include "service/components/ServiceComponents.h"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace Cartivo::Cloud {

// What the PIN cycle needs of the drawer controller.
class DrawerPinTarget {
public:
    virtual ~DrawerPinTarget() = default;
    // Whether there is a drawer controller and it reports itself connected.
    virtual bool AldConnected() = 0;
    // Hands the PIN texts to the drawer controller; throws std::exception
    // when it cannot.
    virtual void SetPins(const std::vector<std::string>& pins) = 0;
};

class CloudService final : public Service::CloudClient, public HttpsClientSource {
public:
    // providers: the process's (or a test's) NetworkStatus, Configuration,
    // CartConfiguration and Power providers, which outlive this object.
    explicit CloudService(CloudProviders providers, const Platform::Clock& clock, HttpsTimeouts timeouts = {});

    ~CloudService() override;

    // Service::CloudClient
    void InitializeTls(bool checkRevocation) override;
    void WaitForTls() override;
    void ApplyMessageFrequencySettings(Service::ServiceIntervals& intervals) override;
    void CancelExchanges() override;
    void ShutdownTls() override;
    void ReleaseTlsContext() override;

    std::shared_ptr<const HttpsClient> httpsClient() const override;

    // Run after the intervals are applied with the network enabled: the
    // cart logic's drawer settings that come from the cloud. Empty: nothing.
    void setCloudDrawerSettings(std::function<void()> apply) { m_applyCloudDrawerSettings = std::move(apply); }

    // The folder of the cloud adapter's outbox: the service's state folder
    // unless set (tests).
    void setOutboxFolder(std::filesystem::path folder) { m_outboxFolder = std::move(folder); }

    // The cloud adapter over this client, its outbox limits read from the
    // settings.
    std::unique_ptr<StateHTTPSAdapter> makeAdapter() const;

    // The thread bodies. pins and scanner are not owned and must outlive
    // the service's threads.
    Service::WorkerBody configRequestBody() const;
    Service::WorkerBody powerMessageBody() const;
    Service::WorkerBody pinRequestBody(DrawerPinTarget& pins) const;
    Service::WorkerBody wifiScanBody(Platform::WlanScanner& scanner) const;

private:
    void recordIntervalsInUse(std::span<const std::uint32_t> seconds) const;
    CloudProviders m_providers;
    const Platform::Clock& m_clock;
    HttpsTimeouts m_timeouts;
    std::function<void()> m_applyCloudDrawerSettings;
    std::filesystem::path m_outboxFolder;
    struct TlsClient {
        Poco::Net::Context::Ptr context;
        std::shared_ptr<const HttpsClient> client;
    };
    // Under m_mutex: takes the client InitializeTls is making, once made
    // (waits for it), or what making it threw.
    void SettleTls() const;

    mutable std::mutex m_mutex;
    // The client is made on a thread of its own and settled at its first use.
    mutable std::future<TlsClient> m_pendingTls;
    mutable std::exception_ptr m_tlsError;               // why the last InitializeTls made no client
    mutable Poco::Net::Context::Ptr m_context;           // null until settled
    mutable std::shared_ptr<const HttpsClient> m_client; // null until settled, after ShutdownTls
};

} // namespace Cartivo::Cloud
