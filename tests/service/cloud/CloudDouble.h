#pragma once
// The cloud double (`cartivo-cloud`) for whole-system tests: started on
// 127.0.0.1 with a throw-away CA in the test's root, the service pointed at it
// (policy.reg with its address, secrets.reg with the key), its request log
// read back. Stopped by its pid when destroyed.

#include "support/ChildProcess.h"
#include "support/TrustedRoot.h"

#include <Poco/JSON/Object.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace Cartivo::Test {

class CloudDouble {
public:
    // Starts the double with these answers (JSON) and waits until it listens;
    // started() tells whether it did.
    CloudDouble(const TrustedRoot& root, const std::string& answers, const std::string& apiKey);
    ~CloudDouble();

    bool started() const { return m_started; }
    std::string output() const;
    void stop();
    // Starts it again after stop(): the same port, certificate, answers and
    // request log (appended). Whether it listens again.
    bool restart();

    std::filesystem::path caFile() const { return m_root / "pki/ca.pem"; }
    std::filesystem::path requestLog() const { return m_root / "cloud.jsonl"; }
    std::filesystem::path controlSocket() const { return m_root / "run/cloud.sock"; }

    // The requests the double logged for the endpoint, decoded.
    std::vector<Poco::JSON::Object::Ptr> requestsTo(const std::string& endpoint) const;
    // `cartivo-cloud ctl set JSON`: its exit code.
    int control(const std::string& json) const;

private:
    const TrustedRoot& m_root;
    std::unique_ptr<ChildProcess> m_process;
    bool m_started = false;
    std::string m_port;
};

} // namespace Cartivo::Test
