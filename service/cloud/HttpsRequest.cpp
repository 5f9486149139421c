#include "service/cloud/HttpsRequest.h"

#include "common/log/Log.h"
#include "platform/sigpipe/SigpipeGuard.h"
#include "platform/tls/ClientContext.h"
#include "platform/tls/SocketDeadline.h"

#include <Poco/Exception.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Net/SSLException.h>
#include <Poco/Net/SecureStreamSocket.h>
#include <Poco/Net/SocketAddress.h>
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
// the server paces its answer.
class NameCheckingSession final : public Poco::Net::HTTPSClientSession {
public:
    NameCheckingSession(const std::string& host, Poco::UInt16 port, Poco::Net::Context::Ptr context,
                        std::chrono::steady_clock::time_point deadline)
        : HTTPSClientSession(host, port, std::move(context))
        , m_end(deadline)
    {
    }

    bool expired() const { return m_deadline && m_deadline->expired(); }

protected:
    void connect(const Poco::Net::SocketAddress& address) override
    {
        HTTPSClientSession::connect(address);
        const Poco::Net::SecureStreamSocket secure(socket());
        if (!Platform::peerNameMatches(secure, getHost()))
            throw Poco::Net::CertificateValidationException("the server's certificate is not valid for "
                                                            + getHost());
        // Ends (and is joined) before the base class closes the socket.
        m_deadline.emplace(static_cast<int>(socket().impl()->sockfd()), m_end);
    }

private:
    std::chrono::steady_clock::time_point m_end;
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
{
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

    // A server that hangs up while we write fails the exchange instead of
    // ending the process.
    const Platform::SigpipeGuard quietPipe;
    Poco::Net::HTTPResponse response;
    std::string answer;
    const Budget budget(m_timeouts.overall);
    NameCheckingSession session(uri.getHost(), uri.getPort(), m_context, budget.end());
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
        const std::string text = session.expired() ? std::string(TookTooLong) : e.displayText();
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
