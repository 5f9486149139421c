// The outbox's costs.
//
//   bench_cloud_outbox [FOLDER] [EVENTS]
//
// 1. Appends per second, each flushed to the disk (fdatasync), in FOLDER
//    (default: the current folder; give one on the disk the service uses,
//    not a tmpfs), and the same with each entry removed again at once (the
//    network up: append, read back, mark done).
// 2. The time from a drawer event handed to the cloud adapter to its arrival
//    at the cloud double on 127.0.0.1 with the network up, one event every
//    30 ms (EVENTS of them, default 200): through the outbox, and through an
//    in-memory queue and sending thread made as the adapter had it before the
//    outbox (same message, same HTTPS client, no disk). Goal: the outbox's
//    median no worse than twice the in-memory one.
//
//   bench_cloud_outbox feed STATE_FOLDER SERVER_ADDRESS FIRST COUNT
//
// The service's cloud side alone, for kill_cycles.sh: the outbox in
// STATE_FOLDER, reporting to SERVER_ADDRESS (SSL_CERT_FILE trusts it); hands
// COUNT drawer events to the cloud adapter, PIN texts pinText(FIRST) on,
// prints "taken N" once each is taken, then sends until killed.

#include "common/settings/NetworkSettings.h"
#include "common/settings/Settings.h"
#include "common/state/Providers.h"
#include "platform/clock/Clock.h"
#include "platform/tls/ClientContext.h"
#include "service/cloud/CloudMessages.h"
#include "service/cloud/CloudService.h"
#include "service/cloud/Endpoints.h"
#include "service/cloud/HttpsRequest.h"
#include "service/cloud/Outbox.h"
#include "tools/cloud/CloudDouble.h"
#include "tools/testca/TestCa.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace Cartivo;
using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

void appendRate(const std::filesystem::path& folder)
{
    std::string body;
    Cloud::buildDrawerEvent(drawerEventProvider(), "PM-1", Cloud::Sender{"", "S-1-5-21-1-2-3"},
                            std::chrono::system_clock::now())
        .SerializeToString(&body);
    constexpr int Count = 2000;
    for (const bool remove : {false, true}) {
        std::filesystem::remove_all(folder);
        Cloud::Outbox outbox(Platform::Fs::fileSystem(), folder, {}, Platform::Clock::system());
        const auto start = Clock::now();
        for (int i = 0; i < Count; ++i) {
            outbox.append(Cloud::OutboxKind::DrawerEvent, body);
            if (remove)
                outbox.remove(outbox.front()->sequence);
        }
        const double elapsed = seconds(Clock::now() - start);
        std::cout << (remove ? "append, read back and remove" : "append with fdatasync") << ": " << Count
                  << " events of " << body.size() << " bytes in " << std::fixed << std::setprecision(2) << elapsed
                  << " s = " << std::setprecision(0) << Count / elapsed << " events/s" << std::endl;
    }
    std::filesystem::remove_all(folder);
}

struct Summary {
    double median, p90, max;
};

Summary summarise(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return {values[values.size() / 2], values[values.size() * 9 / 10], values.back()};
}

void print(const char* what, const Summary& s)
{
    std::cout << what << ": median " << std::setprecision(2) << s.median << " ms, p90 " << s.p90 << " ms, max "
              << s.max << " ms" << std::endl;
}

// The latencies of the drawer events the double received since `from`,
// against the times they were handed over.
std::vector<double> latencies(const CloudDouble::CloudDouble& cloud, std::size_t from,
                              const std::vector<Clock::time_point>& handed)
{
    const auto requests = cloud.requests();
    std::vector<double> out;
    for (std::size_t i = 0; i < handed.size() && from + i < requests.size(); ++i)
        out.push_back(ms(requests[from + i].received - handed[i]));
    return out;
}

bool waitFor(const CloudDouble::CloudDouble& cloud, std::size_t count)
{
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (cloud.requests().size() < count) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The sending side as it was before the outbox: a deque and a thread.
class InMemoryQueue {
public:
    InMemoryQueue(const Cloud::HttpsClient& client, std::string url) : m_client(client), m_url(std::move(url))
    {
        m_thread = std::thread([this] { run(); });
    }
    ~InMemoryQueue()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }
    void push(Cart::DrawerEvent message)
    {
        {
            std::lock_guard lock(m_mutex);
            m_queue.push_back(std::move(message));
        }
        m_changed.notify_all();
    }

private:
    void run()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
            if (m_queue.empty())
                return;
            Cart::DrawerEvent message = std::move(m_queue.front());
            m_queue.pop_front();
            lock.unlock();
            std::string body;
            message.SerializeToString(&body);
            try {
                m_client.HttpsRequest("POST", m_url, std::string(Cloud::ContentType), body);
            } catch (const std::exception& e) {
                std::cerr << "send failed: " << e.what() << std::endl;
            }
            lock.lock();
        }
    }
    const Cloud::HttpsClient& m_client;
    const std::string m_url;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Cart::DrawerEvent> m_queue;
    bool m_stopping = false;
    std::thread m_thread;
};

