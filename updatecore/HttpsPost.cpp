#include "updatecore/HttpsPost.h"

#include "platform/sigpipe/SigpipeGuard.h"
#include "platform/tls/ClientContext.h"
#include "platform/tls/ExchangeDeadline.h"

#include <Poco/Exception.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Net/NetException.h>

#include <istream>
#include <ostream>

namespace Cartivo::UpdateCore {
namespace {

constexpr std::string_view kScheme = "https";
// The header value is these eight characters, backslash included: it is what
// the update servers have always been sent.
constexpr std::string_view kAcceptValue = "text\\xml";
constexpr std::string_view kContentType = "text/xml; charset=utf-8";

// A client context that trusts the system store only and accepts only a
// certificate for this host.
Poco::Net::Context::Ptr makeClientContext(const std::string& host)
{
    Poco::Net::Context::Ptr context = Platform::makeClientContext();
    try {
        Platform::expectPeerName(*context, host);
    } catch (const std::runtime_error& e) {
        throw ExchangeError(e.what());
    }
    return context;
}

} // namespace

Poco::URI parseServerAddress(std::string_view address)
{
    Poco::URI uri;
    try {
        uri = Poco::URI(std::string(address));
    } catch (const Poco::Exception& e) {
        throw AddressRefusedError("not a URI: " + e.displayText());
    }
    if (uri.getScheme() != kScheme) { // Poco keeps the scheme in lower case
        throw AddressRefusedError("only https addresses are used");
    }
    if (uri.getHost().empty()) {
        throw AddressRefusedError("the address names no host");
    }
    return uri;
}

std::string postXml(const Poco::URI& address, const std::string& body, const PostLimits& limits)
{
    // A peer that hangs up while we write must fail the exchange, not end
    // the caller's process; the guard outlives the session and its shutdown.
    const Platform::SigpipeGuard quietPipe;
    const Platform::ExchangeBudget budget(limits.overall);
    Poco::Net::Context::Ptr context;
    try {
        context = makeClientContext(address.getHost());
    } catch (const Poco::Exception& e) {
        throw ExchangeError(e.displayText());
    }
    Platform::DeadlineSession session(address.getHost(), address.getPort(), context, budget);
    try {
        session.setKeepAlive(false);

        std::string target = address.getPathEtc();
        if (target.empty() || target.front() != '/') {
            target.insert(0, "/");
        }
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_POST, target, Poco::Net::HTTPMessage::HTTP_1_1);
        request.set("Accept", std::string(kAcceptValue));
        request.setContentType(std::string(kContentType));
        request.setContentLength(static_cast<std::streamsize>(body.size()));
        session.setTimeout(budget.left(), budget.left(), budget.left());
        session.sendRequest(request) << body << std::flush;

        Poco::Net::HTTPResponse response;
        session.setTimeout(budget.left());
        std::istream& in = session.receiveResponse(response);
        session.setTimeout(budget.left());
        return Platform::readResponseBody(in, response, limits.maxAnswerSize);
    } catch (const Poco::Exception& e) {
        throw ExchangeError(session.expired() ? std::string(Platform::ExchangeTookTooLong) : e.displayText());
    } catch (const std::runtime_error& e) { // too large, or a failed read
        throw ExchangeError(session.expired() ? std::string(Platform::ExchangeTookTooLong) : e.what());
    }
}

} // namespace Cartivo::UpdateCore
