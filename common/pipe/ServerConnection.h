#pragma once
// The service's end of the pipe: a local SEQPACKET socket at
// Paths::pipeSocketPath() (mode 0666: every local user may connect), an accept
// thread, and one thread per connected application that delivers the texts
// queued for it with the package exchange (PipeProtocol.h):
//
//   StartPackage -> PackageRequest (within 100 ms) -> the text ->
//   PackageReceived (within 100 ms)
//
// A client that answers late or wrongly, or whose socket breaks, is dropped;
// the application reconnects and gets the full state again. A client is
// verified (setClientVerifier) when it is accepted, and one that fails is
// closed at once; it is verified again after its first StartPackage
// exchange, before its first text, and dropped if it fails then or now runs
// another executable than at accept (a trusted program forked by an
// untrusted one that then exec()s, or the reverse). At most three clients
// are served at once, at most MaxClientsPerUid of one uid; a client over
// either limit is accepted and closed at once, and the server goes on
// accepting, so a new client gets in as soon as one leaves. At most
// Pipe::AcceptsPerSecond connections are taken per second, whoever makes
// them; the rest wait in the listen queue. Refusals are
// logged in full a few times per minute and uid, then counted in one line a
// minute. An accept that fails (out of descriptors, say) is retried after a
// back-off (Platform::acceptBackOff), logged once per back-off step. A client whose queue grows
// beyond MaxQueuedTexts, or that does not take a write within WriteTimeout,
// is dropped with a warning.
//
// Threads and locks: send() may be called from any thread; it takes the
// client-list lock and then each client's queue lock (always in that order).
// Listeners run on the accept thread and may queue texts into the new client
// directly. At stop every client thread first delivers the texts queued for
// it (the service's last Power among them), all within one WriteTimeout, and
// an exchange under way is finished rather than cut (each of its waits is
// bounded); stop() returns when the accept thread and every client thread
// have ended.

#include "common/pipe/PipeProtocol.h"
#include "platform/process/PeerProcess.h"
#include "platform/ratelimit/UidLimits.h"
#include "platform/sync/Event.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace Cartivo::Platform {
class LocalConnection;
class LocalServer;
} // namespace Cartivo::Platform

namespace Cartivo {

class ServerConnection {
public:
    // One connected application, shared by the client list and the client's
    // own thread.
    class ClientConnection {
    public:
        ClientConnection(std::unique_ptr<Platform::LocalConnection> connection, Platform::PeerProcess peer,
                         std::size_t maxQueued);
        ~ClientConnection();
        ClientConnection(const ClientConnection&) = delete;
        ClientConnection& operator=(const ClientConnection&) = delete;

        // Appends a text to the client's queue and wakes its thread. Returns
        // false, queuing nothing, when the client is not connected (any more)
        // or the text is empty or longer than Pipe::MaxTextSize. A client
        // whose queue is full is dropped with a warning (false as well).
        bool queue(std::string text);
        // Clears the connected flag; the client's thread ends and closes the
        // socket.
        void drop();
        bool connected() const noexcept { return m_connected.load(); }
        // Texts waiting (the number queued and not yet taken).
        std::size_t queuedCount() const;
        // The process at the other end, pinned at accept time.
        const Platform::PeerProcess& peer() const noexcept { return m_peer; }
        // The executable it ran when it was accepted (unset when it could
        // not be read then).
        const std::optional<Platform::PeerProcess::Executable>& acceptedImage() const noexcept
        {
            return m_acceptedImage;
        }

    private:
        friend class ServerConnection;
        bool takeOldest(std::string& text);

        std::unique_ptr<Platform::LocalConnection> m_connection; // used by the client thread only
        Platform::PeerProcess m_peer;
        std::optional<Platform::PeerProcess::Executable> m_acceptedImage;
        Platform::Event m_messageEvent{Platform::Event::Reset::Auto};
        mutable std::mutex m_queueLock;
        std::deque<std::string> m_queue;
        std::size_t m_count = 0;
        const std::size_t m_maxQueued;
        std::atomic<bool> m_connected{true};
        std::atomic<bool> m_finished{false};
    };

    class ConnectionListener {
    public:
        virtual ~ConnectionListener() = default;
        // A client was accepted (runs on the accept thread, before the
        // client's first exchange may have started).
        virtual void clientConnected(ClientConnection& client) = 0;
    };

