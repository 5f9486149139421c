#include "updatecore/HttpsPost.h"

#include "platform/sigpipe/SigpipeGuard.h"

#include <Poco/Exception.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Net/IPAddress.h>
#include <Poco/Net/NetException.h>

#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <istream>
#include <ostream>

namespace Cartivo::UpdateCore {
namespace {

constexpr std::string_view kScheme = "https";
// The header value is these eight characters, backslash included: it is what
// the update servers have always been sent.
constexpr std::string_view kAcceptValue = "text\\xml";
constexpr std::string_view kContentType = "text/xml; charset=utf-8";
constexpr std::size_t kReadChunk = 16 * 1024;

// A client context that trusts the system store only and checks the peer the
// way OpenSSL does it, independently of any process-wide Poco SSLManager
// handlers a host program may have installed.
Poco::Net::Context::Ptr makeClientContext(const std::string& host)
{
    Poco::Net::Context::Params params;
    params.verificationMode = Poco::Net::Context::VERIFY_STRICT;
    params.loadDefaultCAs = true; // OpenSSL's default paths: SSL_CERT_FILE / SSL_CERT_DIR apply
    params.cipherList = "HIGH:!aNULL:!eNULL:!MD5:!RC4:@STRENGTH";
    Poco::Net::Context::Ptr context = new Poco::Net::Context(Poco::Net::Context::TLS_CLIENT_USE, params);
    context->requireMinimumProtocol(Poco::Net::Context::PROTO_TLSV1_2);
    // Poco's own host check resolves certificate names through DNS and skips
    // local hosts; OpenSSL's check below is the strict one.
    context->enableExtendedCertificateVerification(false);

    SSL_CTX* ssl = context->sslContext();
    // No callback: a chain or name error fails the handshake, and no
    // process-wide "invalid certificate" handler can overrule it.
    SSL_CTX_set_verify(ssl, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    X509_VERIFY_PARAM* verify = SSL_CTX_get0_param(ssl);
    X509_VERIFY_PARAM_set_hostflags(verify, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    Poco::Net::IPAddress ip;
    const bool isIpLiteral = Poco::Net::IPAddress::tryParse(host, ip);
    const int named = isIpLiteral ? X509_VERIFY_PARAM_set1_ip_asc(verify, host.c_str())
                                  : X509_VERIFY_PARAM_set1_host(verify, host.c_str(), host.size());
    if (named != 1) {
        throw ExchangeError("cannot set the expected certificate name");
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
    try {
        Poco::Net::HTTPSClientSession session(address.getHost(), address.getPort(),
                                              makeClientContext(address.getHost()));
        session.setTimeout(limits.connectTimeout, limits.sendTimeout, limits.receiveTimeout);
        session.setKeepAlive(false);

        std::string target = address.getPathEtc();
        if (target.empty() || target.front() != '/') {
            target.insert(0, "/");
        }
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_POST, target, Poco::Net::HTTPMessage::HTTP_1_1);
        request.set("Accept", std::string(kAcceptValue));
        request.setContentType(std::string(kContentType));
        request.setContentLength(static_cast<std::streamsize>(body.size()));
        session.sendRequest(request) << body;

        Poco::Net::HTTPResponse response;
        std::istream& in = session.receiveResponse(response);
        if (response.hasContentLength()
            && response.getContentLength64() > static_cast<Poco::Int64>(limits.maxAnswerSize)) {
            throw ExchangeError("answer larger than the limit");
        }
        std::string answer;
        char chunk[kReadChunk];
        while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
            answer.append(chunk, static_cast<std::size_t>(in.gcount()));
            if (answer.size() > limits.maxAnswerSize) {
                throw ExchangeError("answer larger than the limit");
            }
        }
        if (in.bad()) {
            throw ExchangeError("reading the answer failed");
        }
        return answer;
    } catch (const Poco::Exception& e) {
        throw ExchangeError(e.displayText());
    }
}

} // namespace Cartivo::UpdateCore
