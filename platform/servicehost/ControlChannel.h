#pragma once
// The control socket: how local programs (the desktop application,
// `CartivoService control CODE`) hand the running service a user control
// code, as they would through the SCM on Windows.
//
// Protocol (SOCK_SEQPACKET at Paths::controlSocketPath(), mode 0666 so every
// local user may connect; the folder is created 0755 by the service):
//   request: one message of 1 to 10 ASCII decimal digits, optionally followed
//            by one "\n" ("130" or "130\n"); at most ControlMessageMax bytes.
//   answer:  one message, "OK" once the service's control handler has run for
//            the code (as a control call to a service manager returns after
//            the handler, so a sender may read what the handler wrote), or
//            "ERROR <reason>" when it was refused or not handled in time.
// The server answers once and closes the connection. Only user-defined codes
// (128 to 255) are accepted: stopping the service is for the service manager
// and its administrators (SIGTERM), not for any local user.
//
// Limits, so that no local user can keep the others' codes out:
//   - at most MaxControlConnectionsPerUid connections of one uid at once; a
//     further one is answered "ERROR too many control connections" and closed;
//   - a connection that has not sent its code within ControlRequestTimeout is
//     closed;
//   - at most ControlCodesPerSecond codes per uid are taken (a burst of as
//     many at once); the rest are answered "ERROR too many control codes";
//   - at most ControlAcceptsPerSecond connections are taken per second, from
//     all users together; the others wait in the listen queue meanwhile.

#include "platform/clock/Clock.h"
#include "platform/localsocket/LocalSocket.h"
#include "platform/sync/Event.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>

namespace Cartivo::Platform {

inline constexpr std::size_t ControlMessageMax = 32;
inline constexpr std::uint32_t FirstUserControl = 128;
inline constexpr std::uint32_t LastUserControl = 255;
// A connection that sends nothing for this long is closed.
inline constexpr std::chrono::milliseconds ControlRequestTimeout{1000};
inline constexpr std::size_t MaxControlConnectionsPerUid = 2;
inline constexpr double ControlCodesPerSecond = 10;
// Most connections taken per second over all users (a burst of as many); the
// rest wait in the listen queue, so a loop of connections costs the service
// little whoever runs it.
inline constexpr double ControlAcceptsPerSecond = 20;
// How long the server waits for the control handler before answering that
// the code was not handled.
inline constexpr std::chrono::seconds ControlHandlingTimeout{30};

struct ParsedControl {
    std::optional<std::uint32_t> code; // set when the message is well formed and in range
    std::string error;                 // why not, otherwise
};

// Checks one request message (pure; never throws).
ParsedControl parseControlMessage(std::span<const std::uint8_t> message);

class ControlServer {
public:
    // Told of every request, on the server's thread. Must not block long.
    class Handler {
    public:
        virtual ~Handler() = default;
        // A well-formed code from peer. Returns an event that is set once the
        // service's control handler has run for it (the server answers "OK"
        // then, or an error after ControlHandlingTimeout), or null when the
        // code was not queued. Must not wait for the handler.
        virtual std::shared_ptr<Event> deliver(std::uint32_t code, const PeerCredentials& peer) = 0;
        // An event that is already set: for a handler that has run the code
        // by the time deliver() returns.
        static std::shared_ptr<Event> handledAlready();
        // A request that was dropped, with the reason.
        virtual void rejected(const std::string& reason, const PeerCredentials& peer) = 0;
    };

    // Creates the socket (LocalServer: stale sockets replaced, a live one
    // refused) and starts the server thread. The clock measures the code
    // rate and the connection pace. Throws std::system_error.
    ControlServer(const std::filesystem::path& path, Handler& handler, Clock& clock = Clock::system());
    // Stops the thread, closes every connection and removes the socket.
    ~ControlServer();
    ControlServer(const ControlServer&) = delete;
    ControlServer& operator=(const ControlServer&) = delete;

    const std::filesystem::path& path() const;

private:
    void run();

    Handler& m_handler;
    Clock& m_clock;
    std::unique_ptr<LocalServer> m_server;
    Event m_stop;
    std::thread m_thread;
};

enum class ControlDelivery {
    Delivered,  // the service's control handler has run for the code
    Rejected,   // the service refused it (ControlReply::detail says why)
    NotRunning, // nothing listens at the socket
    NoAnswer,   // connected, but no answer came in time
    Failed,     // the socket could not be used (detail says why)
};

struct ControlReply {
    ControlDelivery result = ControlDelivery::Failed;
    std::string detail;
    // The system's error number behind a failure (ENOENT or ECONNREFUSED
    // when not running, ETIMEDOUT without an answer, EPROTO when refused,
    // the socket's own error otherwise); 0 when delivered.
    int error = 0;
};

// Sends one code and waits for the answer. Never throws.
ControlReply sendControlCode(const std::filesystem::path& path, std::uint32_t code,
                             std::chrono::milliseconds timeout = ControlHandlingTimeout + std::chrono::seconds(5));

} // namespace Cartivo::Platform
