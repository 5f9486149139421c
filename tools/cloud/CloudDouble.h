#pragma once
// A stand-in for the cloud service on 127.0.0.1, for tests and the demo: it
// serves the six cart endpoints over HTTPS, decodes every request with the
// service's own cart.proto, records it, and answers as a small JSON
// description says. The description can be replaced while it runs.
//
// Answer description (every key optional; endpoints by their short names
// config, power, drawer_event, battery_health, pins, wifi_samples):
//
//   { "config": { "status": 200, "reason": "OK",
//                 "message": { "cart_name": "Cart 7", "power_message_interval": 30 },
//                 "delay_ms": 0, "body": "message" },
//     "pins":   { "message": { "pins": [1234, 5678] } },
//     "power":  { "status": 404, "reason": "Not Found" } }
//
// "message" is the answer message in protobuf's JSON form (field names as in
// cart.proto); only config (ConfigurationResponse) and pins (PinResponse)
// have one, the others answer with an empty body. "body" is "message" (the
// encoded message, the default), "garbage" (bytes that are no message) or
// "truncated" (the encoded message without its last byte). "delay_ms" holds
// the answer back and "drip_ms" sends its body one byte at a time that far
// apart (a stop of the double cuts either short). An endpoint not
// described answers 200 with an empty message.
//
// Request log: one JSON object per request, per line:
//   {"endpoint":"power","method":"POST","path":"/cart/power",
//    "headers":{...},"message":{...decoded...}}
// with api_key shown as "<set>" (never the key), or "error" instead of
// "message" when the body is not the endpoint's request message. A drawer
// event equal in every field to one received before (the service sends an
// event again when the answer to it was lost) also gets "duplicate": true.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Cartivo::CloudDouble {

struct Recorded {
    std::string endpoint; // short name, or "" for an unknown path
    std::string method;
    std::string path;
    std::string body;     // the raw request body
    std::string jsonLine; // what the request log got
    bool duplicate = false; // a drawer event received before
    std::chrono::steady_clock::time_point received; // when its body was read
};

struct Options {
    std::filesystem::path certificate; // PEM server certificate
    std::filesystem::path key;         // its unencrypted key
    std::uint16_t port = 0;            // 0: any free port
    std::optional<std::filesystem::path> requestLog; // JSON lines appended here
};

class CloudDouble {
public:
    // Listens on 127.0.0.1 and serves at once. Throws std::runtime_error
    // (certificate, key or port unusable).
    explicit CloudDouble(const Options& options, const std::string& answersJson = "{}");
    // Stops serving; answers being delayed end at once.
    ~CloudDouble();
    CloudDouble(const CloudDouble&) = delete;
    CloudDouble& operator=(const CloudDouble&) = delete;

    std::uint16_t port() const;
    // "127.0.0.1:PORT": what the service's ServerAddress setting takes.
    std::string serverAddress() const;

    // Replaces the description of the endpoints named in json (others keep
    // theirs). Throws std::invalid_argument, naming the fault, for JSON that
    // is not a description; nothing changes then.
    void setAnswers(const std::string& json);
    // The whole current description as JSON.
    std::string answers() const;

    // Every request so far, in arrival order.
    std::vector<Recorded> requests() const;
    // How many of them were drawer events received before.
    std::size_t duplicates() const;

    struct State; // shared with the request handlers

private:
    std::shared_ptr<State> m_state;
    struct Server;
    std::unique_ptr<Server> m_server;
};

} // namespace Cartivo::CloudDouble
