#pragma once
// The real StateLink: the pipe's client end inside a StateService, as the
// connection provider of the application.

#include "app/StateLink.h"

#include <filesystem>
#include <memory>

namespace Cartivo {
class StateService;
}

namespace Cartivo::App {

class CartivoClientConnectionProvider : public StateLink {
public:
    // socketPath empty: the service's pipe under the process's CARTIVO_ROOT.
    explicit CartivoClientConnectionProvider(std::filesystem::path socketPath = {});
    ~CartivoClientConnectionProvider() override;

    // Three attempts 500 ms apart, then the pipe thread, which reconnects
    // every 10 seconds after a loss.
    bool start(TextCallback onText, LostCallback onLost) override;
    void stop() override;
    bool isOpen() const override;

private:
    std::unique_ptr<StateService> m_service;
    bool m_started = false;
};

} // namespace Cartivo::App
