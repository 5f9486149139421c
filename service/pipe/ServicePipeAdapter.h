#pragma once
// The pipe adapter as the service host uses it: the state service adapter
// (common/pipe/StateService.h) with pipe client verification, plus the host's
// server control (start-sequence step 14 starts the server thread; the
// adapter factory's StopAll stops it).

#include "common/pipe/StateService.h"
#include "service/components/ServiceComponents.h"

#include <memory>

namespace Cartivo::Service {

class ServicePipeAdapter final : public StateServiceAdapter, public PipeAdapterControl {
public:
    // Clients are verified with VerifyPipeClient.
    ServicePipeAdapter();
    explicit ServicePipeAdapter(ServerConnection::Options options);

    // Creates the socket and starts the server thread; false (with the
    // reason logged as an error) when it cannot.
    bool StartPipeServer() override;
    void StopPipeServer() override;
};

// For ServiceComponents::makePipeAdapter.
std::unique_ptr<StateAdapter> makeServicePipeAdapter();

} // namespace Cartivo::Service
