/*
 * Wraps Unix SOCK_SEQPACKET sockets so each send and receive moves one whole message. LocalServer
 * binds and listens at a path, optionally paced by a rate limiter and capped in open connections,
 * and accept() hands out LocalConnection objects. Each connection carries a token whose release
 * lowers the server's live count. Waits go through poll with an optional stop Event, so a blocked
 * thread can be woken by signalling it. Peer-caused ends come back as statuses; other system
 * errors are thrown as std::system_error.
 */
#include "platform/localsocket/LocalSocket.h"

#include "platform/diag/Diagnostics.h"
#include "platform/sync/Deadline.h"
#include "platform/sync/Event.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace Cartivo::Platform {

namespace {

using SteadyClock = std::chrono::steady_clock;

// errno is a default argument, so it is read at the call. Callers that closed a descriptor first
// pass the errno they saved before closing.
std::system_error systemError(const std::string& what, int error = errno)
{
    return std::system_error(error, std::generic_category(), what);
}

// recv is repeated only when a signal interrupted it; any other failure returns -1 with errno left
// for the caller.
ssize_t recvRetrying(int fd, void* buffer, std::size_t size, int flags)
{
    ssize_t got;
    do {
        got = ::recv(fd, buffer, size, flags);
    } while (got < 0 && errno == EINTR);
    return got;
}

sockaddr_un socketAddress(const std::filesystem::path& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string& text = path.native();
    // sun_path must hold the path plus its NUL, so a path of sizeof sun_path characters or more is
    // refused, as is an empty one.
    if (text.empty() || text.size() >= sizeof address.sun_path)
        throw std::system_error(ENAMETOOLONG, std::generic_category(), "socket path '" + text + "'");
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

PeerCredentials readPeer(int fd)
{
    ucred credentials{};
    socklen_t size = sizeof credentials;
    PeerCredentials peer;
    // When getsockopt fails, the fields keep the values PeerCredentials is initialized with.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0) {
        peer.pid = credentials.pid;
        peer.uid = credentials.uid;
        peer.gid = credentials.gid;
    }
    return peer;
}

} // namespace

WaitResult waitReadable(int fd, const Event* stop, std::optional<std::chrono::milliseconds> timeout)
{
    const Deadline deadline = deadlineAfter(timeout);
    // Without a stop event the second entry has fd -1, and only the first entry is polled.
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop ? stop->fd() : -1, POLLIN, 0}};
    const nfds_t count = stop ? 2 : 1;
    for (;;) {
        // The timeout is recomputed from the fixed deadline on each pass, so an EINTR retry does
        // not restart the full wait.
        const int ready = ::poll(fds, count, pollTimeoutMs(deadline));
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            throw systemError("poll");
        }
        // Stop is checked first, so a stop signalled while data is also waiting wins.
        if (stop && (fds[1].revents & POLLIN))
            return WaitResult::Stopped;
        // Any revents counts, POLLHUP and POLLERR included, so a closed or failed peer wakes the
        // caller and the following recv reports it.
        if (fds[0].revents != 0)
            return WaitResult::Ready;
        // Nothing set and ready == 0 means poll's timeout ran out.
        if (ready == 0)
            return WaitResult::TimedOut;
    }
}

// ---------------------------------------------------------------------------

std::unique_ptr<LocalConnection> LocalConnection::connect(const std::filesystem::path& path)
{
    const sockaddr_un address = socketAddress(path);
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw systemError("socket");
    // connect is retried on EINTR; any other error closes the socket before throwing.
    while (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (errno == EINTR)
            continue;
        const int error = errno;
        ::close(fd);
        throw systemError("connect to '" + path.native() + "'", error);
    }
    return std::make_unique<LocalConnection>(fd);
}

// The peer credentials are read once, here; the release token is only held so it is destroyed
// together with the connection.
LocalConnection::LocalConnection(int fd, std::shared_ptr<void> releaseToken)
    : m_fd(fd), m_peer(readPeer(fd)), m_releaseToken(std::move(releaseToken))
{
}

LocalConnection::~LocalConnection()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

