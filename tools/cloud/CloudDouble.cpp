/*
 * Serves the cloud endpoints listed in Cloud::endpoints over HTTPS on 127.0.0.1. Each request's
 * body is decoded with its endpoint's protobuf request type and recorded with a JSON line, which
 * may also be appended to a log file. The request is then answered with the answer configured for
 * that endpoint. Answers are described in JSON keyed by endpoint name, and parseAnswer turns each
 * into a status, reason, encoded message, body kind, delay and drip. The CloudDouble, its factory
 * and every handler share one State, whose mutex guards the answers, records, drawer events seen,
 * duplicate count and log, and whose condition variable lets the destructor end delays and drips
 * early.
 */
#include "tools/cloud/CloudDouble.h"

#include "service/cloud/Endpoints.h"
#include "service/cloud/cart.pb.h"

#include <Poco/Exception.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/SecureServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/StreamCopier.h>

#include <google/protobuf/util/json_util.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>

namespace Cartivo::CloudDouble {

namespace {

using Cloud::Endpoint;
using Message = google::protobuf::Message;

// The request and answer message of each endpoint (answer null: empty body).
std::unique_ptr<Message> requestMessage(Endpoint endpoint)
{
    // Gives a fresh, empty message of the type the endpoint's request body carries; handleRequest
    // parses each body into it.
    switch (endpoint) {
    case Endpoint::Config: return std::make_unique<Cart::ConfigurationRequest>();
    case Endpoint::Power: return std::make_unique<Cart::Power>();
    case Endpoint::DrawerEvent: return std::make_unique<Cart::DrawerEvent>();
    case Endpoint::BatteryHealth: return std::make_unique<Cart::BatteryHealth>();
    case Endpoint::Pins: return std::make_unique<Cart::PinRequest>();
    case Endpoint::WifiSamples: return std::make_unique<Cart::WifiSamples>();
    }
    return nullptr;
}

std::unique_ptr<Message> answerMessage(Endpoint endpoint)
{
    // Only Config and Pins answer with a message. For the other endpoints parseAnswer refuses a
    // message key, and the answer body stays empty.
    switch (endpoint) {
    case Endpoint::Config: return std::make_unique<Cart::ConfigurationResponse>();
    case Endpoint::Pins: return std::make_unique<Cart::PinResponse>();
    default: return nullptr;
    }
}

// Linear search of Cloud::endpoints by name. The first matching row wins, and nullptr means no
// such endpoint.
const Cloud::EndpointRow* endpointNamed(const std::string& name)
{
    for (const auto& row : Cloud::endpoints)
        if (row.name == name)
            return &row;
    return nullptr;
}

// Compares the request URI as sent, so a query string makes the path unknown and the request gets
// 404.
const Cloud::EndpointRow* endpointAt(const std::string& path)
{
    for (const auto& row : Cloud::endpoints)
        if (row.path == path)
            return &row;
    return nullptr;
}

enum class BodyKind { Message, Garbage, Truncated };

constexpr std::pair<std::string_view, BodyKind> bodyKinds[] = {
    {"message", BodyKind::Message}, {"garbage", BodyKind::Garbage}, {"truncated", BodyKind::Truncated}};

// One endpoint's configured answer. The defaults mean 200 OK and an empty body, sent at once and
// whole. messageJson and bodyKind serve only answers(), which reports the description back.
struct Answer {
    int status = 200;
    std::string reason = "OK";
    std::string messageJson = "{}";
    std::string body;            // the encoded message
    std::string bodyKind = "message";
    BodyKind kind = BodyKind::Message;
    std::int64_t delayMs = 0;
    std::int64_t dripMs = 0; // > 0: the body one byte at a time, this far apart
};

// Bytes no cart message parses: a field tag with the reserved wire type 7.
const std::string GarbageBody("\x0f\xff\xfe garbage \xff", 13);

std::string toJson(const Message& message)
{
    std::string json;
    google::protobuf::util::JsonPrintOptions options;
    // Keeps the field names of the proto definition, such as api_key, instead of their
    // lowerCamelCase JSON names. A message that cannot be printed becomes {}.
    options.preserve_proto_field_names = true;
    if (!google::protobuf::util::MessageToJsonString(message, &json, options).ok())
        return "{}";
    return json;
}

Answer parseAnswer(Endpoint endpoint, const std::string& name, const Poco::JSON::Object& object)
{
    Answer answer;
    if (object.has("status")) {
        answer.status = object.getValue<int>("status");
        if (answer.status < 100 || answer.status > 599)
            throw std::invalid_argument(name + ": status must be 100 to 599");
        // Setting a status resets the reason to OK for 200 and to empty otherwise, so {"status":
        // 503} alone answers with an empty reason. An explicit reason key wins because it is read
        // afterwards.
        answer.reason = answer.status == 200 ? "OK" : "";
    }
    if (object.has("reason"))
        answer.reason = object.getValue<std::string>("reason");
    if (object.has("delay_ms")) {
        answer.delayMs = object.getValue<std::int64_t>("delay_ms");
        if (answer.delayMs < 0)
            throw std::invalid_argument(name + ": delay_ms must not be negative");
    }
    if (object.has("drip_ms")) {
        answer.dripMs = object.getValue<std::int64_t>("drip_ms");
        if (answer.dripMs < 0)
            throw std::invalid_argument(name + ": drip_ms must not be negative");
    }
    if (object.has("body")) {
        answer.bodyKind = object.getValue<std::string>("body");
        bool known = false;
        for (const auto& [text, kind] : bodyKinds) {
            if (text == answer.bodyKind) {
                answer.kind = kind;
                known = true;
            }
        }
        if (!known)
            throw std::invalid_argument(name + ": body must be message, garbage or truncated");
    }
    std::unique_ptr<Message> message = answerMessage(endpoint);
    if (object.has("message")) {
        if (!message)
            throw std::invalid_argument(name + ": this endpoint answers without a message");
        std::ostringstream text;
        object.getObject("message")->stringify(text);
        // The message JSON is checked against the answer type, so an unknown field or a wrong
        // value type throws invalid_argument naming the endpoint.
        const auto status = google::protobuf::util::JsonStringToMessage(text.str(), message.get());
        if (!status.ok())
            throw std::invalid_argument(name + ": message: " + std::string(status.message()));
    }
    // Config and Pins answers always carry an encoded message; without a message key, the
    // default-valued message is encoded and described.
    if (message) {
        answer.messageJson = toJson(*message);
        message->SerializeToString(&answer.body);
    }
    return answer;
}

} // namespace

// Shared by the CloudDouble and every handler thread through shared_ptr.
struct CloudDouble::State {
    mutable std::mutex mutex;
    std::condition_variable stopping;
    bool stopped = false;
    std::map<Endpoint, Answer> answers;
    std::vector<Recorded> requests;
    // Holds the decoded JSON text of each drawer event seen so far; a repeat counts as a
    // duplicate.
    std::set<std::string> seenEvents; // drawer events by their decoded fields
    std::size_t duplicates = 0;
    std::optional<std::filesystem::path> logPath;
    std::ofstream log;

