/*
 * Runs the service's end of the pipe. start() opens the listening socket and an accept thread.
 * Each accepted peer is checked against the per-uid limit and the verifier, then gets a
 * ClientConnection with its own text queue and its own thread. send() queues a text on every
 * connected client and wakes its thread, which does one StartPackage/payload round per queued
 * text. The first round verifies the peer again, and every round checks that its executable is
 * unchanged. stop() sets the stop event, then joins the accept thread and each client thread;
 * client threads first flush their queues within one write timeout.
 */
#include "common/pipe/ServerConnection.h"

#include "common/log/Log.h"
#include "common/pipe/PipeLog.h"
#include "platform/localsocket/LocalSocket.h"
#include "platform/paths/Paths.h"
#include "platform/process/ClientVerifier.h"
#include "platform/sync/Deadline.h"
#include "platform/clock/Clock.h"
#include "platform/waitset/WaitSet.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace Cartivo {

namespace {

using Platform::LocalConnection;
using Platform::ReceiveStatus;
using Platform::WaitFor;
using Platform::WaitSource;

// Views the text's bytes without copying, so the span is only valid while the text's storage
// lives.
std::span<const std::uint8_t> bytesOf(std::string_view text)
{
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Passed to the refusal counter, which calls it with a uid, the number of refusals it only
// counted, and the window they fell in.
void logRefusalSummary(uid_t uid, std::uint64_t count, std::chrono::seconds window)
{
    LogWarning("The pipe refused " + std::to_string(count) + " more clients of uid " + std::to_string(uid) + " in " +
               std::to_string(window.count()) + " s");
}

bool textFits(const std::string& text)
{
    // Empty texts are refused as well as long ones. With ReceiveBufferSize 8192, a text of 8191
    // bytes fits and one of 8192 does not.
    return !text.empty() && text.size() <= Pipe::MaxTextSize;
}

// The log texts of one write and its acknowledgement.
struct ExchangeTexts {
    // The four error texts are formats for Pipe::withError: %1% takes the error number and %2% its
    // text.
    const char* writeNotStarted;
    const char* writeNotCompleted;
    const char* readNotStarted;
    const char* readNotCompleted;
    // The timeout and unexpected texts are logged as they stand, with no values.
    const char* timedOut;
    const char* unexpected;
    // The exact token the answer must equal for the step to succeed.
    std::string_view expected;
};

// The opening step writes StartPackage and expects PackageRequest back.
constexpr ExchangeTexts StartPackageTexts{
    "Error while trying to initiate sending start package message: (%1%) %2%",
    "Error while trying to send start package message: (%1%) %2%",
    "Error while trying to initiate reading package request: (%1%) %2%",
    "Error while trying to read package request: (%1%) %2%",
    "Timed out waiting for package request",
    "Unexpected response. Expected package request.",
    Pipe::PackageRequest,
};

// The payload step writes the state text itself and expects PackageReceived back.
constexpr ExchangeTexts PayloadTexts{
    "Error while trying to initiate sending a message over the named pipe: (%1%) %2%",
    "Error while trying to send a message over the named pipe: (%1%) %2%",
    "Error while trying to initiate reading package received: (%1%) %2%",
    "Error while trying to read package received: (%1%) %2%",
    "Timed out waiting for package received",
    "Unexpected response. Expected package received.",
    Pipe::PackageReceived,
};

// Done means the message was written and the expected token read back. Dropped covers every other
// outcome, and the caller then ends the client.
enum class Step { Done, Dropped };

// Writes one message, waiting at most `writeTimeout` for room, and reads the
// answer, waiting at most `ackTimeout`; logs as the texts say. A broken
// connection drops the client silently. The stop event does not cut an
// exchange short: both waits are bounded, and a text taken off the queue is
// delivered (the last Power at shutdown among them).
Step writeAndAcknowledge(LocalConnection& connection, std::string_view message, const ExchangeTexts& texts,
                         std::chrono::milliseconds writeTimeout, std::chrono::milliseconds ackTimeout)
{
    // Mostly the client's queue has room: send at once, and wait for room
    // (bounded) only when it has none.
    using SendNow = LocalConnection::SendNow;
    SendNow sent = SendNow::Full;
    try {
        // sendNow decides the path. Sent goes straight to reading the answer, Full waits for room
        // first, and Closed drops the client.
        sent = connection.sendNow(bytesOf(message));
        if (sent == SendNow::Full) {
            const std::array<WaitSource, 1> writable{{{connection.fd(), WaitFor::Writable}}};
            // An empty result means the client's socket did not become writable within
            // writeTimeout.
            if (!Platform::waitForAny(writable, writeTimeout)) {
                // The client does not take what it is sent: drop it rather
                // than let this thread hang on it.
                LogWarning(Pipe::withError(texts.writeNotCompleted, ETIMEDOUT));
                return Step::Dropped;
            }
            // A false return from the second send is treated like a closed client.
            sent = connection.send(bytesOf(message)) ? SendNow::Sent : SendNow::Closed;
        }
    } catch (const std::system_error& e) {
        // A system error from either send is logged with its code and drops the client.
        LogError(Pipe::withError(texts.writeNotStarted, e.code().value()));
        return Step::Dropped;
    }
    if (sent == SendNow::Closed)
        return Step::Dropped; // the client has gone

    Platform::Received answer;
    try {
        // At most AcknowledgementReadSize bytes are read. A longer answer reports TooLarge instead
        // of being cut, and is logged as EMSGSIZE below.
        answer = connection.receive(nullptr, ackTimeout, Pipe::AcknowledgementReadSize);
    } catch (const std::system_error& e) {
        LogError(Pipe::withError(texts.readNotStarted, e.code().value()));
        return Step::Dropped;
    }
    switch (answer.status) {
    case ReceiveStatus::Message:
        break;
    case ReceiveStatus::TimedOut:
        LogError(texts.timedOut);
        return Step::Dropped;
    case ReceiveStatus::TooLarge:
        LogError(Pipe::withError(texts.readNotCompleted, EMSGSIZE));
        return Step::Dropped;
    // A client that closed, or a read that was stopped, ends the client without a log line.
    case ReceiveStatus::Closed:
    case ReceiveStatus::Stopped:
        return Step::Dropped;
    }
    const std::string_view received(reinterpret_cast<const char*>(answer.message.data()), answer.message.size());
    // Byte-exact: an answer such as the token followed by a zero byte counts as unexpected.
    if (received != texts.expected) {
        LogError(texts.unexpected);
        return Step::Dropped;
    }
    return Step::Done;
}

} // namespace

// ---------------------------------------------------------------------------

ServerConnection::ClientConnection::ClientConnection(std::unique_ptr<LocalConnection> connection,
                                                     Platform::PeerProcess peer, std::size_t maxQueued)
    : m_connection(std::move(connection)), m_peer(std::move(peer)), m_maxQueued(maxQueued)
{
}

ServerConnection::ClientConnection::~ClientConnection() = default;

// Returns whether the text was queued. A disconnected client or a text outside 1 to MaxTextSize
// bytes is refused without a log line.
bool ServerConnection::ClientConnection::queue(std::string text)
{
    if (!m_connected.load() || !textFits(text))
        return false;
    bool overflow = false;
    {
        std::lock_guard lock(m_queueLock);
        // A maxQueued of 0 means no limit. With 64, the 65th pending text drops the whole client
        // instead of being queued.
        if (m_maxQueued != 0 && m_queue.size() >= m_maxQueued) {
            overflow = true;
        } else {
            m_queue.push_back(std::move(text));
            // m_count stays in step with the deque under the same lock; takeOldest decrements it.
            ++m_count;
        }
    }
    if (overflow) {
        LogWarning("The pipe client of process " + std::to_string(m_peer.pid()) + " has " +
                   std::to_string(m_maxQueued) +
                   " texts waiting and is dropped; it receives the full state when it connects again");
        // Called after the lock is released. drop only clears the flag and wakes the thread.
        drop();
        return false;
    }
    // The client's thread consumes this event before draining the queue.
    m_messageEvent.set();
    return true;
}

void ServerConnection::ClientConnection::drop()
{
    // Only the flag changes here. The socket is shut down and released by the client's own thread
    // at the end of clientLoop.
    m_connected.store(false);
    m_messageEvent.set(); // wakes the client's thread, which then ends
}

std::size_t ServerConnection::ClientConnection::queuedCount() const
{
    std::lock_guard lock(m_queueLock);
    return m_count;
}

// Hands texts out oldest first. It returns false on an empty queue, which exchange treats as
// nothing to send.
bool ServerConnection::ClientConnection::takeOldest(std::string& text)
{
    std::lock_guard lock(m_queueLock);
    if (m_queue.empty())
        return false;
    text = std::move(m_queue.front());
    m_queue.pop_front();
    --m_count;
    return true;
}

// ---------------------------------------------------------------------------

ServerConnection::ServerConnection() : ServerConnection(Options{}) {}

// The refusal counter takes its time windows from the system clock.
ServerConnection::ServerConnection(Options options)
    : m_options(std::move(options)), m_refusals(Platform::Clock::system())
{
}

ServerConnection::~ServerConnection()
{
    stop();
}

void ServerConnection::setClientVerifier(ClientVerifier verifier)
{
    std::lock_guard lock(m_verifierLock);
    m_verifier = std::move(verifier);
}

// Does nothing while the accept thread runs. The socket mode 0666 lets processes of other users
// connect; admit() decides whom to keep.
void ServerConnection::start()
{
    std::lock_guard run(m_runLock);
    if (m_serverThread.joinable())
        return;
    Platform::LocalServerOptions socketOptions;
    socketOptions.socketMode = 0666;
    socketOptions.folderMode = 0755;
    socketOptions.maxConnections = m_options.maxClients;
    socketOptions.acceptsPerSecond = m_options.acceptsPerSecond;
    // An empty configured path falls back to the platform's pipe path.
    const auto path = m_options.socketPath.empty() ? Platform::Paths::pipeSocketPath() : m_options.socketPath;
    m_server = std::make_unique<Platform::LocalServer>(path, socketOptions);
    // Cleared so that a server started again after stop() does not see the earlier stop.
    m_stopEvent.reset();
    try {
        m_serverThread = std::thread([this] { acceptLoop(); });
    } catch (const std::system_error&) {
        // When the thread cannot be created, the socket is released and the error rethrown, which
        // leaves the object stopped.
        m_server.reset();
        throw;
    }
}

bool ServerConnection::running() const
{
    std::lock_guard run(m_runLock);
    return m_serverThread.joinable();
}

std::filesystem::path ServerConnection::socketPath() const
{
    std::lock_guard run(m_runLock);
    return m_server ? m_server->path() : std::filesystem::path{};
}

void ServerConnection::stop()
{
    std::lock_guard run(m_runLock);
    if (!m_serverThread.joinable())
        return;
    LogInfo("Initiate stopping of the pipe service thread");
    // Order matters. The accept thread is joined first so no new client threads appear. The client
    // threads, which flush on the stop event, are then joined outside m_threadLock. Only after
    // that are the list and the socket released.
    m_stopEvent.set();
    m_serverThread.join();
    std::vector<ClientThread> threads;
    {
        std::lock_guard lock(m_threadLock);
        threads.swap(m_clientThreads);
    }
    for (auto& entry : threads)
        entry.thread.join();
    LogInfo("The pipe service thread stopped");
    {
        std::lock_guard lock(m_clientListLock);
        m_clients.clear();
    }
    m_server.reset();
}

void ServerConnection::send(const std::string& text)
{
    // Checked once here so that an unfit text is logged once rather than refused silently by each
    // client.
    if (!textFits(text)) {
        LogWarning("A state text of " + std::to_string(text.size()) + " bytes cannot travel on the pipe (1 to " +
                   std::to_string(Pipe::MaxTextSize) + " bytes); it is not sent");
        return;
    }
    std::lock_guard lock(m_clientListLock);
    // Each connected client gets its own copy. The result of queue is ignored; a client dropped
    // for a full queue is removed by the erase below.
    for (const auto& client : m_clients) {
        if (client->connected())
            client->queue(text);
    }
    std::erase_if(m_clients, [](const auto& client) { return !client->connected(); });
}

void ServerConnection::addConnectionListener(ConnectionListener* listener)
{
    std::lock_guard lock(m_listenerLock);
    // Listeners are held as raw pointers. Adding the same pointer twice throws.
    if (!m_listeners.insert(listener).second)
        throw std::runtime_error("The listener was already in the server\u2019s list of client connection listeners.");
}

void ServerConnection::removeConnectionListener(ConnectionListener* listener)
{
    std::lock_guard lock(m_listenerLock);
    m_listeners.erase(listener);
}

std::size_t ServerConnection::clientCount() const
{
    std::lock_guard lock(m_clientListLock);
    std::size_t count = 0;
    // The list may still hold clients that have left, so only connected ones are counted.
    for (const auto& client : m_clients)
        count += client->connected() ? 1 : 0;
    return count;
}

// Joins threads whose clientLoop has ended. The accept loop calls this before each admission so
// that finished threads do not pile up.
void ServerConnection::reapFinishedThreads()
{
    std::lock_guard lock(m_threadLock);
    for (auto it = m_clientThreads.begin(); it != m_clientThreads.end();) {
        // m_finished is set as the last step of clientLoop, so the join returns promptly.
        if (it->client->m_finished.load()) {
            it->thread.join();
            it = m_clientThreads.erase(it);
        } else {
            ++it;
        }
    }
}

void ServerConnection::acceptLoop()
{
    Logger::setThreadComponent("pipe");
    // The number of accept failures in a row chooses the back-off pause; a successful accept
    // resets it.
    unsigned failures = 0;
    while (!m_stopEvent.isSet()) {
        std::unique_ptr<LocalConnection> connection;
        try {
            connection = m_server->accept(&m_stopEvent);
        } catch (const std::system_error& e) {
            // Out of descriptors, say: the listening socket stays readable,
            // so wait before trying again instead of spinning on it.
            const auto pause = Platform::acceptBackOff(failures);
            // A line is logged only when the pause changes, so a long outage logs once per
            // back-off step rather than once per attempt.
            if (failures == 0 || pause != Platform::acceptBackOff(failures - 1))
                LogError(Pipe::withError("Error while waiting for a pipe client: (%1%) %2%", e.code().value()) +
                         "; accepting again in " + std::to_string(pause.count()) + " ms");
            ++failures;
            // Waiting on the stop event lets stop() end the pause at once.
            m_stopEvent.wait(pause);
            continue;
        }
        if (!connection)
            break; // stopping
        if (failures > 0)
            LogInfo("The pipe accepts clients again");
        failures = 0;
        reapFinishedThreads();
        try {
            admit(std::move(connection));
        } catch (const std::exception& e) {
            LogError(std::string("A Windows error occurred while running the server connection thread: ") + e.what());
        }
    }
    std::lock_guard lock(m_refusalLock);
    // After the loop, counts still held for any uid are written as a final summary.
    m_refusals.flush(logRefusalSummary, true);
}

bool ServerConnection::countRefusal(uid_t uid)
{
    std::lock_guard lock(m_refusalLock);
    return m_refusals.record(uid, logRefusalSummary);
}

bool ServerConnection::refusalsQuiet(uid_t uid)
{
    std::lock_guard lock(m_refusalLock);
    return m_refusals.quiet(uid);
}

void ServerConnection::admit(std::unique_ptr<LocalConnection> connection)
{
    // Pin the peer now, while it is certainly the process that connected.
    Platform::PeerProcess peer = Platform::PeerProcess::ofSocketPeer(connection->fd());
    const uid_t uid = peer.uid();

    // A limit of 0 turns the per-uid check off. Clients that left are erased first so they do not
    // count. Example: with the limit 2 and two connected clients of uid 1000, a third one from uid
    // 1000 is refused.
    if (m_options.maxClientsPerUid != 0) {
        std::size_t same = 0;
        {
            std::lock_guard lock(m_clientListLock);
            std::erase_if(m_clients, [](const auto& c) { return !c->connected(); });
            for (const auto& c : m_clients)
                same += c->peer().uid() == uid ? 1 : 0;
        }
        if (same >= m_options.maxClientsPerUid) {
            // countRefusal decides whether this refusal gets its own line or is only counted for
            // the summary.
            if (countRefusal(uid))
                LogWarning("The pipe client of process " + std::to_string(peer.pid()) + " is refused: uid " +
                           std::to_string(uid) + " already holds " + std::to_string(same) + " of the pipe's places");
            return; // closes the connection
        }
    }

    {
        // Once a uid's refusals are only counted, so are the verifier's lines.
        Logger::QuietScope quiet(refusalsQuiet(uid));
        // Without a verifier, or when it throws or returns false, the client is refused and
        // counted.
        if (!verify(peer)) {
            countRefusal(uid);
            return;
        }
    }
    std::optional<Platform::PeerProcess::Executable> image;
    try {
        image = Platform::processInspector().executableOf(peer);
    } catch (const std::system_error&) {
        // Checked again after the first exchange, where it must then match.
    }

    // The queue limit comes from the options; 0 means the queue is unbounded.
    auto client = std::make_shared<ClientConnection>(std::move(connection), std::move(peer), m_options.maxQueuedTexts);
    client->m_acceptedImage = std::move(image);
    {
        std::lock_guard lock(m_clientListLock);
        m_clients.push_back(client);
    }
    {
        std::lock_guard lock(m_threadLock);
        // The thread holds its own shared_ptr, so the client outlives its removal from m_clients
        // until the thread ends.
        ClientThread entry{client, std::thread([this, client] { clientLoop(client); })};
        m_clientThreads.push_back(std::move(entry));
    }

    // Listeners are copied under the lock and called without it, so no listener call runs while
    // m_listenerLock is held.
    std::vector<ConnectionListener*> listeners;
    {
        std::lock_guard lock(m_listenerLock);
        listeners.assign(m_listeners.begin(), m_listeners.end());
    }
    for (ConnectionListener* listener : listeners) {
        try {
            // Called after the client's thread has started; an exception from one listener does
            // not stop the others.
            listener->clientConnected(*client);
        } catch (const std::exception& e) {
            LogWarning(std::string("Error while handing a new pipe client to a listener: ") + e.what());
        }
    }
}

bool ServerConnection::verify(const Platform::PeerProcess& peer)
{
    ClientVerifier verifier;
    {
        std::lock_guard lock(m_verifierLock);
        // Copied under the lock and called outside it, so setClientVerifier may replace it during
        // a check.
        verifier = m_verifier;
    }
    if (!verifier) {
        LogError("No verification of pipe clients is set up; the client of process " + std::to_string(peer.pid()) +
                 " is dropped");
        return false;
    }
    try {
        return verifier(peer);
    } catch (const std::exception& e) {
        LogError(std::string("Error while verifying a pipe client: ") + e.what());
        return false;
    }
}

// Runs on the client's first exchange, after it has answered StartPackage. The verifier runs a
// second time, and the executable must match the one recorded at admission.
bool ServerConnection::verifyAgain(const ClientConnection& client)
{
    const Platform::PeerProcess& peer = client.peer();
    Logger::QuietScope quiet(refusalsQuiet(peer.uid()));
    if (!verify(peer)) {
        countRefusal(peer.uid());
        return false;
    }
    return stillSameImage(client);
}

bool ServerConnection::stillSameImage(const ClientConnection& client)
{
    const Platform::PeerProcess& peer = client.peer();
    Logger::QuietScope quiet(refusalsQuiet(peer.uid()));
    std::optional<Platform::PeerProcess::Executable> now;
    try {
        now = Platform::processInspector().executableOf(peer);
    } catch (const std::system_error&) {
    }
    const auto& then = client.acceptedImage();
    // Both lookups must have succeeded and agree in path and identity. A failed lookup now or at
    // admission refuses the client.
    const bool same = then && now && then->path == now->path && then->identity == now->identity;
    if (!same) {
        if (countRefusal(peer.uid()))
            LogError("The pipe client of process " + std::to_string(peer.pid()) + " runs " +
                     (now ? now->path.string() : std::string("an unknown executable")) + " but ran " +
                     (then ? then->path.string() : std::string("an unknown executable")) +
                     " when it connected; it is dropped");
        return false;
    }
    return true;
}

// One round for the oldest queued text: StartPackage and its answer, a check of the peer, then the
// text and PackageReceived. verified carries over between rounds, so the full check runs once and
// later rounds only compare the executable. Returns false when the client is to be dropped.
bool ServerConnection::exchange(ClientConnection& client, bool& verified, std::chrono::milliseconds writeTimeout)
{
    LocalConnection& connection = *client.m_connection;
    if (writeAndAcknowledge(connection, Pipe::StartPackage, StartPackageTexts, writeTimeout,
                            m_options.acknowledgementTimeout) != Step::Done)
        return false;
    if (!verified) {
        if (!verifyAgain(client))
            return false;
        verified = true;
    } else if (!stillSameImage(client)) {
        return false;
    }
    std::string text;
    if (!client.takeOldest(text))
        return true; // dropped meanwhile, or nothing after all
    return writeAndAcknowledge(connection, text, PayloadTexts, writeTimeout, m_options.acknowledgementTimeout) ==
           Step::Done;
}

void ServerConnection::flush(ClientConnection& client, bool& verified)
{
    // The whole flush gets the time one write may take: a client that does
    // not take its texts cannot hold the service's stop for longer.
    const Platform::Deadline deadline = Platform::deadlineAfter(m_options.writeTimeout);
    // The loop ends as soon as the client disconnects or its queue empties.
    while (client.connected() && client.queuedCount() > 0) {
        // 0 is taken to mean the deadline has passed.
        const int left = Platform::pollTimeoutMs(deadline);
        if (left == 0) {
            LogWarning("The pipe client of process " + std::to_string(client.peer().pid()) + " did not take its last " +
                       std::to_string(client.queuedCount()) + " texts before the service stopped");
            return;
        }
        // Each round gets only the time that is left. Example: with writeTimeout 5000 ms, if
        // earlier rounds used 4800 ms, the next write may wait at most 200 ms.
        if (!exchange(client, verified, std::chrono::milliseconds(left))) {
            client.m_connected.store(false);
            return;
        }
    }
}

void ServerConnection::clientLoop(const std::shared_ptr<ClientConnection>& client)
{
    Logger::setThreadComponent("pipe");
    // Kept for the life of this client, so the full verification runs only on its first exchange.
    bool verified = false;
    LocalConnection& connection = *client->m_connection;
    try {
        while (client->connected()) {
            // Idle: wait for a queued text, the stop event, or the client
            // leaving (it sends nothing unasked).
            const std::array<WaitSource, 3> sources{{
                {m_stopEvent.fd(), WaitFor::Readable},
                {client->m_messageEvent.fd(), WaitFor::Readable},
                {connection.fd(), WaitFor::Readable},
            }};
            // The index follows the order of sources: 0 is the stop event, 1 the message event, 2
            // the socket. An empty result ends the loop.
            const auto ready = Platform::waitForAny(sources);
            if (!ready)
                break;
            if (*ready == 0) {
                // Stopping: what is queued still goes out (bounded).
                flush(*client, verified);
                break;
            }
            // A readable socket while idle means either a stray message, which ends the client, or
            // the client having closed.
            if (*ready == 2) {
                // The zero timeout only takes what has already arrived.
                const auto unasked = connection.receive(nullptr, std::chrono::milliseconds(0),
                                                        Pipe::AcknowledgementReadSize);
                if (unasked.status == ReceiveStatus::Message || unasked.status == ReceiveStatus::TooLarge) {
                    LogError("Unexpected response. Expected package request.");
                    break;
                }
                if (unasked.status == ReceiveStatus::TimedOut)
                    continue; // nothing after all
                break;        // the client has gone
            }
            // The wake-up is cleared before draining, so a text queued during the drain sets it
            // again and is seen on the next wait.
            if (!client->m_messageEvent.tryConsume())
                continue;
            // Drains the whole queue, one exchange per text, with the full write timeout for each.
            while (client->connected() && client->queuedCount() > 0) {
                if (!exchange(*client, verified, m_options.writeTimeout)) {
                    client->m_connected.store(false);
                    break;
                }
            }
        }
    } catch (const std::exception& e) {
        // An exception ends only this client, and the cleanup below still runs.
        LogError(std::string("Error while serving a pipe client: ") + e.what());
    }
    // The socket is shut down before the connection object is released.
    connection.shutdown();
    client->m_connection.reset(); // frees the client's place among the three
    // Cleared only now, so that a client no longer counted has also given
    // back its place.
    client->m_connected.store(false);
    client->m_finished.store(true);
}

} // namespace Cartivo
