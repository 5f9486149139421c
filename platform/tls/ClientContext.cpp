/*
 * Builds the TLS client contexts and the helpers the HTTPS exchanges use. makeClientContext sets
 * up a Poco context and then tightens its OpenSSL SSL_CTX directly: peer verification without a
 * callback, no partial wildcards, and an optional stapled-OCSP check through checkStapledOcsp. The
 * expected host is then either fixed for a whole context with expectPeerName or checked per
 * connection after the handshake with peerNameMatches; both choose IP or DNS matching through
 * isIpLiteral. readResponseBody reads an answer under a byte limit.
 */
#include "platform/tls/ClientContext.h"

#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/IPAddress.h>
#include <Poco/Net/SecureStreamSocket.h>
#include <Poco/Net/X509Certificate.h>

#include <openssl/ocsp.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <istream>
#include <memory>
#include <stdexcept>

namespace Cartivo::Platform {
namespace {

// Chooses IP or DNS matching: a host that parses as an IPv4 or IPv6 address is compared with the
// certificate's IP entries.
bool isIpLiteral(const std::string& host)
{
    Poco::Net::IPAddress ip;
    return Poco::Net::IPAddress::tryParse(host, ip);
}

// The stapled OCSP answer, when the server sent one, must be a valid answer
// for its certificate signed within the verified chain and must not say
// "revoked". 1 accepts, 0 refuses the handshake.
int checkStapledOcsp(SSL* ssl, void*)
{
    const unsigned char* data = nullptr;
    const long length = SSL_get_tlsext_status_ocsp_resp(ssl, &data);
    if (length <= 0 || data == nullptr)
        return 1; // nothing stapled: nothing more can be checked offline
    std::unique_ptr<OCSP_RESPONSE, decltype(&OCSP_RESPONSE_free)> response(
        d2i_OCSP_RESPONSE(nullptr, &data, length), OCSP_RESPONSE_free);
    // An answer that was stapled but cannot be parsed, or whose responder status is not
    // successful, refuses the handshake rather than being ignored.
    if (!response || OCSP_response_status(response.get()) != OCSP_RESPONSE_STATUS_SUCCESSFUL)
        return 0;
    std::unique_ptr<OCSP_BASICRESP, decltype(&OCSP_BASICRESP_free)> basic(
        OCSP_response_get1_basic(response.get()), OCSP_BASICRESP_free);
    if (!basic)
        return 0;
    STACK_OF(X509)* chain = SSL_get_peer_cert_chain(ssl);
    X509_STORE* store = SSL_CTX_get_cert_store(SSL_get_SSL_CTX(ssl));
    // Checks the response's signature against the peer's chain and the context's trust store, with
    // the default checks (flags 0).
    if (chain == nullptr || sk_X509_num(chain) < 1 || OCSP_basic_verify(basic.get(), chain, store, 0) != 1)
        return 0;
    X509* leaf = sk_X509_value(chain, 0);
    X509* issuer = sk_X509_num(chain) > 1 ? sk_X509_value(chain, 1) : nullptr;
    // Without the issuer in the chain the server sent, the ID naming the leaf cannot be built, so
    // the answer is refused.
    if (issuer == nullptr)
        return 0;
    std::unique_ptr<OCSP_CERTID, decltype(&OCSP_CERTID_free)> id(OCSP_cert_to_id(nullptr, leaf, issuer),
                                                                 OCSP_CERTID_free);
    int status = V_OCSP_CERTSTATUS_UNKNOWN;
    int reason = 0;
    ASN1_GENERALIZEDTIME* thisUpdate = nullptr;
    ASN1_GENERALIZEDTIME* nextUpdate = nullptr;
    // A response that says nothing about this certificate is refused as well.
    if (!id || OCSP_resp_find_status(basic.get(), id.get(), &status, &reason, nullptr, &thisUpdate, &nextUpdate) != 1)
        return 0;
    // Allows 300 seconds of clock difference and sets no maximum age for thisUpdate: an answer
    // whose nextUpdate passed 4 minutes ago is accepted, while one that passed 10 minutes ago is
    // refused.
    if (OCSP_check_validity(thisUpdate, nextUpdate, 300, -1) != 1)
        return 0;
    // Both good and unknown accept; only revoked refuses.
    return status == V_OCSP_CERTSTATUS_REVOKED ? 0 : 1;
}

} // namespace

Poco::Net::Context::Ptr makeClientContext(RevocationCheck revocation)
{
    Poco::Net::Context::Params params;
    params.verificationMode = Poco::Net::Context::VERIFY_STRICT;
    params.loadDefaultCAs = true; // OpenSSL's default paths: SSL_CERT_FILE / SSL_CERT_DIR apply
    // Leaves out unauthenticated and null ciphers, MD5 and RC4, and orders the rest by strength.
    params.cipherList = "HIGH:!aNULL:!eNULL:!MD5:!RC4:@STRENGTH";
    Poco::Net::Context::Ptr context = new Poco::Net::Context(Poco::Net::Context::TLS_CLIENT_USE, params);
    // TLS 1.0 and 1.1 handshakes are refused.
    context->requireMinimumProtocol(Poco::Net::Context::PROTO_TLSV1_2);
    // Poco's own host check resolves certificate names through DNS and skips
    // local hosts; OpenSSL's checks are the strict ones.
    context->enableExtendedCertificateVerification(false);

    SSL_CTX* ssl = context->sslContext();
    // No callback: a chain error fails the handshake, and no process-wide
    // "invalid certificate" handler can overrule it.
    SSL_CTX_set_verify(ssl, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    // Holds for every host check on this context: a wildcard must be the whole leftmost label, so
    // "*.example.com" can match but "w*.example.com" cannot.
    X509_VERIFY_PARAM_set_hostflags(SSL_CTX_get0_param(ssl), X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (revocation == RevocationCheck::StapledOcsp) {
        // Asks the server to staple in the ClientHello; the callback runs during the handshake,
        // and a 0 from it fails that handshake.
        SSL_CTX_set_tlsext_status_type(ssl, TLSEXT_STATUSTYPE_ocsp);
        SSL_CTX_set_tlsext_status_cb(ssl, checkStapledOcsp);
    }
    return context;
}

void expectPeerName(Poco::Net::Context& context, const std::string& host)
{
    // The name is set on the context, so it applies to the connections the context makes after
    // this call.
    X509_VERIFY_PARAM* verify = SSL_CTX_get0_param(context.sslContext());
    const int named = isIpLiteral(host) ? X509_VERIFY_PARAM_set1_ip_asc(verify, host.c_str())
                                        : X509_VERIFY_PARAM_set1_host(verify, host.c_str(), host.size());
    if (named != 1)
        throw std::runtime_error("cannot set the expected certificate name");
}

bool peerNameMatches(const Poco::Net::SecureStreamSocket& socket, const std::string& host)
{
    const Poco::Net::X509Certificate certificate = socket.peerCertificate();
    X509* x509 = const_cast<X509*>(certificate.certificate());
    if (isIpLiteral(host))
        return X509_check_ip_asc(x509, host.c_str(), 0) == 1;
    // Uses the same flags as the context's own check, so per-socket and per-context matching
    // agree.
    return X509_check_host(x509, host.c_str(), host.size(), X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS, nullptr) == 1;
}

std::string readResponseBody(std::istream& in, const Poco::Net::HTTPResponse& response, std::size_t limit)
{
    constexpr std::size_t chunkSize = 16 * 1024;
    // An announced length over the limit fails before any body byte is read; a body with no
    // length, or a wrong one, is still bounded by the loop.
    if (response.hasContentLength() && response.getContentLength64() > static_cast<Poco::Int64>(limit))
        throw ResponseTooLarge("answer larger than the limit");
    std::string body;
    char chunk[chunkSize];
    // read fails on a short last chunk, but gcount still holds what it got, so that final partial
    // chunk is appended before the loop ends.
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
        body.append(chunk, static_cast<std::size_t>(in.gcount()));
        // Checked after each chunk, so at most limit plus one 16 KiB chunk is held before the
        // throw.
        if (body.size() > limit)
            throw ResponseTooLarge("answer larger than the limit");
    }
    // The end of the stream sets eof and fail but not bad; only bad means the reading itself went
    // wrong.
    if (in.bad())
        throw std::runtime_error("reading the answer failed");
    return body;
}

} // namespace Cartivo::Platform
