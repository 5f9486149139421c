/*
 * Adds client verification and server start and stop entry points to the state service adapter.
 * StartPipeServer turns a failed start into false and an error that names the socket path.
 */
#include "service/pipe/ServicePipeAdapter.h"

#include "common/log/Log.h"
#include "platform/paths/Paths.h"
#include "service/pipe/PipeClientVerification.h"

namespace Cartivo::Service {

ServicePipeAdapter::ServicePipeAdapter() : ServicePipeAdapter(ServerConnection::Options{}) {}

ServicePipeAdapter::ServicePipeAdapter(ServerConnection::Options options) : StateServiceAdapter(std::move(options))
{
    // Every peer goes through VerifyPipeClient, with the default locations and owners, before it
    // receives state.
    setClientVerifier([](const Platform::PeerProcess& peer) { return VerifyPipeClient(peer); });
}

bool ServicePipeAdapter::StartPipeServer()
{
    try {
        startServer();
        return true;
    } catch (const std::exception& e) {
        LogError("The pipe cannot be created at " + Platform::Paths::pipeSocketPath().native() + ": " + e.what());
        return false;
    }
}

void ServicePipeAdapter::StopPipeServer()
{
    stopServer();
}

std::unique_ptr<StateAdapter> makeServicePipeAdapter()
{
    return std::make_unique<ServicePipeAdapter>();
}

} // namespace Cartivo::Service
