#pragma once
// A small web server on 127.0.0.1 for update-check tests: answers POSTs with
// canned bodies chosen by request path and records every request it gets.
// HTTPS with a given certificate, or plain HTTP. Runs from construction to
// destruction on an ephemeral port.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Poco::Net {
class HTTPServer;
}

namespace Cartivo::Test {

struct RecordedRequest {
    std::string method;
    std::string target;
    std::string accept;
    std::string contentType;
    std::string body;
};

struct CannedAnswer {
    int status = 200;
    std::string body;
    // > 0: the body is sent one byte at a time, this far apart (until the
    // client goes or the server stops).
    std::chrono::milliseconds drip{0};
};

class UpdateTestServer {
public:
    // Plain HTTP.
    UpdateTestServer();
    // HTTPS with the certificate (PEM) and its unencrypted key.
    UpdateTestServer(const std::filesystem::path& certificate, const std::filesystem::path& key);
    ~UpdateTestServer();
    UpdateTestServer(const UpdateTestServer&) = delete;
    UpdateTestServer& operator=(const UpdateTestServer&) = delete;

    std::uint16_t port() const { return m_port; }
    // "https://127.0.0.1:PORT" (or http) followed by path.
    std::string url(const std::string& path, const std::string& host = "127.0.0.1") const;

    // The answer for requests to path (query included as sent); unknown
    // paths get 404 with an empty body.
    void setAnswer(const std::string& path, CannedAnswer answer);
    std::vector<RecordedRequest> requests() const;

    struct State {
        mutable std::mutex mutex;
        std::map<std::string, CannedAnswer> answers;
        std::vector<RecordedRequest> requests;
        std::condition_variable stopped;
        bool stopping = false;
        // Waits `pause` unless the server stops first; false when it does.
        bool pause(std::chrono::milliseconds pause);
    };

private:
    void start(bool https, const std::filesystem::path& certificate, const std::filesystem::path& key);

    bool m_https = false;
    std::uint16_t m_port = 0;
    std::shared_ptr<State> m_state;
    std::unique_ptr<Poco::Net::HTTPServer> m_server;
};

} // namespace Cartivo::Test
