/*
 * Sends one HTTPS request and returns the body of a 200 answer, logging every failure and turning
 * it into NetworkError, HTTPSStatusException or std::invalid_argument. HttpsRequest checks the URL
 * and refuses to start once CancelExchanges has run. It then opens a DeadlineSession that draws on
 * one ExchangeBudget, so connecting, writing, waiting and reading all share the overall limit.
 * checkPeerName and this client's cancel object are passed to every session it opens.
 */
#include "service/cloud/HttpsRequest.h"

#include "common/log/Log.h"
#include "platform/sigpipe/SigpipeGuard.h"
#include "platform/tls/ClientContext.h"
#include "platform/tls/ExchangeCancel.h"
#include "platform/tls/ExchangeDeadline.h"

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
    // Poco::Timespan counts microseconds, so 10000 ms becomes 10,000,000.
    return Poco::Timespan(static_cast<Poco::Timespan::TimeDiff>(duration.count()) * 1000);
}

// Used both when a cancel came before the exchange started and when a failure during it follows a
// cancel.
constexpr const char* Cancelled = "the exchange was cut short: the service is stopping";

// The context is shared by every host, so the server's name is checked
// right after the handshake, before the request (and with it the API key)
// is written; the chain was checked in the handshake.
void checkPeerName(Poco::Net::HTTPSClientSession& session)
{
    const Poco::Net::SecureStreamSocket secure(session.socket());
    if (!Platform::peerNameMatches(secure, session.getHost()))
        throw Poco::Net::CertificateValidationException("the server's certificate is not valid for "
                                                        + session.getHost());
}

} // namespace

// The message is built once here, so what() returns a pointer that lives as long as the exception.
HTTPSStatusException::HTTPSStatusException(int status, std::string reason)
    : m_status(status)
    , m_reason(std::move(reason))
    , m_message("HTTPS request failed with code " + std::to_string(status) + " (" + m_reason + ")")
{
}

// One ExchangeCancel per client; each session of this client gets a raw pointer to it, so a single
// cancel reaches all of them.
HttpsClient::HttpsClient(Poco::Net::Context::Ptr context, HttpsTimeouts timeouts)
    : m_context(std::move(context))
    , m_timeouts(timeouts)
    , m_cancel(std::make_unique<Platform::ExchangeCancel>())
{
}

HttpsClient::~HttpsClient() = default;

// Only flips the shared cancel object, which is why it can be const.
void HttpsClient::CancelExchanges() const
{
    m_cancel->cancel();
}

std::string HttpsClient::HttpsRequest(const std::string& method, const std::string& url,
                                      const std::string& contentType, const std::string& body) const
{
    // Poco::URI throws on malformed text; that is reported as invalid_argument, like a wrong
    // scheme.
    Poco::URI uri;
    try {
        uri = Poco::URI(url);
    } catch (const Poco::Exception&) {
        throw std::invalid_argument("not a URL: " + url);
    }
    if (uri.getScheme() != "https" || uri.getHost().empty())
        throw std::invalid_argument("not an https URL: " + url);

    // Checked before any socket exists, so after a stop no new connection is even attempted.
    if (m_cancel->cancelled())
        throw NetworkError(Cancelled);
    // A server that hangs up while we write fails the exchange instead of
    // ending the process.
    const Platform::SigpipeGuard quietPipe;
    Poco::Net::HTTPResponse response;
    std::string answer;
    // Created before the session, so connecting already uses up the overall budget.
    const Platform::ExchangeBudget budget(m_timeouts.overall);
    Platform::DeadlineSession session(uri.getHost(), uri.getPort(), m_context, budget, checkPeerName, m_cancel.get(),
                                      m_timeouts.connect);
    try {
        // One request per session; the connection is not kept for reuse.
        session.setKeepAlive(false);
        std::string target = uri.getPathEtc();
        if (target.empty() || target.front() != '/')
            target.insert(0, "/");
        Poco::Net::HTTPRequest request(method, target, Poco::Net::HTTPMessage::HTTP_1_1);
        request.setContentType(contentType);
        request.setContentLength(static_cast<std::streamsize>(body.size()));
        // Connecting is bounded by the connect time-out; sending and receiving by whatever is left
        // of the overall budget.
        session.setTimeout(timespan(m_timeouts.connect), budget.left(), budget.left());
        session.sendRequest(request) << body << std::flush;
        // Re-armed before each phase, so every phase gets only the remaining time: with 30 s
        // overall and 12 s spent sending, the answer has 18 s.
        session.setTimeout(budget.left());
        std::istream& in = session.receiveResponse(response);
        session.setTimeout(budget.left());
        // An answer over MaxResponseBody is reported through the ResponseTooLarge handler below.
        answer = Platform::readResponseBody(in, response, MaxResponseBody);
    } catch (const Poco::Exception& e) {
        // An expired deadline or a cancel gets its own text instead of the library's; expiry wins
        // when both hold.
        const std::string text = session.expired()       ? std::string(Platform::ExchangeTookTooLong)
                                 : m_cancel->cancelled() ? std::string(Cancelled)
                                                         : e.displayText();
        LogWarning("Network request failed: " + text);
        throw NetworkError(text);
    } catch (const Platform::ResponseTooLarge&) {
        const std::string text = "the answer is larger than " + std::to_string(MaxResponseBody) + " bytes";
        LogWarning("Network request failed: " + text);
        throw NetworkError(text);
    } catch (const std::exception&) {
        // Any other exception is rethrown unchanged unless expiry or a cancel explains it.
        if (session.expired()) {
            LogWarning(std::string("Network request failed: ") + Platform::ExchangeTookTooLong);
            throw NetworkError(Platform::ExchangeTookTooLong);
        }
        if (m_cancel->cancelled()) {
            LogWarning(std::string("Network request failed: ") + Cancelled);
            throw NetworkError(Cancelled);
        }
        LogWarning("Network request failed");
        throw;
    }
    // Checked only after the whole body is read. Any status but 200, even another 2xx, throws, and
    // the body is discarded.
    if (response.getStatus() != Poco::Net::HTTPResponse::HTTP_OK) {
        HTTPSStatusException failure(static_cast<int>(response.getStatus()), response.getReason());
        LogWarning(failure.what());
        throw failure;
    }
    return answer;
}

} // namespace Cartivo::Cloud
