#pragma once
// The state service: providers to texts on the service side, texts back into
// providers on the application side (StateText.h), over the pipe
// (ServerConnection.h, ClientConnection.h).
//
// StateService holds one pipe end of each kind; the service uses only the
// server, the application only the client.
//
// StateServiceAdapter is the service's pipe adapter (adapter kind 0): every
// provider handed to it is broadcast to every connected application, and
// every newly connected application first receives the full current state:
// CartConfiguration, Configuration, NetworkStatus, Power, DrawerStatus6 and
// DrawerStatus15, in that order (DrawerEvent only travels as events happen).

#include "common/pipe/ClientConnection.h"
#include "common/pipe/ServerConnection.h"
#include "common/state/StateAdapter.h"

#include <array>
#include <functional>

namespace Cartivo {

class StateService {
public:
    StateService();
    explicit StateService(ServerConnection::Options serverOptions, std::filesystem::path clientSocketPath = {});
    // Stops and frees both ends.
    virtual ~StateService();
    StateService(const StateService&) = delete;
    StateService& operator=(const StateService&) = delete;

    ClientConnection& client() noexcept { return m_client; }
    ServerConnection& server() noexcept { return m_server; }

private:
    ClientConnection m_client;
    ServerConnection m_server;
};

class StateServiceAdapter : public StateAdapter, public ServerConnection::ConnectionListener {
public:
    // The providers a new client receives, in order.
    static constexpr std::array<ProviderType, 6> InitialState{
        ProviderType::CartConfiguration, ProviderType::Configuration, ProviderType::NetworkStatus,
        ProviderType::Power,             ProviderType::DrawerStatus6, ProviderType::DrawerStatus15,
    };

    // Where the adapter reads the providers it sends to new clients.
    using ProviderLookup = std::function<StateProvider*(ProviderType type)>;

    // Creates the state service and registers with its server. The server is
    // not started here (startServer; the service does it at start). The
    // providers default to this process's own.
    StateServiceAdapter();
    explicit StateServiceAdapter(ServerConnection::Options serverOptions, ProviderLookup providers = {});
    ~StateServiceAdapter() override;

    // Broadcasts the provider's state text to every connected client.
    void stateUpdated(StateProvider& provider) override;
    int adapterKind() const override { return StateServiceKind; }
    // Queues the initial state into the new client.
    void clientConnected(ServerConnection::ClientConnection& client) override;

    void setClientVerifier(ServerConnection::ClientVerifier verifier);
    // ServerConnection::start: throws std::system_error when it cannot.
    void startServer();
    void stopServer();

    StateService& stateService() noexcept { return m_stateService; }

private:
    StateService m_stateService;
    ProviderLookup m_providers;
};

} // namespace Cartivo
