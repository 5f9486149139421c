// Requests per second of one HttpsRequest loop against the cloud double on
// 127.0.0.1: every request opens its own TLS session (full handshake), as
// the service does, so this is the TLS session's cost per exchange. The
// power message is the body (the most frequent exchange).

#include "common/state/Providers.h"
#include "platform/tls/ClientContext.h"
#include "service/cloud/CloudMessages.h"
#include "service/cloud/Endpoints.h"
#include "service/cloud/HttpsRequest.h"
#include "tools/cloud/CloudDouble.h"
#include "tools/testca/TestCa.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

namespace {

using namespace Cartivo;

struct LocalCloud {
    LocalCloud()
        : folder(std::filesystem::temp_directory_path() / ("cartivo-bench-cloud-" + std::to_string(::getpid())))
        , pki(TestCa::generatePki(folder))
    {
        ::setenv("SSL_CERT_FILE", pki.caCertificate.c_str(), 1);
        server = std::make_unique<CloudDouble::CloudDouble>(
            CloudDouble::Options{pki.serverCertificate, pki.serverKey, 0, std::nullopt});
        client = std::make_unique<Cloud::HttpsClient>(Platform::makeClientContext(Platform::RevocationCheck::Off));
    }
    ~LocalCloud()
    {
        server.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    std::filesystem::path folder;
    TestCa::PkiFiles pki;
    std::unique_ptr<CloudDouble::CloudDouble> server;
    std::unique_ptr<Cloud::HttpsClient> client;
};

void HttpsRequestLoop(benchmark::State& state)
{
    static LocalCloud cloud;
    std::string body;
    Cloud::buildPower(powerProvider(), Cloud::Sender{"bench-key", "S-1-5-21-1-2-3"}, std::chrono::system_clock::now())
        .SerializeToString(&body);
    const std::string url = "https://" + cloud.server->serverAddress() + "/cart/power";
    for (auto _ : state) {
        const std::string answer = cloud.client->HttpsRequest("POST", url, std::string(Cloud::ContentType), body);
        benchmark::DoNotOptimize(answer);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(HttpsRequestLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
