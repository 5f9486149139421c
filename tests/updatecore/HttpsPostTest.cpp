// The update check's exchange under the shared time limit, against a server
// on 127.0.0.1 that drips its answer one byte at a time: every byte comes
// well within any receive time-out, the whole answer does not.

#include "updatecore/HttpsPost.h"

#include "platform/tls/ExchangeDeadline.h"
#include "support/TempRoot.h"
#include "tools/testca/TestCa.h"
#include "updatecore/UpdateTestServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <optional>
#include <string>

namespace Cartivo::Test {
namespace {

using namespace std::chrono_literals;

struct DripCase {
    const char* name;
    std::size_t answerBytes;
    std::chrono::milliseconds drip;
    std::chrono::milliseconds limit;
    bool completes;
};

void PrintTo(const DripCase& c, std::ostream* os)
{
    *os << c.name;
}

const DripCase kDripCases[] = {
    {"EndsWithinTheLimit", 20, 20ms, 5000ms, true},
    {"CutOffAtTheLimit", 400, 50ms, 1000ms, false},
};

class DrippingServer : public testing::TestWithParam<DripCase> {
protected:
    void SetUp() override
    {
        // The server writes on after the client has gone.
        std::signal(SIGPIPE, SIG_IGN);
        const TestCa::CertificateAuthority ca("Cartivo Test CA");
        ca.writeCertificate(m_folder / "ca.pem");
        ca.issueServerCertificate({}, m_folder / "server.pem", m_folder / "server-key.pem");
        m_trust.emplace("SSL_CERT_FILE", (m_folder / "ca.pem").string());
        m_server.emplace(m_folder / "server.pem", m_folder / "server-key.pem");
    }

    TempFolder m_folder;
    std::optional<ScopedEnv> m_trust;
    std::optional<UpdateTestServer> m_server;
};

TEST_P(DrippingServer, TheWholeExchangeKeepsTheTimeLimit)
{
    const DripCase& c = GetParam();
    const std::string body(c.answerBytes, 'x');
    m_server->setAnswer("/check", {200, body, c.drip});
    const Poco::URI address = UpdateCore::parseServerAddress(m_server->url("/check"));
    UpdateCore::PostLimits limits{1024 * 1024};
    limits.overall = c.limit;

    const auto started = std::chrono::steady_clock::now();
    if (c.completes) {
        EXPECT_EQ(UpdateCore::postXml(address, "<Cartivo/>", limits), body);
        return;
    }
    try {
        UpdateCore::postXml(address, "<Cartivo/>", limits);
        FAIL() << "a dripped answer of " << c.answerBytes << " bytes was taken whole";
    } catch (const UpdateCore::ExchangeError& e) {
        EXPECT_STREQ(e.what(), Platform::ExchangeTookTooLong);
    }
    // Far below the 20 s the drip would take: the exchange ended at its limit.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    EXPECT_EQ(m_server->requests().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(UpdateCheck, DrippingServer, testing::ValuesIn(kDripCases),
                         [](const testing::TestParamInfo<DripCase>& info) { return info.param.name; });

} // namespace
} // namespace Cartivo::Test
