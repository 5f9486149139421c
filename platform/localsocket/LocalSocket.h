#pragma once
// Local (Unix domain) sockets of type SOCK_SEQPACKET: connection-oriented like
// a stream, but every send() arrives as one whole message, as with a
// message-mode pipe. The simulator's HID bus, the service's pipe and its
// control socket are built on this.
//
// No call here sleeps: every wait is one poll() on the socket plus an optional
// stop Event (platform/sync/Event.h), so a thread blocked in accept() or
// receive() ends as soon as its stop event is set (accept() over its pace
// waits on the stop event alone).
//
// Ownership: LocalServer owns its listening descriptor and the socket file it
// created; LocalConnection owns its connected descriptor. Both close on
// destruction. Neither is copyable.

#include "platform/ratelimit/UidLimits.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include <sys/types.h>

namespace Cartivo::Platform {

class Event;

// Who is at the other end, as the kernel recorded it when the connection was
// made (SO_PEERCRED).
struct PeerCredentials {
    pid_t pid = -1;
    uid_t uid = static_cast<uid_t>(-1);
    gid_t gid = static_cast<gid_t>(-1);
};

enum class WaitResult { Ready, Stopped, TimedOut };

// Waits until fd is readable (or has an error or hang-up pending), the stop
// event is set, or the time-out passes (none: no limit). Stop wins when both
// are ready. Throws std::system_error when poll() fails for another reason
// than EINTR.
WaitResult waitReadable(int fd, const Event* stop, std::optional<std::chrono::milliseconds> timeout);

enum class ReceiveStatus {
    Message,  // one whole message is in Received::message
    Closed,   // the peer closed the connection (or shutdown() was called)
    Stopped,  // the stop event was set
    TimedOut, // nothing arrived in time
    TooLarge, // a message above the size limit arrived; it was discarded
};

struct Received {
    ReceiveStatus status = ReceiveStatus::Closed;
    std::vector<std::uint8_t> message;
};

class LocalConnection {
public:
    // Largest message receive() accepts by default.
    static constexpr std::size_t DefaultMaxMessage = 1 << 20;

    // Connects to the server listening at path. Throws std::system_error
    // (ENOENT when nothing is there, ECONNREFUSED when nobody listens,
    // ENAMETOOLONG when the path does not fit a socket address).
    static std::unique_ptr<LocalConnection> connect(const std::filesystem::path& path);

    // Takes ownership of a connected SEQPACKET descriptor. The release
    // callback, when given, runs once on destruction (the server uses it to
    // count live connections).
    explicit LocalConnection(int fd, std::shared_ptr<void> releaseToken = {});
    ~LocalConnection();
    LocalConnection(const LocalConnection&) = delete;
    LocalConnection& operator=(const LocalConnection&) = delete;

    // Sends one message whole. Safe to call from several threads at once
    // (each message stays whole). Returns false when the peer has gone
    // (EPIPE, ECONNRESET); never raises SIGPIPE. Throws std::invalid_argument
    // for an empty message (it could not be told from end of stream) and
    // std::system_error for any other failure.
    bool send(std::span<const std::uint8_t> message);

    // Sends one message whole if the peer's queue has room now, without
    // waiting. Throws like send().
    enum class SendNow { Sent, Full, Closed };
    SendNow sendNow(std::span<const std::uint8_t> message);

    // Like send() but waits at most timeout for room in the peer's queue
    // (0: not at all): false also when the message could not be queued in
    // time, so a peer that does not read cannot stall the sender for long.
    // Throws like send().
    bool sendWithin(std::span<const std::uint8_t> message, std::chrono::milliseconds timeout);

    // Receives the next message. Only one thread may receive at a time.
    // Messages above maxMessage are read, dropped and reported as TooLarge so
    // the connection stays usable. Throws std::system_error on socket errors
    // other than a reset connection (which reads as Closed).
    Received receive(const Event* stop = nullptr,
                     std::optional<std::chrono::milliseconds> timeout = std::nullopt,
                     std::size_t maxMessage = DefaultMaxMessage);

