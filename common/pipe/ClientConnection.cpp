/*
 * The client end of the service's local socket. It connects, accepts the server only when it runs
 * as root, as this user or as the service account, and then lets a background thread do the
 * reading. That thread waits on the stop, lost and read-start events and on the socket. It passes
 * each message to ClientProtocol, writes back the reply token and hands delivered text to the
 * update callback. A failure runs connectionLost, which signals the lost event; the thread then
 * retries at the reconnect interval and, once connected, sets read-start, which restarts the
 * protocol.
 */
#include "common/pipe/ClientConnection.h"

#include "common/log/Log.h"
#include "common/pipe/ClientProtocol.h"
#include "platform/localsocket/LocalSocket.h"
#include "platform/paths/Paths.h"
#include "platform/process/Accounts.h"
#include "platform/waitset/WaitSet.h"

#include <array>
#include <cerrno>
#include <system_error>

namespace Cartivo {

namespace {

using Platform::ReceiveStatus;
using Platform::WaitFor;
using Platform::WaitSource;

enum class WriteOutcome { Written, Failed, Stopped };

// Writes one token, waiting for room together with the stop event.
WriteOutcome writeToken(Platform::LocalConnection& connection, std::string_view token, const Platform::Event& stop,
                        int& error)
{
    // Index 0 is the stop event, so a result of 0 means stop. The socket is only waited on for
    // room to write.
    const std::array<WaitSource, 2> sources{{{stop.fd(), WaitFor::Readable}, {connection.fd(), WaitFor::Writable}}};
    try {
        if (Platform::waitForAny(sources) == std::optional<std::size_t>(0))
            return WriteOutcome::Stopped;
        const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(token.data()), token.size());
        if (connection.send(bytes))
            return WriteOutcome::Written;
        // A send that returns false counts as a broken pipe.
        error = EPIPE;
    } catch (const std::system_error& e) {
        // A failure to wait or to send ends as Failed with the system's code.
        error = e.code().value();
    }
    return WriteOutcome::Failed;
}

} // namespace

ClientConnection::ClientConnection(std::filesystem::path socketPath) : m_socketPath(std::move(socketPath)) {}

ClientConnection::~ClientConnection()
{
    stopListening();
}

void ClientConnection::setUpdateCallback(UpdateCallback callback)
{
    m_updateCallback = std::move(callback);
}

void ClientConnection::setLostConnectionCallback(LostConnectionCallback callback)
{
    m_lostConnectionCallback = std::move(callback);
}

void ClientConnection::setReconnectInterval(std::chrono::milliseconds interval)
{
    m_reconnectInterval = interval;
}

bool ClientConnection::serverUidTrusted(uid_t serverUid, uid_t ownUid, std::optional<uid_t> serviceAccountUid)
{
    // A peer uid of (uid_t)-1 is refused even when ownUid or the service account uid is also -1.
    if (serverUid == static_cast<uid_t>(-1))
        return false;
    // When the service account does not resolve, only root and the calling user are accepted.
    return serverUid == 0 || serverUid == ownUid || (serviceAccountUid && serverUid == *serviceAccountUid);
}

bool ClientConnection::tryOpen()
{
    // An empty socket path means the platform's default pipe socket.
    const auto path = m_socketPath.empty() ? Platform::Paths::pipeSocketPath() : m_socketPath;
    std::unique_ptr<Platform::LocalConnection> connection;
    try {
        connection = Platform::LocalConnection::connect(path);
    } catch (const std::system_error& e) {
        m_lastError = e.code().value();
        return false;
    }
    const auto& peer = connection->peer();
    // When the peer is refused, the new connection is dropped as it goes out of scope, and
    // m_lastError becomes EPERM.
    if (!serverUidTrusted(peer.uid, Platform::effectiveUserId(), Platform::userIdOf(Pipe::ServiceAccount))) {
        LogWarning("The process answering on the pipe " + path.native() + " (pid " + std::to_string(peer.pid) +
                   ") runs as uid " + std::to_string(peer.uid) + ", which is neither root, the account \"" +
                   Pipe::ServiceAccount + "\" nor this user; the connection is refused");
        m_lastError = EPERM;
        return false;
    }
    // m_connection is only replaced after the peer passed the check.
    m_connection = std::move(connection);
    m_connected = true;
    return true;
}

void ClientConnection::setOpenPause(OpenPause pause)
{
    m_openPause = std::move(pause);
}

bool ClientConnection::open(int attempts, std::chrono::milliseconds interval)
{
    // With attempts of zero or less nothing is tried. After a failed attempt, even the last one,
    // the pause runs before the loop goes on or returns.
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        if (tryOpen())
            return true;
        // An installed m_openPause takes the place of waiting on the stop event; true from either
        // means stop.
        const bool stopping = m_openPause ? m_openPause(interval) : m_stopEvent.wait(interval);
        if (stopping)
            return false;
    }
    return false;
}

void ClientConnection::startListening()
{
    // Only one pipe thread is started; a second call does nothing.
    if (m_pipeThread.joinable())
        return;
    m_pipeThread = std::thread([this] { pipeThread(); });
}

