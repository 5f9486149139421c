#pragma once
// What the pipe tests share: the program's throw-away CARTIVO_ROOT (with the
// program log, support/ProgramLog.h, for reading what was logged), mirror
// providers for reading texts back, and a hand-driven raw client.

#include "common/state/StateProvider.h"
#include "platform/localsocket/LocalSocket.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace Cartivo::Test {

std::filesystem::path pipeTestRoot();

// A second set of the seven providers, built from the same descriptions as
// this process's own, standing in for the application's mirror.
class MirrorProviders {
public:
    MirrorProviders();
    StateProvider& of(ProviderType type) { return *m_providers.at(static_cast<std::size_t>(type) - 1); }
    StateProvider* lookup(int type);

private:
    std::array<std::unique_ptr<StateProvider>, 7> m_providers;
};

// A client that speaks the exchange by hand.
class RawClient {
public:
    explicit RawClient(const std::filesystem::path& socket);
    Platform::LocalConnection& connection() { return *m_connection; }
    // The next message as text; nullopt when the connection closed or
    // nothing came within the (generous) time-out.
    std::optional<std::string> receive(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    bool send(std::string_view text);
    // One whole exchange: StartPackage, PackageRequest, the text, PackageReceived.
    std::optional<std::string> receiveText();
    // Waits until the server closes the connection (true) or the time-out.
    bool waitClosed(std::chrono::milliseconds timeout = std::chrono::seconds(10));

private:
    std::unique_ptr<Platform::LocalConnection> m_connection;
};

// The type id at the start of a state text ("StateType:<n>;..."), -1 when none.
int stateTypeOf(std::string_view text);

} // namespace Cartivo::Test