// MSG_NOSIGNAL makes a closed peer give EPIPE instead of SIGPIPE, and that case returns false; any
// non-negative result counts as sent.
bool LocalConnection::send(std::span<const std::uint8_t> message)
{
    // Empty messages are refused because a zero-length receive is read as the peer closing, in
    // noMessage.
    if (message.empty())
        throw std::invalid_argument("an empty message cannot be sent on a local socket");
    for (;;) {
        const ssize_t sent = ::send(m_fd, message.data(), message.size(), MSG_NOSIGNAL);
        if (sent >= 0)
            return true;
        if (errno == EINTR)
            continue;
        if (errno == EPIPE || errno == ECONNRESET || errno == ENOTCONN)
            return false;
        throw systemError("send");
    }
}

// With MSG_DONTWAIT a full peer queue returns Full at once instead of blocking.
LocalConnection::SendNow LocalConnection::sendNow(std::span<const std::uint8_t> message)
{
    if (message.empty())
        throw std::invalid_argument("an empty message cannot be sent on a local socket");
    for (;;) {
        const ssize_t sent = ::send(m_fd, message.data(), message.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent >= 0)
            return SendNow::Sent;
        if (errno == EINTR)
            continue;
        if (errno == EPIPE || errno == ECONNRESET || errno == ENOTCONN)
            return SendNow::Closed;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return SendNow::Full;
        throw systemError("send");
    }
}

// Tries without blocking and, while the queue is full, polls for POLLOUT until the deadline. false
// covers both a closed peer and the time running out.
bool LocalConnection::sendWithin(std::span<const std::uint8_t> message, std::chrono::milliseconds timeout)
{
    if (message.empty())
        throw std::invalid_argument("an empty message cannot be sent on a local socket");
    const auto deadline = SteadyClock::now() + timeout;
    for (;;) {
        const ssize_t sent = ::send(m_fd, message.data(), message.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent >= 0)
            return true;
        if (errno == EINTR)
            continue;
        if (errno == EPIPE || errno == ECONNRESET || errno == ENOTCONN)
            return false;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            throw systemError("send");
        pollfd p{m_fd, POLLOUT, 0};
        const int left = pollTimeoutMs(deadline);
        // No time left ends the wait with false before another poll.
        if (left == 0)
            return false;
        // Beyond errors the poll result is not inspected: a wakeup or a timeout both lead back to
        // another send attempt.
        if (::poll(&p, 1, left) < 0 && errno != EINTR)
            throw systemError("poll");
    }
}

