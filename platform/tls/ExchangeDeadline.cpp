#include "platform/tls/ExchangeDeadline.h"

#include <Poco/Exception.h>
#include <Poco/Net/SocketImpl.h>

namespace Cartivo::Platform {

ExchangeBudget::ExchangeBudget(std::chrono::milliseconds overall)
    : m_end(std::chrono::steady_clock::now() + overall)
{
}

Poco::Timespan ExchangeBudget::left() const
{
    const auto remaining =
        std::chrono::duration_cast<std::chrono::milliseconds>(m_end - std::chrono::steady_clock::now());
    if (remaining.count() <= 0)
        throw Poco::TimeoutException(ExchangeTookTooLong);
    return Poco::Timespan(static_cast<Poco::Timespan::TimeDiff>(remaining.count()) * 1000);
}

DeadlineSession::DeadlineSession(const std::string& host, Poco::UInt16 port, Poco::Net::Context::Ptr context,
                                 const ExchangeBudget& budget, ConnectedCheck check)
    : HTTPSClientSession(host, port, std::move(context))
    , m_end(budget.end())
    , m_check(std::move(check))
{
}

// The watch ends (and is joined) before the base class closes the socket.
DeadlineSession::~DeadlineSession() = default;

bool DeadlineSession::expired() const
{
    return m_deadline && m_deadline->expired();
}

void DeadlineSession::connect(const Poco::Net::SocketAddress& address)
{
    HTTPSClientSession::connect(address);
    if (m_check)
        m_check(*this);
    m_deadline.emplace(static_cast<int>(socket().impl()->sockfd()), m_end);
}

} // namespace Cartivo::Platform
