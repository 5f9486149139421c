#include "service/cloud/HttpsRequest.h"

#include "common/log/Log.h"
#include "platform/sigpipe/SigpipeGuard.h"
#include "platform/tls/ClientContext.h"
#include "platform/tls/ExchangeCancel.h"
#include "platform/tls/SocketDeadline.h"

#include <Poco/Exception.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Net/SSLException.h>
#include <Poco/Net/SecureStreamSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/URI.h>

#include <istream>
#include <optional>
#include <ostream>

namespace Cartivo::Cloud {
namespace {

Poco::Timespan timespan(std::chrono::milliseconds duration)
{
    return Poco::Timespan(static_cast<Poco::Timespan::TimeDiff>(duration.count()) * 1000);
}

constexpr const char* TookTooLong = "the exchange took longer than its time limit";
constexpr const char* Cancelled = "the exchange was cut short: the service is stopping";

// The socket option time-outs bound each send and receive call; the overall
// limit is kept by shrinking them to what is left before every step.
class Budget {
public:
    explicit Budget(std::chrono::milliseconds overall)
        : m_end(std::chrono::steady_clock::now() + overall)
    {
    }
    Poco::Timespan left() const
    {
        const auto remaining =
            std::chrono::duration_cast<std::chrono::milliseconds>(m_end - std::chrono::steady_clock::now());
        if (remaining.count() <= 0)
            throw Poco::TimeoutException(TookTooLong);
        return timespan(remaining);
    }
    std::chrono::steady_clock::time_point end() const { return m_end; }

private:
    std::chrono::steady_clock::time_point m_end;
};

// A session that checks the server's name right after the handshake, before
// the request (and with it the API key) is written (the chain was checked in
// the handshake), and from then on ends the exchange at its deadline however
// the server paces its answer. Its socket is made before it connects, so a
// cancel (a stop) cuts the connect and the handshake short as well.
class NameCheckingSession final : public Poco::Net::HTTPSClientSession {
public:
    NameCheckingSession(const std::string& host, Poco::UInt16 port, Poco::Net::Context::Ptr context,
                        std::chrono::milliseconds connectTimeout, std::chrono::steady_clock::time_point deadline,
                        Platform::ExchangeCancel* cancel)
        : HTTPSClientSession(host, port, context)
        , m_context(std::move(context))
        , m_connectTimeout(connectTimeout)
        , m_end(deadline)
        , m_cancel(cancel)
    {
    }

    bool expired() const { return m_deadline && m_deadline->expired(); }

protected:
    void connect(const Poco::Net::SocketAddress& address) override
    {
        Poco::Net::StreamSocket plain(address.family());
        const int fd = static_cast<int>(plain.impl()->sockfd());
        if (m_cancel)
            m_watch.emplace(*m_cancel, fd);
        try {
            plain.connect(address, timespan(m_connectTimeout));
            plain.setReceiveTimeout(timespan(m_connectTimeout));
            plain.setSendTimeout(timespan(m_connectTimeout));
            plain.setNoDelay(true);
            Poco::Net::SecureStreamSocket secure =
                Poco::Net::SecureStreamSocket::attach(plain, getHost(), m_context);
            if (!Platform::peerNameMatches(secure, getHost()))
                throw Poco::Net::CertificateValidationException("the server's certificate is not valid for "
                                                                + getHost());
            attachSocket(secure);
        } catch (...) {
            // Before `plain` closes the descriptor.
            m_watch.reset();
            throw;
        }
        // Ends (and is joined) before the base class closes the socket.
        m_deadline.emplace(fd, m_end);
    }

private:
    Poco::Net::Context::Ptr m_context;
    std::chrono::milliseconds m_connectTimeout;
    std::chrono::steady_clock::time_point m_end;
    Platform::ExchangeCancel* m_cancel;
    std::optional<Platform::ExchangeCancel::Watch> m_watch;
    std::optional<Platform::SocketDeadline> m_deadline;
};

} // namespace

HTTPSStatusException::HTTPSStatusException(int status, std::string reason)
    : m_status(status)
    , m_reason(std::move(reason))
    , m_message("HTTPS request failed with code " + std::to_string(status) + " (" + m_reason + ")")
{
}

HttpsClient::HttpsClient(Poco::Net::Context::Ptr context, HttpsTimeouts timeouts)
    : m_context(std::move(context))
    , m_timeouts(timeouts)
    , m_cancel(std::make_unique<Platform::ExchangeCancel>())
{
}

HttpsClient::~HttpsClient() = default;

void HttpsClient::CancelExchanges() const
{
    m_cancel->cancel();
}

std::string HttpsClient::HttpsRequest(const std::string& method, const std::string& url,
                                      const std::string& contentType, const std::string& body) const
{
    Poco::URI uri;
    try {
        uri = Poco::URI(url);
    } catch (const Poco::Exception&) {
        throw std::invalid_argument("not a URL: " + url);
    }
    if (uri.getScheme() != "https" || uri.getHost().empty())
        throw std::invalid_argument("not an https URL: " + url);

    if (m_cancel->cancelled())
        throw NetworkError(Cancelled);
    // A server that hangs up while we write fails the exchange instead of
    // ending the process.
    const Platform::SigpipeGuard quietPipe;
    Poco::Net::HTTPResponse response;
    std::string answer;
    const Budget budget(m_timeouts.overall);
    NameCheckingSession session(uri.getHost(), uri.getPort(), m_context, m_timeouts.connect, budget.end(),
                                m_cancel.get());
    try {
        session.setKeepAlive(false);
        std::string target = uri.getPathEtc();
        if (target.empty() || target.front() != '/')
            target.insert(0, "/");
        Poco::Net::HTTPRequest request(method, target, Poco::Net::HTTPMessage::HTTP_1_1);
        request.setContentType(contentType);
        request.setContentLength(static_cast<std::streamsize>(body.size()));
        session.setTimeout(timespan(m_timeouts.connect), budget.left(), budget.left());
        session.sendRequest(request) << body << std::flush;
        session.setTimeout(budget.left());
        std::istream& in = session.receiveResponse(response);
        session.setTimeout(budget.left());
        answer = Platform::readResponseBody(in, response, MaxResponseBody);
    } catch (const Poco::Exception& e) {
        const std::string text = session.expired()     ? std::string(TookTooLong)
                                 : m_cancel->cancelled() ? std::string(Cancelled)
                                                         : e.displayText();
        LogWarning("Network request failed: " + text);
        throw NetworkError(text);
    } catch (const Platform::ResponseTooLarge&) {
        const std::string text = "the answer is larger than " + std::to_string(MaxResponseBody) + " bytes";
        LogWarning("Network request failed: " + text);
        throw NetworkError(text);
    } catch (const std::exception&) {
        if (session.expired()) {
            LogWarning(std::string("Network request failed: ") + TookTooLong);
            throw NetworkError(TookTooLong);
        }
        if (m_cancel->cancelled()) {
            LogWarning(std::string("Network request failed: ") + Cancelled);
            throw NetworkError(Cancelled);
        }
        LogWarning("Network request failed");
        throw;
    }
    if (response.getStatus() != Poco::Net::HTTPResponse::HTTP_OK) {
        HTTPSStatusException failure(static_cast<int>(response.getStatus()), response.getReason());
        LogWarning(failure.what());
        throw failure;
    }
    return answer;
}

} // namespace Cartivo::Cloud
