#include "PipeTestSupport.h"

#include "common/log/Log.h"
#include "common/pipe/PipeProtocol.h"
#include "common/state/Providers.h"
#include "support/ChildProcess.h"
#include "support/TempRoot.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <vector>

namespace Cartivo::Test {

namespace {

class PipeEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        m_root = std::make_unique<TempRoot>();
        m_eventLog = std::make_unique<ScopedEnv>("CARTIVO_EVENT_LOG", (m_root->path() / "events.jsonl").string());
        ASSERT_TRUE(ConfigureFileLog((m_root->path() / "pipe-test.log").string()));
        SetLevel(1);
    }

    void TearDown() override
    {
        m_eventLog.reset();
        m_root.reset();
    }

    std::filesystem::path root() const { return m_root->path(); }

private:
    std::unique_ptr<TempRoot> m_root;
    std::unique_ptr<ScopedEnv> m_eventLog;
};

PipeEnvironment* const environment =
    static_cast<PipeEnvironment*>(::testing::AddGlobalTestEnvironment(new PipeEnvironment));

} // namespace

std::filesystem::path pipeTestRoot()
{
    return environment->root();
}

std::filesystem::path pipeTestLogPath()
{
    return environment->root() / "pipe-test.log";
}

LogCapture::LogCapture()
{
    std::error_code error;
    const auto size = std::filesystem::file_size(pipeTestLogPath(), error);
    m_start = error ? 0 : size;
}

std::string LogCapture::text() const
{
    std::ifstream in(pipeTestLogPath(), std::ios::binary);
    in.seekg(static_cast<std::streamoff>(m_start));
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

bool LogCapture::waitFor(std::string_view needle, std::chrono::milliseconds timeout) const
{
    return waitUntil([&] { return text().find(needle) != std::string::npos; }, timeout);
}

MirrorProviders::MirrorProviders()
{
    for (int type = 1; type <= 7; ++type) {
        const StateProvider& own = *providerOfType(type);
        const std::vector<ParameterDescription> table(own.descriptor().begin(), own.descriptor().end());
        m_providers.at(static_cast<std::size_t>(type) - 1) =
            std::make_unique<StateProvider>(static_cast<ProviderType>(type), table);
    }
}

StateProvider* MirrorProviders::lookup(int type)
{
    return type >= 1 && type <= 7 ? m_providers.at(static_cast<std::size_t>(type) - 1).get() : nullptr;
}

RawClient::RawClient(const std::filesystem::path& socket) : m_connection(Platform::LocalConnection::connect(socket))
{
}

std::optional<std::string> RawClient::receive(std::chrono::milliseconds timeout)
{
    const auto received = m_connection->receive(nullptr, timeout);
    if (received.status != Platform::ReceiveStatus::Message)
        return std::nullopt;
    return std::string(received.message.begin(), received.message.end());
}

bool RawClient::send(std::string_view text)
{
    return m_connection->send({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

std::optional<std::string> RawClient::receiveText()
{
    if (receive() != std::string(Pipe::StartPackage) || !send(Pipe::PackageRequest))
        return std::nullopt;
    auto text = receive();
    if (!text || !send(Pipe::PackageReceived))
        return std::nullopt;
    return text;
}

bool RawClient::waitClosed(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        const auto received = m_connection->receive(nullptr, left);
        if (received.status == Platform::ReceiveStatus::Closed)
            return true;
        if (received.status == Platform::ReceiveStatus::TimedOut)
            return false;
    }
}

int stateTypeOf(std::string_view text)
{
    constexpr std::string_view prefix = "StateType:";
    if (text.substr(0, prefix.size()) != prefix)
        return -1;
    const auto end = text.find(';');
    if (end == std::string_view::npos)
        return -1;
    try {
        return std::stoi(std::string(text.substr(prefix.size(), end - prefix.size())));
    } catch (const std::exception&) {
        return -1;
    }
}

} // namespace Cartivo::Test