Received LocalConnection::receive(const Event* stop, std::optional<std::chrono::milliseconds> timeout,
                                  std::size_t maxMessage)
{
    Received result;
    switch (waitReadable(m_fd, stop, timeout)) {
    case WaitResult::Stopped:
        result.status = ReceiveStatus::Stopped;
        return result;
    case WaitResult::TimedOut:
        result.status = ReceiveStatus::TimedOut;
        return result;
    case WaitResult::Ready:
        break;
    }
    // Small limits use the connection's reusable buffer and a single recv; larger ones size a
    // fresh buffer from a peek.
    if (maxMessage <= DirectReceiveLimit)
        return receiveDirect(maxMessage);
    // Peek at the real size first (MSG_TRUNC reports it), so the buffer fits.
    const ssize_t size = recvRetrying(m_fd, nullptr, 0, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT);
    // The peek uses MSG_DONTWAIT because another reader may have emptied the queue after poll; the
    // EAGAIN then becomes TimedOut in noMessage.
    if (size <= 0)
        return noMessage(size, errno);
    const bool tooLarge = static_cast<std::size_t>(size) > maxMessage;
    // A message over the limit is read into one byte: the kernel drops the rest of a seqpacket
    // message, so it leaves the queue whole.
    std::vector<std::uint8_t> buffer(tooLarge ? 1 : static_cast<std::size_t>(size));
    const ssize_t got = recvRetrying(m_fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (got < 0)
        return noMessage(got, errno);
    if (tooLarge) {
        result.status = ReceiveStatus::TooLarge;
        return result;
    }
    // The buffer is cut to the bytes this recv actually delivered.
    buffer.resize(static_cast<std::size_t>(got));
    result.status = ReceiveStatus::Message;
    result.message = std::move(buffer);
    return result;
}

// One recv() into a buffer kept for the connection: MSG_TRUNC gives the
// message's real size, so one above the limit is still told apart (and
// dropped whole, as it is read).
Received LocalConnection::receiveDirect(std::size_t maxMessage)
{
    // The buffer grows to maxMessage + 1 only when it is too small and is kept for later calls, so
    // a smaller limit reuses a larger buffer.
    if (m_receiveBufferSize < maxMessage + 1) {
        // Not zeroed: only the bytes a message fills are ever touched.
        m_receiveBuffer.reset(new std::uint8_t[maxMessage + 1]);
        m_receiveBufferSize = maxMessage + 1;
    }
    // MSG_TRUNC makes the return the full message length: with limit 100, a 150-byte message
    // returns 150 and is reported TooLarge, while a 100-byte one fits.
    const ssize_t size = recvRetrying(m_fd, m_receiveBuffer.get(), maxMessage + 1, MSG_TRUNC | MSG_DONTWAIT);
    if (size <= 0)
        return noMessage(size, errno);
    Received result;
    if (static_cast<std::size_t>(size) > maxMessage) {
        result.status = ReceiveStatus::TooLarge;
        return result;
    }
    result.status = ReceiveStatus::Message;
    result.message.assign(m_receiveBuffer.get(), m_receiveBuffer.get() + size);
    return result;
}

Received LocalConnection::noMessage(ssize_t size, int error)
{
    // ECONNRESET and ENOTCONN count as closed, the same as a zero return.
    Received result;
    // Empty messages are never sent, so zero is the end of the stream.
    if (size == 0 || error == ECONNRESET || error == ENOTCONN) {
        result.status = ReceiveStatus::Closed;
        return result;
    }
    if (error == EAGAIN || error == EWOULDBLOCK) { // another reader took it; report nothing arrived
        result.status = ReceiveStatus::TimedOut;
        return result;
    }
    // Any other error is thrown with the errno the caller saved.
    throw systemError("recv", error);
}

// Shuts both directions without closing the descriptor, so a receive blocked on it sees the end of
// stream; the descriptor is closed only in the destructor.
void LocalConnection::shutdown()
{
    ::shutdown(m_fd, SHUT_RDWR);
}

// ---------------------------------------------------------------------------

struct LocalServer::LiveCounter {
    // Shared with each connection's release token, so the counter outlives the server if
    // connections are still open.
    std::atomic<std::size_t> count{0};
};

// m_refusals uses the system clock, while the pace may use the clock given in the options.
LocalServer::LocalServer(std::filesystem::path path, LocalServerOptions options)
    : m_path(std::move(path)), m_options(options), m_live(std::make_shared<LiveCounter>()),
      m_refusals(Clock::system())
{
    // A rate of zero or less leaves m_pace empty, and accept then never pauses.
    if (m_options.acceptsPerSecond > 0)
        m_pace.emplace(m_options.paceClock ? *m_options.paceClock : Clock::system(), m_options.acceptsPerSecond,
                       m_options.acceptsPerSecond);
    const sockaddr_un address = socketAddress(m_path);

    // Only a parent folder this call creates gets folderMode, and only its last level; an existing
    // folder keeps its mode.
    if (m_options.folderMode && m_path.has_parent_path()) {
        std::error_code error;
        const auto parent = m_path.parent_path();
        if (!std::filesystem::exists(parent, error)) {
            std::filesystem::create_directories(parent, error);
            if (error)
                throw std::system_error(error, "create folder '" + parent.native() + "'");
            ::chmod(parent.c_str(), *m_options.folderMode);
        }
    }

    struct stat existing{};
    // An existing file at the path is replaced only when it is a socket that nobody accepts
    // connections on.
    if (::lstat(m_path.c_str(), &existing) == 0) {
        if (!S_ISSOCK(existing.st_mode))
            throw std::system_error(EEXIST, std::generic_category(),
                                    "'" + m_path.native() + "' exists and is not a socket");
        try {
            // A successful connect means a live server, and the thrown EADDRINUSE passes through
            // the catch; any connect failure instead leads to unlink.
            LocalConnection::connect(m_path);
            throw std::system_error(EADDRINUSE, std::generic_category(),
                                    "a server is already listening on '" + m_path.native() + "'");
        } catch (const std::system_error& e) {
            if (e.code().value() == EADDRINUSE)
                throw;
            // Nobody answers: the file is left over from a server that is gone.
            ::unlink(m_path.c_str());
        }
    }

    m_fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (m_fd < 0)
        throw systemError("socket");
    // The socket is bound under a staging name beside the final one and
    // renamed into place once it listens, so a client that sees the file can
    // connect at once (a file that exists before listen() refuses clients).
    // Nobody can connect before listen() either, so the mode is set in
    // between and no client ever sees other rights than the intended ones.
    // (No umask games: the umask is process-wide and other threads create
    // files.) A path too long for a staging name is bound directly.
    std::filesystem::path bound = m_path;
    sockaddr_un bindAddress = address;
    // For /run/app/sock in process 42 the staging name is /run/app/.sock.42.
    const auto staging = m_path.parent_path() / ("." + m_path.filename().native() + "." + std::to_string(::getpid()));
    // Only the staging name is length-checked here; m_path itself was checked by socketAddress
    // above.
    if (staging.native().size() < sizeof bindAddress.sun_path) {
        bound = staging;
        bindAddress = socketAddress(staging);
        struct stat left{};
        if (::lstat(staging.c_str(), &left) == 0 && S_ISSOCK(left.st_mode))
            ::unlink(staging.c_str()); // from an earlier run of this pid that did not end
    }
    // bind creates the socket file with the process umask applied; the chmod after it sets the
    // exact mode.
    if (::bind(m_fd, reinterpret_cast<const sockaddr*>(&bindAddress), sizeof bindAddress) != 0) {
        const int error = errno;
        ::close(m_fd);
        throw systemError("bind '" + bound.native() + "'", error);
    }
    struct stat created{};
    // chmod, lstat and listen run in this order. The lstat records the device and inode of the
    // file this server created, and any failure removes the bound file.
    if (::chmod(bound.c_str(), m_options.socketMode) != 0 || ::lstat(bound.c_str(), &created) != 0
        || ::listen(m_fd, m_options.backlog) != 0) {
        const int error = errno;
        ::close(m_fd);
        ::unlink(bound.c_str());
        throw systemError("listen on '" + m_path.native() + "'", error);
    }
    // Never replaces a socket another server put there meanwhile.
    if (bound != m_path && ::renameat2(AT_FDCWD, bound.c_str(), AT_FDCWD, m_path.c_str(), RENAME_NOREPLACE) != 0) {
        const int error = errno;
        ::close(m_fd);
        ::unlink(bound.c_str());
        // RENAME_NOREPLACE fails with EEXIST if a file appeared at the path after the check above;
        // that is reported as EADDRINUSE.
        throw systemError("bind '" + m_path.native() + "'", error == EEXIST ? EADDRINUSE : error);
    }
    // A rename within one folder keeps the inode, so these values identify the file at m_path and
    // let the destructor tell it from a later one.
    m_device = created.st_dev;
    m_inode = created.st_ino;
}

LocalServer::~LocalServer()
{
    struct stat current{};
    // The file is unlinked only if it is still this server's socket, so a successor's socket at
    // the same path is left alone.
    if (::lstat(m_path.c_str(), &current) == 0 && current.st_dev == m_device && current.st_ino == m_inode)
        ::unlink(m_path.c_str());
    ::close(m_fd);
    std::lock_guard lock(m_refusalLock);
    // The refusals still held back are passed to logSuppressed through flush, under the same lock
    // that record uses.
    m_refusals.flush([this](uid_t uid, std::uint64_t count, std::chrono::seconds window) {
        logSuppressed(uid, count, window);
    }, true);
}

std::unique_ptr<LocalConnection> LocalServer::accept(const Event* stop, std::optional<std::chrono::milliseconds> timeout)
{
    // The deadline is fixed once, so pauses, refusals and retries all count against the same
    // timeout.
    const Deadline deadline = deadlineAfter(timeout);
    for (;;) {
        std::optional<std::chrono::milliseconds> left;
        if (deadline)
            left = std::chrono::milliseconds(pollTimeoutMs(deadline));
        // While the pace asks for a pause, no accept happens: the thread sleeps on the stop event
        // for the pause, then checks again.
        if (const auto pause = acceptPause(); pause.count() > 0) {
            // Over the pace: the clients wait in the listen queue.
            if (left && left->count() == 0)
                return nullptr;
            // nap is the pause cut to the time left: with 200 ms left and a 500 ms pause it sleeps
            // 200 ms.
            const auto nap = left ? std::min(*left, pause) : pause;
            pollfd stopped{stop ? stop->fd() : -1, POLLIN, 0};
            // Without a stop event the fd is -1, so this poll is a plain sleep.
            if (::poll(&stopped, 1, static_cast<int>(nap.count())) > 0 && (stopped.revents & POLLIN))
                return nullptr;
            continue;
        }
        // Stopped and TimedOut both give nullptr, so the caller cannot tell them apart from the
        // result.
        if (waitReadable(m_fd, stop, left) != WaitResult::Ready)
            return nullptr;
        const int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            // These errors mean a signal came or the pending client vanished or was taken, so the
            // loop waits again instead of failing.
            if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED || errno == EPROTO)
                continue;
            throw systemError("accept on '" + m_path.native() + "'");
        }
        // A pace token is taken for every accepted socket, including one refused below for the
        // connection cap.
        if (m_pace)
            m_pace->take();
        // Blocking mode for the connection; waits are done with poll anyway.
        ::fcntl(fd, F_SETFL, 0);
        // The cap counts live connection tokens, not accepts, so a slot frees when its
        // LocalConnection is destroyed; 0 means no cap.
        if (m_options.maxConnections != 0 && m_live->count.load() >= m_options.maxConnections) {
            const PeerCredentials peer = readPeer(fd);
            ::close(fd);
            // A few in full per minute and uid, the rest counted: a loop of
            // connections must not flood the log.
            std::lock_guard lock(m_refusalLock);
            // The full diagnostic is written only when record returns true; logSuppressed is
            // handed over so record can report the count held back.
            if (m_refusals.record(peer.uid, [this](uid_t uid, std::uint64_t count, std::chrono::seconds window) {
                    logSuppressed(uid, count, window);
                }))
                diagnostic(Severity::Warning, "local socket '" + m_path.native() + "': connection from pid "
                                                  + std::to_string(peer.pid) + " refused, "
                                                  + std::to_string(m_options.maxConnections) + " already open");
            continue;
        }
        auto live = m_live;
        live->count.fetch_add(1);
        // The token holds no object; its deleter keeps the counter alive and lowers the count when
        // the connection drops the token.
        std::shared_ptr<void> token(nullptr, [live](void*) { live->count.fetch_sub(1); });
        return std::make_unique<LocalConnection>(fd, std::move(token));
    }
}

void LocalServer::logSuppressed(uid_t uid, std::uint64_t count, std::chrono::seconds window) const
{
    diagnostic(Severity::Warning, "local socket '" + m_path.native() + "': " + std::to_string(count) +
                                      " more connections of uid " + std::to_string(uid) + " refused in " +
                                      std::to_string(window.count()) + " s");
}

std::chrono::milliseconds LocalServer::acceptPause()
{
    // Zero when no pace is set, so accept goes straight to waiting.
    return m_pace ? m_pace->untilNext() : std::chrono::milliseconds(0);
}

std::size_t LocalServer::connectionCount() const
{
    // Counts connections whose tokens are still alive, so the value can drop at any time from
    // another thread.
    return m_live->count.load();
}

} // namespace Cartivo::Platform