    // Returns a copy taken under the lock, so the handler can keep using it while setAnswers
    // replaces the entry. An endpoint never configured gets the default Answer.
    Answer answerFor(Endpoint endpoint) const
    {
        std::lock_guard lock(mutex);
        const auto found = answers.find(endpoint);
        if (found != answers.end())
            return found->second;
        Answer empty;
        empty.messageJson = "{}";
        return empty;
    }

    // identity: the decoded message of a drawer event, else empty.
    void record(Recorded entry, Poco::JSON::Object& line, const std::string& identity)
    {
        std::lock_guard lock(mutex);
        // insert fails when the same identity came before. The entry is then flagged and counted,
        // but still recorded and answered like any other.
        if (!identity.empty() && !seenEvents.insert(identity).second) {
            entry.duplicate = true;
            line.set("duplicate", true);
            ++duplicates;
        }
        std::ostringstream text;
        line.stringify(text);
        entry.jsonLine = text.str();
        // Writing and flushing under the lock keeps lines from concurrent handlers whole and in
        // recording order, and readable in the file while the double runs.
        if (log.is_open()) {
            log << entry.jsonLine << '\n';
            log.flush();
        }
        requests.push_back(std::move(entry));
    }

    // Holds an answer back; false when the double stops meanwhile.
    bool delay(std::int64_t ms)
    {
        std::unique_lock lock(mutex);
        // wait_for returns true when stopped was set, so delay returns false; after a full wait it
        // returns true.
        return !stopping.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopped; });
    }
};

namespace {

class Handler : public Poco::Net::HTTPRequestHandler {
public:
    explicit Handler(std::shared_ptr<CloudDouble::State> state)
        : m_state(std::move(state))
    {
    }

    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override;

private:
    std::shared_ptr<CloudDouble::State> m_state;
};

class Factory : public Poco::Net::HTTPRequestHandlerFactory {
public:
    explicit Factory(std::shared_ptr<CloudDouble::State> state)
        : m_state(std::move(state))
    {
    }
    Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override
    {
        return new Handler(m_state);
    }

private:
    std::shared_ptr<CloudDouble::State> m_state;
};

void reply(Poco::Net::HTTPServerResponse& response, int status, const std::string& reason, const std::string& body)
{
    response.setStatusAndReason(static_cast<Poco::Net::HTTPResponse::HTTPStatus>(status), reason);
    response.setContentType("application/octet-stream");
    response.setContentLength(static_cast<std::streamsize>(body.size()));
    response.send() << body;
}

} // namespace

