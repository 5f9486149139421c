/*
 * Builds the helpers the pipe tests share. It provides a test root taken from a program root
 * registered at static initialisation, a mirror of the seven state providers built from copies of
 * this process's descriptions, and a RawClient that walks the exchange step by step over a
 * LocalConnection. It also parses the type id at the start of a state text. RawClient turns every
 * failure or unexpected message into nullopt or false, so a test sees only that the exchange did
 * not complete, not why.
 */
#include "PipeTestSupport.h"

#include "common/pipe/PipeProtocol.h"
#include "common/state/Providers.h"
#include "support/ProgramRoot.h"

#include <vector>

namespace Cartivo::Test {

namespace {

// Registered once while this file's statics are initialised and then held by reference, so every
// pipeTestRoot call returns the same path.
const ProgramRoot& programRoot = addProgramRoot(ProgramRegistry::OfTheRoot);

} // namespace

std::filesystem::path pipeTestRoot()
{
    return programRoot.path();
}

MirrorProviders::MirrorProviders()
{
    // Types 1 to 7 go into slots 0 to 6. The own provider is dereferenced without a check, so each
    // of the seven must exist.
    for (int type = 1; type <= 7; ++type) {
        const StateProvider& own = *providerOfType(type);
        // Copies the description range into a vector, so the mirror is built from its own table
        // rather than the original's storage.
        const std::vector<ParameterDescription> table(own.descriptor().begin(), own.descriptor().end());
        m_providers.at(static_cast<std::size_t>(type) - 1) =
            std::make_unique<StateProvider>(static_cast<ProviderType>(type), table);
    }
}

StateProvider* MirrorProviders::lookup(int type)
{
    // Out-of-range types give nullptr instead of letting at() throw. For example, 0 or 8 gives
    // nullptr and 3 gives slot 2.
    return type >= 1 && type <= 7 ? m_providers.at(static_cast<std::size_t>(type) - 1).get() : nullptr;
}

RawClient::RawClient(const std::filesystem::path& socket) : m_connection(Platform::LocalConnection::connect(socket))
{
}

std::optional<std::string> RawClient::receive(std::chrono::milliseconds timeout)
{
    const auto received = m_connection->receive(nullptr, timeout);
    // A close, a time-out or any other non-message status all become nullopt.
    if (received.status != Platform::ReceiveStatus::Message)
        return std::nullopt;
    return std::string(received.message.begin(), received.message.end());
}

bool RawClient::send(std::string_view text)
{
    // Sends exactly text.size() bytes, with no terminating zero.
    return m_connection->send({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

std::optional<std::string> RawClient::receiveText()
{
    // The first message must be exactly StartPackage, and the request must be sent, before the
    // payload is read. Otherwise the exchange ends with nullopt and nothing further is sent.
    if (receive() != std::string(Pipe::StartPackage) || !send(Pipe::PackageRequest))
        return std::nullopt;
    auto text = receive();
    if (!text || !send(Pipe::PackageReceived))
        return std::nullopt;
    return text;
}

bool RawClient::waitClosed(std::chrono::milliseconds timeout)
{
    // A fixed deadline means messages arriving meanwhile do not restart the full time-out; each
    // receive gets only the time left.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        // Messages that still arrive are read and discarded. Any status other than closed or timed
        // out keeps the loop going until the deadline.
        const auto received = m_connection->receive(nullptr, left);
        if (received.status == Platform::ReceiveStatus::Closed)
            return true;
        if (received.status == Platform::ReceiveStatus::TimedOut)
            return false;
    }
}

// For example, "StateType:4;CR:50;" has its first ';' at 11, so stoi reads "4" and returns 4. A
// missing ';', a text such as "StateType:;" or a non-number makes stoi throw or the search fail,
// giving -1. stoi stops at the first non-digit, so "StateType:4a;" gives 4.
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