void ClientConnection::stopListening()
{
    std::lock_guard lock(m_stopLock);
    // The pipe thread cannot join itself, so a call from a callback only signals stop and leaves
    // the connection to a later call.
    if (m_pipeThread.joinable() && m_pipeThread.get_id() == std::this_thread::get_id()) {
        // Called from a callback: the thread ends by itself after it returns.
        m_stopEvent.set();
        return;
    }
    LogInfo("Stop listening to the pipe");
    m_connected = false;
    if (m_pipeThread.joinable()) {
        LogInfo("Stop listening to the pipe: Set stop event");
        m_stopEvent.set();
        LogInfo("Stop listening to the pipe: Wait for notification thread");
        m_pipeThread.join();
        LogInfo("Stop listening to the pipe: Close the notification thread handle");
    }
    // The connection is reset only after the thread has joined, so the thread never uses it while
    // it is being reset.
    if (m_connection) {
        LogInfo("Close the pipe");
        m_connection.reset();
    }
}

void ClientConnection::connectionLost(int error)
{
    m_connected = false;
    m_lastError = error;
    // Runs on the pipe thread; the socket is closed before the callback runs.
    m_connection.reset();
    if (m_lostConnectionCallback) {
        try {
            m_lostConnectionCallback(error);
        } catch (const std::exception& e) {
            LogWarning(std::string("Error in the lost-connection handler of the pipe: ") + e.what());
        }
    }
    // Set last, so the thread's next wait sees index 1 only after the callback has returned and
    // starts reconnecting.
    m_lostEvent.set();
}

bool ClientConnection::reconnect()
{
    for (;;) {
        // Each try comes after a full interval; stop ends the loop with false.
        if (m_stopEvent.wait(m_reconnectInterval))
            return false;
        if (tryOpen()) {
            // Lost is cleared before read-start is set, so the next wait picks read-start and
            // turns reading back on.
            m_lostEvent.reset();
            m_readStartEvent.set();
            return true;
        }
    }
}

void ClientConnection::pipeThread()
{
    Logger::setThreadComponent("pipe");
    Pipe::ClientProtocol protocol;
    bool reading = false;
    for (;;) {
        const std::array<WaitSource, 4> sources{{
            {m_stopEvent.fd(), WaitFor::Readable},
            {m_lostEvent.fd(), WaitFor::Readable},
            {m_readStartEvent.fd(), WaitFor::Readable},
            {reading && m_connection ? m_connection->fd() : -1, WaitFor::Readable},
        }};
        std::optional<std::size_t> ready;
        try {
            ready = Platform::waitForAny(sources);
        } catch (const std::system_error& e) {
            LogError(std::string("The pipe thread cannot wait: ") + e.what());
            return;
        }
        // No ready source is treated like stop.
        if (!ready || *ready == 0)
            return; // stop: stopListening() closes the connection

        if (*ready == 1) {
            reading = false;
            if (!reconnect())
                return;
            continue;
        }

        if (*ready == 2) {
            m_readStartEvent.reset();
            protocol.restart();
            if (!m_connection) {
                // A read-start without a connection counts as a lost connection, with the last
                // error or ENOTCONN, so the reconnect loop runs again.
                connectionLost(m_lastError.load() != 0 ? m_lastError.load() : ENOTCONN);
                continue;
            }
            reading = true;
            continue;
        }

        Platform::Received received;
        try {
            received = m_connection->receive(nullptr, std::chrono::milliseconds(0), Pipe::MaxTextSize);
        } catch (const std::system_error& e) {
            reading = false;
            connectionLost(e.code().value());
            continue;
        }
        std::string_view reply;
        switch (received.status) {
        case ReceiveStatus::Message:
            reply = protocol.onMessage(received.message);
            break;
        case ReceiveStatus::TooLarge:
            // The warning is only written when the protocol answers the oversized message.
            reply = protocol.onOversizedMessage();
            if (!reply.empty())
                LogWarning("A state text above " + std::to_string(Pipe::MaxTextSize) +
                           " bytes arrived on the pipe and was dropped");
            break;
        case ReceiveStatus::TimedOut:
        // Nothing was read; the loop waits again.
        case ReceiveStatus::Stopped:
            continue;
        case ReceiveStatus::Closed:
            reading = false;
            connectionLost(EPIPE);
            continue;
        }
        if (reply.empty())
            continue;

        int error = 0;
        const WriteOutcome outcome = writeToken(*m_connection, reply, m_stopEvent, error);
        // A stop while waiting to write ends the thread without reporting a lost connection.
        if (outcome == WriteOutcome::Stopped)
            return;
        if (outcome == WriteOutcome::Failed) {
            reading = false;
            connectionLost(error);
            continue;
        }
        protocol.onReplyWritten();
        // Text is only taken once the reply that completes delivery has been written; takeText may
        // still return nothing.
        if (protocol.phase() != Pipe::ClientProtocol::Phase::Deliver)
            continue;
        const auto text = protocol.takeText();
        if (text && m_updateCallback) {
            try {
                // An exception from the update callback is logged, and the thread goes on reading.
                m_updateCallback(*text);
            } catch (const std::exception& e) {
                LogWarning(std::string("Error in the update handler of the pipe: ") + e.what());
            }
        }
    }
}

} // namespace Cartivo