void Handler::handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response)
{
    // Every request is recorded before routing, unknown paths and wrong methods included. The
    // handler then answers 404, 405, or the configured answer, which comes after its delay, with
    // its body kind applied and dripped if asked.
    Recorded entry;
    entry.method = request.getMethod();
    entry.path = request.getURI();
    // Request bodies are small messages; a larger one is not read whole.
    constexpr std::streamsize MaxRequest = 1024 * 1024;
    std::ostringstream body;
    Poco::StreamCopier::copyStream(request.stream(), body, 8192);
    // Keeps at most the first MaxRequest bytes of what was read.
    entry.body = body.str().substr(0, MaxRequest);
    entry.received = std::chrono::steady_clock::now();

    const Cloud::EndpointRow* row = endpointAt(entry.path);
    std::string identity;
    Poco::JSON::Object line;
    line.set("endpoint", row ? std::string(row->name) : std::string());
    line.set("method", entry.method);
    line.set("path", entry.path);
    Poco::JSON::Object headers;
    for (const auto& [name, value] : request)
        headers.set(name, value);
    line.set("headers", headers);
    if (row) {
        entry.endpoint = std::string(row->name);
        std::unique_ptr<Message> message = requestMessage(row->endpoint);
        // A body that is not a valid request message is logged with an error and still answered.
        if (message->ParseFromString(entry.body)) {
            // The key is a credential: the log only says whether it came.
            const auto* field = message->GetDescriptor()->FindFieldByName("api_key");
            if (field && !message->GetReflection()->GetString(*message, field).empty())
                message->GetReflection()->SetString(message.get(), field, "<set>");
            const Poco::Dynamic::Var decoded = Poco::JSON::Parser().parse(toJson(*message));
            line.set("message", decoded);
            // The wire gives an event no number of its own: its time stamp,
            // cart and drawer fields tell it apart.
            if (row->endpoint == Cloud::Endpoint::DrawerEvent) {
                std::ostringstream fields;
                // Two events whose decoded fields print the same are taken as one event sent
                // twice.
                decoded.extract<Poco::JSON::Object::Ptr>()->stringify(fields);
                identity = fields.str();
            }
        } else {
            line.set("error", "the body is not a " + message->GetDescriptor()->full_name());
        }
    }
    m_state->record(entry, line, identity);

    if (!row) {
        // The path check comes before the method check, so an unknown path gets 404 whatever its
        // method.
        reply(response, 404, "Not Found", "");
        return;
    }
    if (entry.method != row->method) {
        reply(response, 405, "Method Not Allowed", "");
        return;
    }
    const Answer answer = m_state->answerFor(row->endpoint);
    if (answer.delayMs > 0 && !m_state->delay(answer.delayMs))
        return; // stopping: the connection is dropped
    std::string payload = answer.body;
    // Garbage replaces the body whatever message was set. Truncated drops the last byte, so a
    // 10-byte answer goes out as 9, and it leaves an empty body empty.
    if (answer.kind == BodyKind::Garbage)
        payload = GarbageBody;
    else if (answer.kind == BodyKind::Truncated && !payload.empty())
        payload.pop_back();
    if (answer.dripMs <= 0) {
        reply(response, answer.status, answer.reason, payload);
        return;
    }
    response.setStatusAndReason(static_cast<Poco::Net::HTTPResponse::HTTPStatus>(answer.status), answer.reason);
    response.setContentType("application/octet-stream");
    // Content-Length promises the whole payload, so a drip cut short leaves the client with fewer
    // bytes than announced.
    response.setContentLength(static_cast<std::streamsize>(payload.size()));
    std::ostream& out = response.send();
    out.flush();
    for (const char byte : payload) {
        if (!m_state->delay(answer.dripMs))
            return;
        out.put(byte);
        out.flush();
        if (!out)
            return; // the client has gone
    }
}

// The listening socket is kept beside the HTTPServer so the destructor can close it after
// stopping.
struct CloudDouble::Server {
    std::uint16_t port = 0;
    Poco::Net::ServerSocket listening; // shared with the server, closed at stop
    std::unique_ptr<Poco::Net::HTTPServer> http;
};

