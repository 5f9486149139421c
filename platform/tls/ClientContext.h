#pragma once
// The client side of TLS as every outgoing HTTPS exchange of the system uses
// it: OpenSSL through Poco NetSSL, trusting the system CA store (OpenSSL's
// default paths, so SSL_CERT_FILE and SSL_CERT_DIR apply), TLS 1.2 or later,
// strong ciphers, and certificates checked by OpenSSL itself with no
// "accept anyway" handler that a host program could install.
//
// Revocation: OpenSSL cannot fetch CRLs or ask an OCSP responder by itself,
// and the client makes no network call of its own to do so. With
// revocation checking on, the client asks the server for a stapled OCSP
// response and refuses the connection when one comes back that is not
// valid, not signed by the issuer's chain, or says the certificate is
// revoked; a server that staples nothing is accepted.

#include <Poco/Net/Context.h>

#include <cstddef>
#include <iosfwd>
#include <stdexcept>
#include <string>

namespace Poco::Net {
class HTTPResponse;
class SecureStreamSocket;
}

namespace Cartivo::Platform {

enum class RevocationCheck { StapledOcsp, Off };

// A new client context with the rules above. Throws Poco::Exception (or
// std::runtime_error) when OpenSSL cannot make it.
Poco::Net::Context::Ptr makeClientContext(RevocationCheck revocation = RevocationCheck::Off);

// Makes every connection of the context accept only a certificate for host
// (a DNS name, or an IP literal matched against IP addresses). For a context
// made for one host. Throws std::runtime_error when the name cannot be set.
void expectPeerName(Poco::Net::Context& context, const std::string& host);

// Whether the connected socket's peer certificate is valid for host (same
// matching as expectPeerName), for a context shared by several hosts. The
// chain itself was checked in the handshake.
bool peerNameMatches(const Poco::Net::SecureStreamSocket& socket, const std::string& host);

// A response body longer than the caller allows.
class ResponseTooLarge : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads the whole body of the response from in, refusing (ResponseTooLarge)
// as soon as it announces or delivers more than limit bytes, so a peer cannot
// make the caller hold more. Throws std::runtime_error when reading fails;
// Poco's time-out and network exceptions pass through.
std::string readResponseBody(std::istream& in, const Poco::Net::HTTPResponse& response, std::size_t limit);

} // namespace Cartivo::Platform
