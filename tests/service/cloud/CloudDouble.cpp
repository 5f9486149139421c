#include "CloudDouble.h"

#include "support/TempRoot.h"

#include <Poco/JSON/Parser.h>

#include <fstream>
#include <map>
#include <sys/stat.h>

namespace Cartivo::Test {

CloudDouble::CloudDouble(const TrustedRoot& root, const std::string& answers, const std::string& apiKey)
    : m_root(root)
{
    const auto portFile = m_root / "cloud.port";
    writeFile(m_root / "answers.json", answers);
    m_process = std::make_unique<ChildProcess>(
        binaryDir() / "bin" / "cartivo-cloud",
        std::vector<std::string>{"--pki", (m_root / "pki").string(), "--port-file", portFile.string(), "--log",
                                 requestLog().string(), "--socket", controlSocket().string(), "--answers",
                                 (m_root / "answers.json").string()},
        std::map<std::string, std::string>{}, m_root / "cloud.out");
    // Both must exist: the port file gives the address and the socket lets control() reach the
    // double. On a timeout the constructor returns early, with no port saved and no registry files
    // written.
    m_started = waitUntil([&] { return !readFile(portFile).empty() && std::filesystem::exists(controlSocket()); });
    if (!m_started)
        return;
    // Only the first line is kept; with no newline, find returns npos and substr keeps the whole
    // text.
    const std::string port = readFile(portFile).substr(0, readFile(portFile).find('\n'));
    // Saved so restart() can bind the same port and the address in policy.reg stays right.
    m_port = port;
    writeFile(m_root / "etc/cartivo/policy.reg", "Windows Registry Editor Version 5.00\n\n"
                                                 "[HKEY_LOCAL_MACHINE\\Software\\Policies\\Norvane\\Cartivo]\n"
                                                 "\"ServerAddress\"=\"127.0.0.1:" + port + "\"\n");
    const auto secrets = m_root / "etc/cartivo/secrets.reg";
    writeFile(secrets, "Windows Registry Editor Version 5.00\n\n"
                       "[HKEY_LOCAL_MACHINE\\Software\\Norvane\\Cartivo]\n"
                       "\"ApiKey\"=\"" + apiKey + "\"\n");
    ::chmod(secrets.c_str(), 0600);
}

CloudDouble::~CloudDouble()
{
    stop();
}

void CloudDouble::stop()
{
    if (m_process)
        m_process->stop();
}

bool CloudDouble::restart()
{
    stop();
    // The old socket file is removed first, so the wait below succeeds only once the new process
    // has made its own.
    std::filesystem::remove(controlSocket());
    // Passes the saved port directly instead of a port file, and the wait below checks only the
    // socket.
    m_process = std::make_unique<ChildProcess>(
        binaryDir() / "bin" / "cartivo-cloud",
        std::vector<std::string>{"--cert", (m_root / "pki/server.pem").string(), "--key",
                                 (m_root / "pki/server-key.pem").string(), "--port", m_port, "--log",
                                 requestLog().string(), "--socket", controlSocket().string(), "--answers",
                                 (m_root / "answers.json").string()},
        std::map<std::string, std::string>{}, m_root / "cloud.out");
    m_started = waitUntil([&] { return std::filesystem::exists(controlSocket()); });
    return m_started;
}

std::string CloudDouble::output() const
{
    return readFile(m_root / "cloud.out");
}

std::vector<Poco::JSON::Object::Ptr> CloudDouble::requestsTo(const std::string& endpoint) const
{
    std::vector<Poco::JSON::Object::Ptr> found;
    std::ifstream in(requestLog());
    std::string line;
    // Each line is one JSON object; every line is parsed, and only those whose "endpoint" matches
    // are kept, in log order.
    while (std::getline(in, line)) {
        auto request = Poco::JSON::Parser().parse(line).extract<Poco::JSON::Object::Ptr>();
        if (request->getValue<std::string>("endpoint") == endpoint)
            found.push_back(request);
    }
    return found;
}

int CloudDouble::control(const std::string& json) const
{
    // Runs the same binary in its ctl mode against the control socket and returns only the exit
    // code, never its output.
    return runProgram(binaryDir() / "bin" / "cartivo-cloud", {"ctl", "--socket", controlSocket().string(), "set", json})
        .exitCode;
}

} // namespace Cartivo::Test