CloudDouble::CloudDouble(const Options& options, const std::string& answersJson)
    : m_state(std::make_shared<State>())
    , m_server(std::make_unique<Server>())
{
    // Answers are parsed before the log opens or the port is bound, so a bad description throws
    // std::invalid_argument before anything starts.
    setAnswers(answersJson);
    if (options.requestLog) {
        m_state->log.open(*options.requestLog, std::ios::app);
        if (!m_state->log)
            throw std::runtime_error("cannot open the request log " + options.requestLog->string());
    }
    try {
        Poco::Net::Context::Ptr context =
            new Poco::Net::Context(Poco::Net::Context::TLS_SERVER_USE, options.key.string(),
                                   options.certificate.string(), "", Poco::Net::Context::VERIFY_NONE);
        // A port of 0 lets the system choose one, and the port actually bound is read back either
        // way. Up to 64 connections may wait to be accepted.
        Poco::Net::SecureServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", options.port), 64, context);
        m_server->port = socket.address().port();
        m_server->listening = socket;
        Poco::Net::HTTPServerParams::Ptr params = new Poco::Net::HTTPServerParams;
        params->setKeepAlive(false);
        // At most 16 handler threads run, so at most 16 requests are handled at once.
        params->setMaxThreads(16);
        m_server->http = std::make_unique<Poco::Net::HTTPServer>(new Factory(m_state), socket, params);
        m_server->http->start();
    } catch (const Poco::Exception& e) {
        throw std::runtime_error("cannot serve on 127.0.0.1: " + e.displayText());
    }
}

CloudDouble::~CloudDouble()
{
    {
        std::lock_guard lock(m_state->mutex);
        // stopped is set under the lock before notifying, so a delay about to wait cannot miss it.
        // Pending delays and drips then return false and their handlers end.
        m_state->stopped = true;
    }
    m_state->stopping.notify_all();
    m_server->http->stopAll(true);
    // Stopping ends the accepting thread but leaves the port listening;
    // a stopped double refuses connections as a stopped process would.
    m_server->listening.close();
}

std::uint16_t CloudDouble::port() const
{
    return m_server->port;
}

std::string CloudDouble::serverAddress() const
{
    return "127.0.0.1:" + std::to_string(port());
}

void CloudDouble::setAnswers(const std::string& json)
{
    // Every entry is parsed into this local map first, so one bad entry throws and leaves the
    // current answers untouched. Endpoints the description does not name keep their earlier answer
    // after the merge.
    std::map<Endpoint, Answer> parsed;
    try {
        const Poco::Dynamic::Var root = Poco::JSON::Parser().parse(json);
        const auto object = root.extract<Poco::JSON::Object::Ptr>();
        for (const auto& [name, value] : *object) {
            const Cloud::EndpointRow* row = endpointNamed(name);
            if (!row)
                throw std::invalid_argument("no endpoint named " + name);
            const auto description = value.extract<Poco::JSON::Object::Ptr>();
            parsed[row->endpoint] = parseAnswer(row->endpoint, name, *description);
        }
    } catch (const Poco::Exception& e) {
        // Errors from reading the JSON reach the caller as std::invalid_argument, the same type
        // parseAnswer throws.
        throw std::invalid_argument("not an answer description: " + e.displayText());
    } catch (const std::bad_cast&) {
        throw std::invalid_argument("not an answer description: an object was expected");
    }
    std::lock_guard lock(m_state->mutex);
    for (auto& [endpoint, answer] : parsed)
        m_state->answers[endpoint] = std::move(answer);
}

// Describes the answer of every endpoint in Cloud::endpoints, defaults included, using the keys
// setAnswers reads.
std::string CloudDouble::answers() const
{
    Poco::JSON::Object root;
    std::lock_guard lock(m_state->mutex);
    for (const auto& row : Cloud::endpoints) {
        const auto found = m_state->answers.find(row.endpoint);
        const Answer answer = found == m_state->answers.end() ? Answer{} : found->second;
        Poco::JSON::Object description;
        description.set("status", answer.status);
        description.set("reason", answer.reason);
        // The message key appears only for endpoints that answer with a message, since parseAnswer
        // refuses it elsewhere.
        if (answerMessage(row.endpoint))
            description.set("message", Poco::JSON::Parser().parse(answer.messageJson));
        description.set("delay_ms", answer.delayMs);
        description.set("drip_ms", answer.dripMs);
        description.set("body", answer.bodyKind);
        root.set(std::string(row.name), description);
    }
    std::ostringstream text;
    root.stringify(text);
    return text.str();
}

std::vector<Recorded> CloudDouble::requests() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->requests;
}

std::size_t CloudDouble::duplicates() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->duplicates;
}

} // namespace Cartivo::CloudDouble
