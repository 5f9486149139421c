/*
 * Builds the state service's two pipe ends and the service-side adapter that feeds the server. The
 * adapter registers itself as the server's connection listener when it is constructed. It
 * broadcasts each updated provider's published state text through send() and queues the initial
 * providers into every newly accepted client. The adapter's destructor stops the server before it
 * unregisters, so no clientConnected call can still be running on the accept thread when the
 * adapter goes away.
 */
#include "common/pipe/StateService.h"

#include "common/log/Log.h"
#include "common/pipe/StateText.h"
#include "common/state/Providers.h"

namespace Cartivo {

StateService::StateService() : StateService(ServerConnection::Options{}) {}

StateService::StateService(ServerConnection::Options serverOptions, std::filesystem::path clientSocketPath)
    : m_client(std::move(clientSocketPath)), m_server(std::move(serverOptions))
{
}

StateService::~StateService()
{
    // The server end is stopped first and the client end second; each end is stopped through its
    // own call.
    m_server.stop();
    m_client.stopListening();
}

// ---------------------------------------------------------------------------

StateServiceAdapter::StateServiceAdapter() : StateServiceAdapter(ServerConnection::Options{}) {}

StateServiceAdapter::StateServiceAdapter(ServerConnection::Options serverOptions, ProviderLookup providers)
    : m_stateService(std::move(serverOptions)), m_providers(std::move(providers))
{
    // An empty lookup falls back to this process's own providers, so the default constructor
    // serves the live state.
    if (!m_providers)
        m_providers = [](ProviderType type) { return providerOfType(type); };
    m_stateService.server().addConnectionListener(this);
}

StateServiceAdapter::~StateServiceAdapter()
{
    // The client threads must be gone before the listener is.
    m_stateService.server().stop();
    m_stateService.server().removeConnectionListener(this);
}

void StateServiceAdapter::stateUpdated(StateProvider& provider)
{
    m_stateService.server().send(publishedStateText(provider));
}

void StateServiceAdapter::clientConnected(ServerConnection::ClientConnection& client)
{
    // The providers go out in InitialState's order; a provider the lookup does not have (null) is
    // skipped, so the rest still arrive in that order.
    for (const ProviderType type : InitialState) {
        StateProvider* provider = m_providers(type);
        if (!provider)
            continue;
        // Stops at the first text that cannot be queued. A client that has gone, or was dropped
        // for a full queue, gets nothing more, and the remaining providers are not formatted.
        if (!client.connected() || !client.queue(publishedStateText(*provider)))
            return;
    }
}

void StateServiceAdapter::setClientVerifier(ServerConnection::ClientVerifier verifier)
{
    m_stateService.server().setClientVerifier(std::move(verifier));
}

void StateServiceAdapter::startServer()
{
    m_stateService.server().start();
}

void StateServiceAdapter::stopServer()
{
    m_stateService.server().stop();
}

} // namespace Cartivo
