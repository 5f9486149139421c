/*
 * Serves a local socket on which each client sends one decimal user control code and gets back
 * "OK" or "ERROR reason", and provides sendControlCode for the sending side. One background
 * thread, started by the constructor, polls the stop event, the listening socket and every client.
 * It parses requests and limits codes per uid, then passes codes to Handler::deliver and answers
 * once the returned Event is set or the handling deadline passes. The destructor sets the stop
 * event and joins that thread, which then closes all remaining clients.
 */
#include "platform/servicehost/ControlChannel.h"

#include "platform/ratelimit/UidLimits.h"
#include "platform/sync/Deadline.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <string_view>
#include <system_error>
#include <vector>

#include <poll.h>

namespace Cartivo::Platform {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Ten digits keep the parsed value at most 9,999,999,999, so the 64-bit accumulator cannot
// overflow before the range check.
constexpr std::size_t MaxDigits = 10;
constexpr std::size_t MaxConnections = 64;

// Views the text's characters as bytes without copying, so the text must outlive the span.
std::span<const std::uint8_t> bytes(std::string_view text)
{
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}


// While handled is null, the connection's descriptor is polled for the request. Once handled is
// set, the event's descriptor is polled instead, and deadline becomes the handling deadline.
struct Client {
    std::unique_ptr<LocalConnection> connection;
    SteadyClock::time_point deadline; // for its request, then for the handler
    std::shared_ptr<Event> handled;   // set: the code was taken, the answer waits for this
    std::uint32_t code = 0;
};

// Send failures are swallowed because the client is dropped right after being answered.
void answer(LocalConnection& connection, std::string_view text)
{
    try {
        connection.send(bytes(text));
    } catch (const std::exception&) {
        // The client is gone or broken; nothing more is owed to it.
    }
}

} // namespace

// Only one trailing newline is stripped, so "200\n" gives 200. "12a" fails with byte 97 at offset
// 2, "1000" fails the range check, and "1\r\n" fails as malformed on the '\r'.
ParsedControl parseControlMessage(std::span<const std::uint8_t> message)
{
    ParsedControl parsed;
    std::size_t length = message.size();
    if (length > 0 && message[length - 1] == '\n')
        --length;
    if (length == 0) {
        parsed.error = "empty control message";
        return parsed;
    }
    if (length > MaxDigits) {
        // The reported size is the raw message size, including any newline.
        parsed.error = "control message too long (" + std::to_string(message.size()) + " bytes)";
        return parsed;
    }
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < length; ++i) {
        const std::uint8_t c = message[i];
        if (c < '0' || c > '9') {
            parsed.error = "malformed control message (byte " + std::to_string(c) + " at offset " +
                           std::to_string(i) + ")";
            return parsed;
        }
        value = value * 10 + (c - '0');
    }
    if (value < FirstUserControl || value > LastUserControl) {
        parsed.error = "control code " + std::to_string(value) + " is not a user control code (128 to 255)";
        return parsed;
    }
    parsed.code = static_cast<std::uint32_t>(value);
    return parsed;
}

// Returns an event that is already set, for a handler that ran the code at once. The server's next
// poll finds it readable and answers OK.
std::shared_ptr<Event> ControlServer::Handler::handledAlready()
{
    auto handled = std::make_shared<Event>(Event::Reset::Manual);
    handled->set();
    return handled;
}

ControlServer::ControlServer(const std::filesystem::path& path, Handler& handler, Clock& clock)
    : m_handler(handler), m_clock(clock), m_stop(Event::Reset::Manual)
{
    LocalServerOptions options;
    // Mode 0666 lets any local user connect. Abuse is bounded by the connection cap, the accept
    // pace and the per-uid limits applied in run().
    options.socketMode = 0666;
    options.folderMode = 0755;
    options.maxConnections = MaxConnections;
    options.acceptsPerSecond = ControlAcceptsPerSecond;
    options.paceClock = &clock;
    m_server = std::make_unique<LocalServer>(path, options);
    // Started last, because run() uses m_server and the other members from its first iteration.
    m_thread = std::thread([this] { run(); });
}

ControlServer::~ControlServer()
{
    // run() checks the stop descriptor on every poll, so join returns once the current poll wakes.
    m_stop.set();
    if (m_thread.joinable())
        m_thread.join();
}

const std::filesystem::path& ControlServer::path() const
{
    return m_server->path();
}