    // Ends both directions; a receive() blocked in another thread returns
    // Closed and the peer sees the connection close. Idempotent.
    void shutdown();

    // The peer's process, user and group at connect time.
    const PeerCredentials& peer() const { return m_peer; }
    // The descriptor, for callers that poll several sources. Owned here.
    int fd() const { return m_fd; }

private:
    // Limits up to this are received with one recv() into a buffer kept for
    // the connection (the simulator's frames, the pipe's acknowledgements);
    // larger ones peek at the size first.
    static constexpr std::size_t DirectReceiveLimit = 64 * 1024;
    Received receiveDirect(std::size_t maxMessage);
    // What a recv() that gave `size` (0 or below) with `error` means.
    static Received noMessage(ssize_t size, int error);

    int m_fd = -1;
    PeerCredentials m_peer;
    std::shared_ptr<void> m_releaseToken;
    std::unique_ptr<std::uint8_t[]> m_receiveBuffer;
    std::size_t m_receiveBufferSize = 0;
};

struct LocalServerOptions {
    // Mode of the socket file. 0666: every local user may connect.
    mode_t socketMode = 0666;
    // When set, missing folders above the socket are created with this mode.
    std::optional<mode_t> folderMode = 0755;
    // Most connections alive at once (0: no limit). A client over the limit
    // is accepted and closed at once, so it sees the connection end instead
    // of waiting, as a busy message pipe answers.
    std::size_t maxConnections = 0;
    int backlog = 16;
    // Most connections taken per second, over all clients (a burst of as
    // many at once; 0: no limit). Beyond it the server takes none for a while
    // and clients wait in the listen queue, so a loop of connections costs it
    // a bounded amount of work: the peer's user, and so any limit per user,
    // is only known once a connection has been taken. Counted on paceClock
    // (the system clock when null).
    double acceptsPerSecond = 0;
    Clock* paceClock = nullptr;
};

class LocalServer {
public:
    // Creates the socket file at path and listens. A stale socket file left
    // by a server that is gone is replaced; a live one (somebody accepts
    // connections) gives EADDRINUSE, and a file that is not a socket gives
    // EEXIST. Throws std::system_error.
    explicit LocalServer(std::filesystem::path path, LocalServerOptions options = {});
    // Closes the listening socket and removes the socket file if it is still
    // the one this server made. Connections already accepted stay open.
    ~LocalServer();
    LocalServer(const LocalServer&) = delete;
    LocalServer& operator=(const LocalServer&) = delete;

    // Waits for the next client within the connection limit. Returns null
    // when the stop event was set or the time-out passed. Throws
    // std::system_error when accepting fails for a reason other than a client
    // that gave up before it was accepted.
    std::unique_ptr<LocalConnection> accept(const Event* stop = nullptr,
                                            std::optional<std::chrono::milliseconds> timeout = std::nullopt);

    // How long until the pace (LocalServerOptions::acceptsPerSecond) lets the
    // next connection be taken: zero when now. For callers that poll fd()
    // themselves: leave it out of the poll meanwhile, since accept() takes
    // nothing before then.
    std::chrono::milliseconds acceptPause();

    // Connections handed out by accept() that are still alive.
    std::size_t connectionCount() const;
    const std::filesystem::path& path() const { return m_path; }
    int fd() const { return m_fd; }

private:
    std::filesystem::path m_path;
    LocalServerOptions m_options;
    int m_fd = -1;
    dev_t m_device = 0;
    ino_t m_inode = 0;
    struct LiveCounter;
    std::shared_ptr<LiveCounter> m_live;
    void logSuppressed(uid_t uid, std::uint64_t count, std::chrono::seconds window) const;
    std::mutex m_refusalLock;
    RefusalLog m_refusals; // refusals over maxConnections
    std::optional<TokenBucket> m_pace; // used by the accepting thread only
};

} // namespace Cartivo::Platform
