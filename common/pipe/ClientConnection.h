#pragma once
// The application's end of the pipe (see ServerConnection.h for the
// service's end and PipeProtocol.h for the exchange).
//
// Use:
//   Cartivo::ClientConnection connection;          // or StateService::client()
//   connection.setUpdateCallback([](std::string_view text) { ... });
//   connection.setLostConnectionCallback([](int error) { ... });
//   connection.open();            // 3 attempts 500 ms apart; false: not (yet) connected
//   connection.startListening();  // always: it reconnects by itself every 10 s
//   ...
//   connection.stopListening();   // or destruction
//
// The pipe thread receives the texts, answers the exchange and calls the
// update callback with each text; when the connection breaks (or never
// opened) it calls the lost-connection callback once with an error number
// and then tries to open the pipe again every ReconnectInterval until it
// succeeds or is stopped. Both callbacks run on the pipe thread and must hand
// work to the GUI thread themselves; they must not call stopListening().
//
// Error numbers given to the lost-connection callback: EPIPE when the service
// closed the connection (or dropped this client); the errno of the failed
// connect when the pipe could not be opened (ENOENT: no service, ECONNREFUSED:
// nobody listening, EACCES); EPERM when the process answering on the socket
// does not run as root, the service account "cartivo" or this user and was
// therefore refused.
//
// Texts are at most Pipe::MaxTextSize bytes; a longer payload is
// acknowledged and dropped with a warning.

#include "common/pipe/PipeProtocol.h"
#include "platform/sync/Event.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include <sys/types.h>

namespace Cartivo::Platform {
class LocalConnection;
}

namespace Cartivo {

class ClientConnection {
public:
    using UpdateCallback = std::function<void(std::string_view text)>;
    using LostConnectionCallback = std::function<void(int error)>;

    // socketPath empty: Paths::pipeSocketPath() (read when opening).
    explicit ClientConnection(std::filesystem::path socketPath = {});
    // stopListening().
    virtual ~ClientConnection();
    ClientConnection(const ClientConnection&) = delete;
    ClientConnection& operator=(const ClientConnection&) = delete;

    // Set before startListening().
    void setUpdateCallback(UpdateCallback callback);
    void setLostConnectionCallback(LostConnectionCallback callback);
    // How long the pipe thread waits between reconnection attempts.
    void setReconnectInterval(std::chrono::milliseconds interval);

    // Tries to connect up to `attempts` times, waiting `interval` after each
    // failed attempt, the last one included (3 attempts: about 1.5 s before
    // giving up). The wait is on the stop event: stopListening() cuts it
    // short. Returns whether the pipe is open. Call before startListening().
    bool open(int attempts = Pipe::OpenAttempts, std::chrono::milliseconds interval = Pipe::OpenRetryInterval);

    // How open() waits after a failed attempt: true ends the attempts (the
    // connection is being stopped). The default waits on the stop event;
    // tests count the waits instead of taking the time.
    using OpenPause = std::function<bool(std::chrono::milliseconds interval)>;
    void setOpenPause(OpenPause pause);

    // Starts the pipe thread, whether or not open() succeeded. Throws
    // std::system_error when the thread cannot be created. Does nothing when
    // the thread already runs.
    void startListening();

    // Logs "Stop listening to the pipe", clears the connected flag, and when
    // the pipe thread runs: "...: Set stop event", signals it, "...: Wait for
    // notification thread", waits for it, "...: Close the notification thread
    // handle"; then, when a connection is open, "Close the pipe" and closes
    // it. Safe to call more than once.
    void stopListening();

    bool connected() const noexcept { return m_connected.load(); }
    // The error number of the last failed open or the last lost connection
    // (0: none yet).
    int lastError() const noexcept { return m_lastError.load(); }

    // Whether a server running as `serverUid` may be trusted by a client
    // running as `ownUid`: root, the service account (when it exists) or the
    // client's own user (a service started by the same user in development).
    static bool serverUidTrusted(uid_t serverUid, uid_t ownUid, std::optional<uid_t> serviceAccountUid);

private:
    bool tryOpen();
    void pipeThread();
    // The connection broke or could not be opened: connected flag cleared,
    // callback told, lost event set.
    void connectionLost(int error);
    bool reconnect();

    std::filesystem::path m_socketPath;
    Platform::Event m_lostEvent{Platform::Event::Reset::Manual};
    Platform::Event m_stopEvent{Platform::Event::Reset::Manual};
    Platform::Event m_readStartEvent{Platform::Event::Reset::Manual, true};
    std::unique_ptr<Platform::LocalConnection> m_connection; // the pipe thread's once it runs
    std::thread m_pipeThread;
    UpdateCallback m_updateCallback;
    LostConnectionCallback m_lostConnectionCallback;
    std::atomic<bool> m_connected{false};
    std::atomic<int> m_lastError{0};
    std::chrono::milliseconds m_reconnectInterval = Pipe::ReconnectInterval;
    OpenPause m_openPause;
    std::mutex m_stopLock;
};

} // namespace Cartivo