void ControlServer::run()
{
    std::vector<Client> clients;
    std::vector<pollfd> fds;
    UidRateLimiter rate(m_clock, ControlCodesPerSecond, ControlCodesPerSecond);
    Deadline acceptPause; // set while accepting backs off after a failure
    unsigned acceptFailures = 0;
    for (;;) {
        const auto now = SteadyClock::now();
        // Clients that never sent a request are closed so they cannot pile
        // up; one whose code was not handled in time is told so.
        for (auto it = clients.begin(); it != clients.end();) {
            // Expiring before the poll means no client ever waits past its deadline without an
            // answer or a report.
            if (it->deadline <= now) {
                if (it->handled) {
                    m_handler.rejected("control code " + std::to_string(it->code) + " was not handled",
                                       it->connection->peer());
                    answer(*it->connection, "ERROR the service is not accepting controls");
                } else {
                    m_handler.rejected("no request within " + std::to_string(ControlRequestTimeout.count()) + " ms",
                                       it->connection->peer());
                }
                it = clients.erase(it);
            } else {
                ++it;
            }
        }
        // A value of -1 makes poll wait indefinitely when there are no clients and accepting is
        // not paused.
        int timeoutMs = -1;
        for (const auto& c : clients) {
            // The added millisecond rounds up: with 0.4 ms left, the cast gives 0 and the timeout
            // becomes 1. This avoids a zero-timeout wake just before the deadline.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(c.deadline - now).count() + 1;
            timeoutMs = timeoutMs < 0 ? static_cast<int>(left) : std::min(timeoutMs, static_cast<int>(left));
        }

        // After a failure (back-off) or over the pace, the listening socket
        // is left out of the poll: it stays readable meanwhile.
        const int pausedMs = std::max(acceptPause ? pollTimeoutMs(acceptPause) : 0,
                                      static_cast<int>(m_server->acceptPause().count()));
        const bool acceptPaused = pausedMs > 0;
        if (acceptPaused)
            timeoutMs = timeoutMs < 0 ? pausedMs : std::min(timeoutMs, pausedMs);

        fds.clear();
        fds.push_back({m_stop.fd(), POLLIN, 0});
        // poll ignores a negative descriptor, so a paused listener reports no events this round.
        fds.push_back({acceptPaused ? -1 : m_server->fd(), POLLIN, 0});
        for (const auto& c : clients)
            fds.push_back({c.handled ? c.handled->fd() : c.connection->fd(), POLLIN, 0});
        const int ready = ::poll(fds.data(), fds.size(), timeoutMs);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            m_handler.rejected(std::string("control socket wait failed: ") + std::strerror(errno), {});
            return;
        }
        // Stop wins over pending work; unanswered clients are closed when run() returns.
        if (fds[0].revents & POLLIN)
            return;

        // Serve clients first: their indices match fds from 2 on.
        std::vector<std::size_t> finished;
        // Only clients present at poll time have fds entries, which is why accepting happens after
        // this loop.
        for (std::size_t i = 0; i < clients.size(); ++i) {
            if (!(fds[i + 2].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            LocalConnection& connection = *clients[i].connection;
            if (clients[i].handled) {
                answer(connection, "OK"); // the control handler has run for the code
                finished.push_back(i);
                continue;
            }
            try {
                // Zero timeout, because poll already reported the socket ready. Stopped and
                // TimedOut leave the client to be polled again.
                Received received = connection.receive(nullptr, std::chrono::milliseconds(0), ControlMessageMax);
                switch (received.status) {
                case ReceiveStatus::Message: {
                    const ParsedControl parsed = parseControlMessage(received.message);
                    if (!parsed.code) {
                        m_handler.rejected(parsed.error, connection.peer());
                        answer(connection, "ERROR " + parsed.error);
                    } else if (!rate.admit(connection.peer().uid)) {
                        m_handler.rejected("more than " + std::to_string(static_cast<int>(ControlCodesPerSecond)) +
                                               " control codes per second",
                                           connection.peer());
                        answer(connection, "ERROR too many control codes");
                    } else if (auto handled = m_handler.deliver(*parsed.code, connection.peer())) {
                        // Answered when the handler has run; this thread
                        // serves the others meanwhile.
                        clients[i].handled = std::move(handled);
                        clients[i].code = *parsed.code;
                        clients[i].deadline = SteadyClock::now() + ControlHandlingTimeout;
                        // Not added to finished: the client stays until the event fires or
                        // ControlHandlingTimeout passes.
                        break;
                    } else {
                        m_handler.rejected("control code " + std::to_string(*parsed.code) + " could not be queued",
                                           connection.peer());
                        answer(connection, "ERROR the service is not accepting controls");
                    }
                    finished.push_back(i);
                    break;
                }
                case ReceiveStatus::TooLarge:
                    m_handler.rejected("oversized control message (more than " + std::to_string(ControlMessageMax) +
                                           " bytes)",
                                       connection.peer());
                    answer(connection, "ERROR message too large");
                    finished.push_back(i);
                    break;
                case ReceiveStatus::Closed:
                    finished.push_back(i);
                    break;
                case ReceiveStatus::Stopped:
                case ReceiveStatus::TimedOut:
                    break;
                }
            } catch (const std::exception& e) {
                m_handler.rejected(std::string("control connection failed: ") + e.what(), connection.peer());
                finished.push_back(i);
            }
        }
        // Erasing from the highest index down keeps the lower indices still to be erased valid.
        for (auto it = finished.rbegin(); it != finished.rend(); ++it)
            clients.erase(clients.begin() + static_cast<std::ptrdiff_t>(*it));

        if (fds[1].revents & POLLIN) {
            try {
                if (auto connection = m_server->accept(nullptr, std::chrono::milliseconds(0))) {
                    // A successful accept resets the back-off to its first step.
                    acceptFailures = 0;
                    const uid_t uid = connection->peer().uid;
                    const auto same = std::count_if(clients.begin(), clients.end(), [uid](const Client& c) {
                        return c.connection->peer().uid == uid;
                    });
                    // Counts the live clients with the same uid. The rejected connection is closed
                    // when it goes out of scope after its answer.
                    if (static_cast<std::size_t>(same) >= MaxControlConnectionsPerUid) {
                        m_handler.rejected("more than " + std::to_string(MaxControlConnectionsPerUid) +
                                               " control connections at once",
                                           connection->peer());
                        answer(*connection, "ERROR too many control connections");
                    } else {
                        clients.push_back({std::move(connection), SteadyClock::now() + ControlRequestTimeout, nullptr, 0});
                    }
                }
            } catch (const std::system_error& e) {
                // Out of descriptors, say: wait before the next try instead
                // of spinning on a listening socket that stays readable.
                const auto pause = acceptBackOff(acceptFailures);
                // Reports the first failure and each growth of the pause; once acceptBackOff stops
                // growing, repeated failures stay silent.
                if (acceptFailures == 0 || pause != acceptBackOff(acceptFailures - 1))
                    m_handler.rejected(std::string("control connection not accepted: ") + e.what() +
                                           "; accepting again in " + std::to_string(pause.count()) + " ms",
                                       {});
                ++acceptFailures;
                // Keeps the listener out of the poll until this deadline, instead of spinning on a
                // socket that stays readable.
                acceptPause = deadlineAfter(pause);
            }
        }
    }
}

ControlReply sendControlCode(const std::filesystem::path& path, std::uint32_t code, std::chrono::milliseconds timeout)
{
    ControlReply reply;
    std::unique_ptr<LocalConnection> connection;
    try {
        connection = LocalConnection::connect(path);
    } catch (const std::system_error& e) {
        const int error = e.code().value();
        reply.error = error;
        // ENOENT means no socket file and ECONNREFUSED means nothing accepting on it; both are
        // reported as NotRunning rather than as a failure.
        if (error == ENOENT || error == ECONNREFUSED) {
            reply.result = ControlDelivery::NotRunning;
            reply.detail = "the service is not running (nothing listens at " + path.string() + ")";
        } else {
            reply.result = ControlDelivery::Failed;
            reply.detail = e.what();
        }
        return reply;
    }
    try {
        const std::string text = std::to_string(code);
        if (!connection->send(bytes(text))) {
            reply.result = ControlDelivery::NoAnswer;
            reply.detail = "the service closed the connection";
            reply.error = EPIPE;
            return reply;
        }
        // Allows at most 512 bytes for the answer and waits at most the given timeout.
        Received received = connection->receive(nullptr, timeout, 512);
        if (received.status != ReceiveStatus::Message) {
            reply.result = ControlDelivery::NoAnswer;
            reply.detail = received.status == ReceiveStatus::TimedOut ? "no answer in time"
                                                                      : "the service closed the connection";
            reply.error = received.status == ReceiveStatus::TimedOut ? ETIMEDOUT : EPIPE;
            return reply;
        }
        const std::string answerText(received.message.begin(), received.message.end());
        if (answerText == "OK") {
            reply.result = ControlDelivery::Delivered;
        } else {
            reply.result = ControlDelivery::Rejected;
            reply.error = EPROTO;
            // Strips the server's prefix, so "ERROR message too large" leaves "message too large";
            // other text is kept whole.
            reply.detail = answerText.rfind("ERROR ", 0) == 0 ? answerText.substr(6) : answerText;
        }
    } catch (const std::system_error& e) {
        reply.result = ControlDelivery::Failed;
        reply.detail = e.what();
        reply.error = e.code().value();
    } catch (const std::exception& e) {
        reply.result = ControlDelivery::Failed;
        reply.detail = e.what();
        reply.error = EIO;
    }
    return reply;
}

} // namespace Cartivo::Platform