    // Decides once per connection, before the first text, whether the peer
    // may receive state. Runs on the client's thread; must not throw (an
    // exception counts as a refusal).
    using ClientVerifier = std::function<bool(const Platform::PeerProcess& peer)>;

    struct Options {
        std::filesystem::path socketPath; // empty: Paths::pipeSocketPath() at start()
        std::size_t maxClients = Pipe::MaxClients; // 0: no limit
        std::size_t maxClientsPerUid = Pipe::MaxClientsPerUid; // 0: no limit
        double acceptsPerSecond = Pipe::AcceptsPerSecond;      // 0: no limit
        std::size_t maxQueuedTexts = Pipe::MaxQueuedTexts;
        std::chrono::milliseconds acknowledgementTimeout = Pipe::AcknowledgementTimeout;
        std::chrono::milliseconds writeTimeout = Pipe::WriteTimeout;
    };

    ServerConnection();
    explicit ServerConnection(Options options);
    // Stops a running server.
    virtual ~ServerConnection();
    ServerConnection(const ServerConnection&) = delete;
    ServerConnection& operator=(const ServerConnection&) = delete;

    // Without a verifier every client is refused before its first text.
    void setClientVerifier(ClientVerifier verifier);

    // Creates the socket and starts the accept thread. Throws
    // std::system_error when the socket cannot be made (EADDRINUSE: another
    // server is listening there) or the thread cannot be started. Does
    // nothing when already running.
    void start();
    bool running() const;

    // Queues the text for every connected client, then removes the clients
    // that are gone from the list. A text that is empty or longer than
    // Pipe::MaxTextSize is not sent (warning).
    void send(const std::string& text);

    // Registers a listener (not owned). Throws std::runtime_error "The
    // listener was already in the server’s list of client connection
    // listeners." when it is already there.
    void addConnectionListener(ConnectionListener* listener);
    void removeConnectionListener(ConnectionListener* listener);

    // Ends the accept thread and every client thread, closes every client and
    // removes the socket file. Logs "Initiate stopping of the pipe service
    // thread" and "The pipe service thread stopped" when a server was running.
    void stop();

    // Clients in the list that are still connected.
    std::size_t clientCount() const;
    // The socket the server listens on (empty before start()).
    std::filesystem::path socketPath() const;

private:
    struct ClientThread {
        std::shared_ptr<ClientConnection> client;
        std::thread thread;
    };

    void acceptLoop();
    // Admits an accepted connection (limits, verification) and starts its thread.
    void admit(std::unique_ptr<Platform::LocalConnection> connection);
    // A refusal of a client of uid: whether its lines are logged in full.
    bool countRefusal(uid_t uid);
    // Whether uid's refusals are only counted at present.
    bool refusalsQuiet(uid_t uid);
    void clientLoop(const std::shared_ptr<ClientConnection>& client);
    // One StartPackage / text exchange, each write waiting at most writeTimeout.
    bool exchange(ClientConnection& client, bool& verified, std::chrono::milliseconds writeTimeout);
    // At stop: delivers what is queued, all of it within one write time-out.
    void flush(ClientConnection& client, bool& verified);
    bool verify(const Platform::PeerProcess& peer);
    // The second check, after the first exchange.
    bool verifyAgain(const ClientConnection& client);
    // Every later exchange: the client still runs the file it ran when it
    // connected (an exec after the checks is caught before its next text).
    bool stillSameImage(const ClientConnection& client);
    void reapFinishedThreads();

    Options m_options;
    std::thread m_serverThread;
    Platform::Event m_stopEvent{Platform::Event::Reset::Manual};
    std::unique_ptr<Platform::LocalServer> m_server;
    mutable std::mutex m_runLock;

    std::vector<std::shared_ptr<ClientConnection>> m_clients;
    mutable std::mutex m_clientListLock;

    std::set<ConnectionListener*> m_listeners;
    mutable std::mutex m_listenerLock;

    ClientVerifier m_verifier;
    std::mutex m_verifierLock;

    std::vector<ClientThread> m_clientThreads; // touched by the accept thread and stop() only

    std::mutex m_refusalLock;
    Platform::RefusalLog m_refusals;
    std::mutex m_threadLock;
};

} // namespace Cartivo
