#pragma once
// Serves a Simulator on a local socket: one thread accepts, one thread per
// client decodes request frames, answers them, and the client's session
// sends it input reports and hot-plug events. Bad frames are answered with
// an error frame; the connection and the simulator carry on.

#include "platform/localsocket/LocalSocket.h"
#include "platform/sync/Event.h"
#include "sim/core/Simulator.h"

#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace Cartivo::Sim {

class SimServer {
public:
    // Listens at path (any local user may connect) and starts serving.
    // Throws std::system_error when the socket cannot be made.
    SimServer(Simulator& simulator, const std::filesystem::path& path);
    // Stops accepting, closes every connection and joins every thread.
    ~SimServer();
    SimServer(const SimServer&) = delete;
    SimServer& operator=(const SimServer&) = delete;

    const std::filesystem::path& path() const { return m_server.path(); }
    std::size_t clientCount() const { return m_server.connectionCount(); }

private:
    class Client;
    void acceptLoop();
    // Sends the events of session to connection from now on, when key is
    // the session's. Returns whether it did.
    bool attachEvents(std::uint32_t session, std::uint64_t key,
                      const std::shared_ptr<Platform::LocalConnection>& connection);

    Simulator& m_simulator;
    Platform::LocalServer m_server;
    Platform::Event m_stop;
    std::mutex m_mutex;
    std::list<std::unique_ptr<Client>> m_clients;
    std::thread m_acceptThread;
};

} // namespace Cartivo::Sim
