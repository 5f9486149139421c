#include "updatecore/UpdateTestServer.h"

#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/SecureServerSocket.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/StreamCopier.h>

namespace Cartivo::Test {
namespace {

class RecordingHandler : public Poco::Net::HTTPRequestHandler {
public:
    explicit RecordingHandler(std::shared_ptr<UpdateTestServer::State> state) : m_state(std::move(state)) {}

    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override
    {
        RecordedRequest record;
        record.method = request.getMethod();
        record.target = request.getURI();
        record.accept = request.get("Accept", "");
        record.contentType = request.getContentType();
        // The body is read before the lock is taken, so a slow upload never holds up other
        // handlers or setAnswer.
        Poco::StreamCopier::copyToString(request.stream(), record.body);

        // Targets with no canned answer get 404 and an empty body. The lookup uses the URI as
        // sent, query included.
        CannedAnswer answer{404, ""};
        {
            std::lock_guard lock(m_state->mutex);
            if (const auto it = m_state->answers.find(record.target); it != m_state->answers.end()) {
                answer = it->second;
            }
            // The request is listed before any answer byte is sent, so requests() can show a
            // request whose answer is still being written.
            m_state->requests.push_back(std::move(record));
        }
        response.setStatus(static_cast<Poco::Net::HTTPResponse::HTTPStatus>(answer.status));
        response.setContentType("text/xml");
        // Content-Length is the whole body even when dripping, so a client cut off part-way sees a
        // short body rather than a complete one.
        response.setContentLength(static_cast<std::streamsize>(answer.body.size()));
        if (answer.drip.count() <= 0) {
            response.send() << answer.body;
            return;
        }
        std::ostream& out = response.send();
        // Flushing here sends the status line and headers before the first pause.
        out.flush();
        for (const char byte : answer.body) {
            // pause returns false once the destructor sets stopping, which ends the handler
            // mid-body instead of waiting out the whole drip; 400 bytes at 50 ms would take 20 s.
            if (!m_state->pause(answer.drip)) {
                return;
            }
            out.put(byte);
            out.flush();
            if (!out) {
                return; // the client has gone
            }
        }
    }

private:
    std::shared_ptr<UpdateTestServer::State> m_state;
};

class RecordingFactory : public Poco::Net::HTTPRequestHandlerFactory {
public:
    explicit RecordingFactory(std::shared_ptr<UpdateTestServer::State> state) : m_state(std::move(state)) {}

    Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override
    {
        return new RecordingHandler(m_state);
    }

private:
    std::shared_ptr<UpdateTestServer::State> m_state;
};

} // namespace

UpdateTestServer::UpdateTestServer()
{
    start(false, {}, {});
}

UpdateTestServer::UpdateTestServer(const std::filesystem::path& certificate, const std::filesystem::path& key)
{
    start(true, certificate, key);
}

void UpdateTestServer::start(bool https, const std::filesystem::path& certificate, const std::filesystem::path& key)
{
    m_https = https;
    m_state = std::make_shared<State>();
    const Poco::Net::SocketAddress address("127.0.0.1", 0);
    Poco::Net::ServerSocket socket;
    if (https) {
        Poco::Net::Context::Ptr context = new Poco::Net::Context(
            Poco::Net::Context::TLS_SERVER_USE, key.string(), certificate.string(), "", Poco::Net::Context::VERIFY_NONE);
        socket = Poco::Net::SecureServerSocket(address, 64, context);
    } else {
        socket = Poco::Net::ServerSocket(address, 64);
    }
    m_port = socket.address().port();
    Poco::Net::HTTPServerParams::Ptr params = new Poco::Net::HTTPServerParams;
    // With keep-alive off, each connection carries one request.
    params->setKeepAlive(false);
    m_server = std::make_unique<Poco::Net::HTTPServer>(new RecordingFactory(m_state), socket, params);
    m_server->start();
}

bool UpdateTestServer::State::pause(std::chrono::milliseconds pause)
{
    std::unique_lock lock(mutex);
    // wait_for with a predicate returns true only when stopping is set, spurious wake-ups
    // included. The negation therefore gives true after a full pause.
    return !stopped.wait_for(lock, pause, [this] { return stopping; });
}

UpdateTestServer::~UpdateTestServer()
{
    {
        // stopping is set under the lock before notifying, so a handler between its predicate
        // check and its wait cannot miss the wake-up.
        std::lock_guard lock(m_state->mutex);
        m_state->stopping = true;
    }
    m_state->stopped.notify_all();
    m_server->stopAll(true);
}

std::string UpdateTestServer::url(const std::string& path, const std::string& host) const
{
    return std::string(m_https ? "https" : "http") + "://" + host + ":" + std::to_string(m_port) + path;
}

void UpdateTestServer::setAnswer(const std::string& path, CannedAnswer answer)
{
    std::lock_guard lock(m_state->mutex);
    m_state->answers[path] = std::move(answer);
}

std::vector<RecordedRequest> UpdateTestServer::requests() const
{
    std::lock_guard lock(m_state->mutex);
    // Returns a copy taken under the lock, a snapshot that later requests do not change.
    return m_state->requests;
}

} // namespace Cartivo::Test
