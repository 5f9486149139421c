#pragma once
// One HTTPS exchange with the cloud: a request with a binary body, the
// answer's body back when the status is 200. Every exchange opens its own
// session on the process's one client context (so exchanges may run in
// parallel), and is bounded: connecting and the handshake by the connect
// time-out, the whole exchange by the overall time-out, the answer's body
// by MaxResponseBody.

#include "platform/tls/ExchangeDeadline.h"

#include <Poco/Net/Context.h>

#include <chrono>
#include <cstddef>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>

namespace Cartivo::Platform {
class ExchangeCancel;
}

namespace Cartivo::Cloud {

// A request the cloud answered with a status other than 200.
class HTTPSStatusException : public std::exception {
public:
    HTTPSStatusException(int status, std::string reason);
    // "HTTPS request failed with code <status> (<reason>)"
    const char* what() const noexcept override { return m_message.c_str(); }
    const std::string& reason() const noexcept { return m_reason; }
    int status() const noexcept { return m_status; }

private:
    int m_status;
    std::string m_reason;
    std::string m_message;
};

// The exchange failed below HTTP: name resolution, connection, TLS (a
// certificate that fails verification or names another host), a time-out,
// a broken connection, an answer over the size limit. what() is the
// library's display text.
class NetworkError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct HttpsTimeouts {
    std::chrono::milliseconds connect{10000};
    std::chrono::milliseconds overall{Platform::ExchangeTimeLimit};
};

inline constexpr std::size_t MaxResponseBody = 1024 * 1024;

class HttpsClient {
public:
    // context: the client context every session uses (not null).
    explicit HttpsClient(Poco::Net::Context::Ptr context, HttpsTimeouts timeouts = {});
    ~HttpsClient();
    HttpsClient(const HttpsClient&) = delete;
    HttpsClient& operator=(const HttpsClient&) = delete;

    // Ends every exchange of this client at once (its socket is shut down,
    // also in the middle of connecting) and fails every later one with a
    // NetworkError: for a stop.
    void CancelExchanges() const;

    // method "POST" or "GET"; url "https://host[:port]/path". Returns the
    // body of a 200 answer. Logs a failure as a warning and throws
    // NetworkError, HTTPSStatusException or std::invalid_argument (a URL
    // that is not https with a host).
    std::string HttpsRequest(const std::string& method, const std::string& url, const std::string& contentType,
                             const std::string& body) const;

private:
    Poco::Net::Context::Ptr m_context;
    HttpsTimeouts m_timeouts;
    std::unique_ptr<Platform::ExchangeCancel> m_cancel;
};

} // namespace Cartivo::Cloud
