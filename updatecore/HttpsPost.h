#pragma once
// The one network exchange of an update check: an XML request posted over
// HTTPS with the TLS rules of the system (system CA store, host name checked,
// invalid certificates rejected), and the answer read up to a size limit.

#include "platform/tls/ExchangeDeadline.h"

#include <Poco/URI.h>

#include <chrono>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace Cartivo::UpdateCore {

// The address is not one the check may use: not a URI, not "https", or
// without a host.
class AddressRefusedError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// The exchange failed: connection, TLS, sending, receiving, or an answer over
// the size limit.
class ExchangeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Parses the server address (UTF-8). Only absolute "https" URIs with a host
// are accepted. Throws AddressRefusedError. Touches no network.
Poco::URI parseServerAddress(std::string_view address);

struct PostLimits {
    std::size_t maxAnswerSize;
    // The whole exchange, from connecting to the answer's last byte; the
    // same limit as the cloud exchanges.
    std::chrono::milliseconds overall = Platform::ExchangeTimeLimit;
};

// Posts body (with Content-Type text/xml and the header "Accept: text\xml")
// to the address and returns the answer body whatever its HTTP status.
// Redirects are not followed. Throws ExchangeError (its text
// Platform::ExchangeTookTooLong when the time limit cut the exchange off).
std::string postXml(const Poco::URI& address, const std::string& body, const PostLimits& limits);

} // namespace Cartivo::UpdateCore