void latency(const std::filesystem::path& folder, int events)
{
    const std::filesystem::path pkiFolder = folder / "pki";
    const auto pki = TestCa::generatePki(pkiFolder);
    ::setenv("SSL_CERT_FILE", pki.caCertificate.c_str(), 1);
    CloudDouble::CloudDouble cloud(CloudDouble::Options{pki.serverCertificate, pki.serverKey, 0, std::nullopt});
    configParameter(ConfigIndex::ServerAddress).setString(cloud.serverAddress());
    configParameter(ConfigIndex::ApiKey).setString("bench-key");
    InitNetworkStatus(networkStatusProvider());
    StateProvider& event = drawerEventProvider();
    event.parameter(DrawerEventIndex::DrawerType).setLong(2);
    event.parameter(DrawerEventIndex::EventCode).setLong(10);
    event.parameter(DrawerEventIndex::Pin).setString("1234");
    const auto gap = std::chrono::milliseconds(30);

    // In memory, as before.
    std::vector<Clock::time_point> handed;
    {
        Cloud::HttpsClient client(Platform::makeClientContext(Platform::RevocationCheck::Off));
        InMemoryQueue queue(client, "https://" + cloud.serverAddress() + "/cart/drawer_event");
        for (int i = 0; i < events; ++i) {
            handed.push_back(Clock::now());
            queue.push(Cloud::buildDrawerEvent(event, "PM-1", Cloud::Sender{"bench-key", "S-1-5-21-1-2-3"},
                                               std::chrono::system_clock::now()));
            std::this_thread::sleep_for(gap);
        }
        waitFor(cloud, static_cast<std::size_t>(events));
    }
    const Summary memory = summarise(latencies(cloud, 0, handed));

    // Through the outbox.
    handed.clear();
    const std::size_t from = cloud.requests().size();
    std::filesystem::remove_all(folder / "state");
    Cloud::CloudService service(Cloud::CloudProviders{networkStatusProvider(), configurationProvider(),
                                                      cartConfigurationProvider(), powerProvider()},
                                Platform::Clock::system());
    service.setOutboxFolder(folder / "state");
    service.InitializeTls(false);
    {
        auto adapter = service.makeAdapter();
        for (int i = 0; i < events; ++i) {
            handed.push_back(Clock::now());
            adapter->stateUpdated(event);
            std::this_thread::sleep_for(gap);
        }
        adapter->WaitUntilSent(std::chrono::seconds(60));
    }
    service.ShutdownTls();
    const Summary outbox = summarise(latencies(cloud, from, handed));

    std::cout << events << " drawer events, one every " << gap.count() << " ms, to the double on 127.0.0.1:"
              << std::endl;
    print("  in-memory queue (before)", memory);
    print("  outbox (fdatasync)      ", outbox);
    std::cout << "  median ratio outbox / in-memory: " << outbox.median / memory.median << " (goal <= 2)" << std::endl;
}

// "3" and n in six digits 1-7, as kill_cycles.sh writes them.
std::string pinText(int n)
{
    std::string digits;
    for (int i = 0; i < 6; ++i, n /= 7)
        digits.insert(digits.begin(), static_cast<char>('1' + n % 7));
    return "3" + digits;
}

int feed(const std::filesystem::path& state, const std::string& server, int first, int count)
{
    configParameter(ConfigIndex::ServerAddress).setString(server);
    configParameter(ConfigIndex::ApiKey).setString("bench-key");
    InitNetworkStatus(networkStatusProvider());
    Cloud::CloudService service(Cloud::CloudProviders{networkStatusProvider(), configurationProvider(),
                                                      cartConfigurationProvider(), powerProvider()},
                                Platform::Clock::system());
    service.setOutboxFolder(state);
    service.InitializeTls(false);
    auto adapter = service.makeAdapter();
    StateProvider& event = drawerEventProvider();
    event.parameter(DrawerEventIndex::DrawerType).setLong(2);
    event.parameter(DrawerEventIndex::EventCode).setLong(40);
    for (int i = first; i < first + count; ++i) {
        event.parameter(DrawerEventIndex::Pin).setString(pinText(i));
        adapter->stateUpdated(event);
        std::cout << "taken " << i << std::endl;
    }
    for (;;)
        std::this_thread::sleep_for(std::chrono::hours(1));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 6 && std::string(argv[1]) == "feed")
        return feed(argv[2], argv[3], std::atoi(argv[4]), std::atoi(argv[5]));
    const std::filesystem::path base = argc > 1 ? std::filesystem::path(argv[1]) : std::filesystem::current_path();
    const int events = argc > 2 ? std::max(10, std::atoi(argv[2])) : 200;
    const std::filesystem::path folder = base / ("cartivo-outbox-bench-" + std::to_string(::getpid()));
    try {
        appendRate(folder / "append");
        latency(folder, events);
    } catch (const std::exception& e) {
        std::cerr << "bench_cloud_outbox: " << e.what() << std::endl;
        std::filesystem::remove_all(folder);
        return 1;
    }
    std::filesystem::remove_all(folder);
    return 0;
}
