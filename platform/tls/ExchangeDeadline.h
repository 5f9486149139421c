#pragma once
// The one time limit of every outgoing HTTPS exchange (the cloud's and the
// update check's): connecting, the handshake, sending and the whole answer
// together end at a deadline fixed when the exchange starts, however the
// server paces its answer (a server dripping one byte a second is cut off at
// the deadline, not after a receive time-out per byte).

#include "platform/tls/ExchangeCancel.h"
#include "platform/tls/SocketDeadline.h"

#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Timespan.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace Cartivo::Platform {

// How long a whole exchange may take, for every caller.
inline constexpr std::chrono::milliseconds ExchangeTimeLimit{30000};

// The text an exchange cut off at its deadline fails with.
inline constexpr const char* ExchangeTookTooLong = "the exchange took longer than its time limit";

// The deadline of one exchange, fixed at construction.
class ExchangeBudget {
public:
    explicit ExchangeBudget(std::chrono::milliseconds overall = ExchangeTimeLimit);
    // What is left, for the socket time-outs of the next step. Throws
    // Poco::TimeoutException (ExchangeTookTooLong) once nothing is.
    Poco::Timespan left() const;
    std::chrono::steady_clock::time_point end() const { return m_end; }

private:
    std::chrono::steady_clock::time_point m_end;
};

// A client session whose socket is shut down at the budget's end, from the
// moment it is connected: a receive blocked on it, or one more byte of a
// trickled answer, then fails at once. The optional check runs right after
// the handshake, before anything is written (a throw ends the exchange).
// With a cancel, the socket is handed to it as soon as it exists, before it
// connects, so a cancel (a stop) cuts the connect and the handshake short
// as well. The connect itself may take at most connectTimeout, and never
// past the budget's end.
class DeadlineSession final : public Poco::Net::HTTPSClientSession {
public:
    using ConnectedCheck = std::function<void(Poco::Net::HTTPSClientSession&)>;

    DeadlineSession(const std::string& host, Poco::UInt16 port, Poco::Net::Context::Ptr context,
                    const ExchangeBudget& budget, ConnectedCheck check = {}, ExchangeCancel* cancel = nullptr,
                    std::chrono::milliseconds connectTimeout = ExchangeTimeLimit);
    ~DeadlineSession() override;

    // Whether the deadline passed and cut the exchange off.
    bool expired() const;

protected:
    void connect(const Poco::Net::SocketAddress& address) override;

private:
    Poco::Net::Context::Ptr m_context;
    std::chrono::steady_clock::time_point m_end;
    ConnectedCheck m_check;
    ExchangeCancel* m_cancel;
    std::chrono::milliseconds m_connectTimeout;
    std::optional<ExchangeCancel::Watch> m_watch;
    std::optional<SocketDeadline> m_deadline;
};

} // namespace Cartivo::Platform
