#pragma once
// What the benches that time the pipe share: a private folder for its socket
// and the service's pipe adapter listening on it. Clients are accepted
// without the process check, which bench clients (not installed) would fail.

#include "common/pipe/StateService.h"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <unistd.h>

namespace Cartivo::Bench {

// A private folder for the socket, removed at exit.
class SocketFolder {
public:
    SocketFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "cartivo-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            std::abort();
        m_path = pattern;
    }
    ~SocketFolder() { std::filesystem::remove_all(m_path); }
    SocketFolder(const SocketFolder&) = delete;
    SocketFolder& operator=(const SocketFolder&) = delete;

    std::filesystem::path socket() const { return m_path / "norvpipe"; }

private:
    std::filesystem::path m_path;
};

// The pipe adapter, serving on socket.
inline std::unique_ptr<StateServiceAdapter> startPipeAdapter(const std::filesystem::path& socket)
{
    ServerConnection::Options options;
    options.socketPath = socket;
    options.maxClients = 0; // clients of earlier iterations may still be leaving
    auto adapter = std::make_unique<StateServiceAdapter>(options);
    adapter->setClientVerifier([](const Platform::PeerProcess&) { return true; });
    adapter->startServer();
    return adapter;
}

} // namespace Cartivo::Bench
