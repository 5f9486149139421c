/*
 * ExchangeBudget fixes one end time on the steady clock. DeadlineSession takes that end and
 * replaces Poco's connect so that each step is bounded by it. The socket is created first and
 * handed to the cancel, then connected within the smaller of what is left and the connect
 * time-out, wrapped in TLS, and checked. Only then does it get a SocketDeadline that shuts it down
 * at the end. The watch and the deadline are optional members, so they can start partway through
 * the exchange and end together with the session.
 */
#include "platform/tls/ExchangeDeadline.h"

#include <Poco/Exception.h>
#include <Poco/Net/SecureStreamSocket.h>
#include <Poco/Net/SocketImpl.h>
#include <Poco/Net/StreamSocket.h>

#include <algorithm>

namespace Cartivo::Platform {

ExchangeBudget::ExchangeBudget(std::chrono::milliseconds overall)
    : m_end(std::chrono::steady_clock::now() + overall)
{
}

Poco::Timespan ExchangeBudget::left() const
{
    const auto remaining =
        std::chrono::duration_cast<std::chrono::milliseconds>(m_end - std::chrono::steady_clock::now());
    // Nothing left throws instead of returning a zero Timespan, which as a socket send or receive
    // time-out would mean waiting without limit.
    if (remaining.count() <= 0)
        throw Poco::TimeoutException(ExchangeTookTooLong);
    // Milliseconds times 1000 gives the microseconds a Timespan counts: 1500 ms left becomes
    // 1,500,000.
    return Poco::Timespan(static_cast<Poco::Timespan::TimeDiff>(remaining.count()) * 1000);
}

DeadlineSession::DeadlineSession(const std::string& host, Poco::UInt16 port, Poco::Net::Context::Ptr context,
                                 const ExchangeBudget& budget, ConnectedCheck check, ExchangeCancel* cancel,
                                 std::chrono::milliseconds connectTimeout)
    : HTTPSClientSession(host, port, context)
    , m_context(std::move(context))
    , m_end(budget.end())
    , m_check(std::move(check))
    , m_cancel(cancel)
    , m_connectTimeout(connectTimeout)
{
}

// The watches end (and the deadline's is joined) before the base class
// closes the socket.
DeadlineSession::~DeadlineSession() = default;

bool DeadlineSession::expired() const
{
    // False until connect has started a deadline.
    return m_deadline && m_deadline->expired();
}

void DeadlineSession::connect(const Poco::Net::SocketAddress& address)
{
    // Made before connecting, so its descriptor exists and can be handed to the cancel.
    Poco::Net::StreamSocket plain(address.family());
    const int fd = static_cast<int>(plain.impl()->sockfd());
    if (m_cancel)
        m_watch.emplace(*m_cancel, fd);
    try {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(m_end - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            throw Poco::TimeoutException(ExchangeTookTooLong);
        // With 30 s left and a 5 s connect time-out the limit is 5 s; with 2 s left it is 2 s. The
        // same limit bounds the sends and receives of the handshake.
        const Poco::Timespan limit(
            static_cast<Poco::Timespan::TimeDiff>(std::min(left, m_connectTimeout).count()) * 1000);
        plain.connect(address, limit);
        plain.setReceiveTimeout(limit);
        plain.setSendTimeout(limit);
        plain.setNoDelay(true);
        // Wraps the connected socket in TLS for the session's host and makes it the session's
        // socket.
        attachSocket(Poco::Net::SecureStreamSocket::attach(plain, getHost(), m_context));
        if (m_check)
            m_check(*this);
    } catch (...) {
        // Before `plain` closes the descriptor.
        m_watch.reset();
        throw;
    }
    // The deadline starts only after a full connect and check; until then the socket time-outs
    // bound each step, and expired() stays false.
    m_deadline.emplace(fd, m_end);
}

} // namespace Cartivo::Platform
