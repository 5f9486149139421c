#include "PipeSystem.h"

#include "support/TempRoot.h"

#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <pwd.h>

namespace Cartivo::Test {

namespace fs = std::filesystem;

namespace {

fs::path probeProgram()
{
    return binaryDir() / "tests" / "cartivo-pipe-probe";
}

std::vector<std::string> readLines(const fs::path& path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

} // namespace

int stateTypeOf(const std::string& text)
{
    const std::string prefix = "StateType:";
    if (text.rfind(prefix, 0) != 0)
        return -1;
    try {
        return std::stoi(text.substr(prefix.size(), text.find(';') - prefix.size()));
    } catch (const std::exception&) {
        return -1;
    }
}

PipeSystem::PipeSystem(int pollSeconds)
{
    if (!m_root.available())
        return;
    m_root.makeFolder("etc/cartivo");
    m_root.makeFolder("var/log/cartivo");
    m_root.makeFolder("run");
    char interval[16];
    std::snprintf(interval, sizeof interval, "%08x", static_cast<unsigned>(pollSeconds));
    writeFile(m_root / "etc/cartivo/machine.reg",
              "Windows Registry Editor Version 5.00\n\n"
              "[HKEY_LOCAL_MACHINE\\Software\\Norvane\\Cartivo]\n"
              "\"UsbPowerModulePollInterval\"=dword:" + std::string(interval) + "\n\n"
              "[HKEY_LOCAL_MACHINE\\Software\\Norvane\\Cartivo\\Logging]\n"
              "\"LogFilePath\"=\"" + logPath().string() + "\"\n");
    m_root.install(binaryDir() / "bin" / "CartivoService", "opt/norvane/cartivo/bin/CartivoService");
    m_root.install(probeProgram(), "opt/norvane/cartivo/bin/CartivoCartApplication");
}

PipeSystem::~PipeSystem()
{
    if (m_service)
        m_service->stop(std::chrono::seconds(10));
    if (m_simulator)
        m_simulator->stop();
}

void PipeSystem::addMachineSettings(const std::string& text) const
{
    const fs::path file = m_root / "etc/cartivo/machine.reg";
    writeFile(file, readFile(file) + "\n" + text);
}

int PipeSystem::stopService()
{
    return m_service ? m_service->stop(std::chrono::seconds(30)) : -1;
}

std::map<std::string, std::string> PipeSystem::environment() const
{
    return {
        {"CARTIVO_ROOT", m_root.path().string()},
        {"CARTIVO_HID", "sim:" + (m_root / "run/sim.sock").string()},
        {"CARTIVO_EVENT_LOG", (m_root / "events.jsonl").string()},
    };
}

int PipeSystem::killService()
{
    if (!m_service)
        return -1;
    m_service->signal(SIGKILL);
    return m_service->wait(std::chrono::seconds(30)).value_or(-1);
}

bool PipeSystem::start(const fs::path& scenario)
{
    m_simulator = std::make_unique<ChildProcess>(
        binaryDir() / "bin" / "cartivo-sim",
        std::vector<std::string>{"--socket", (m_root / "run/sim.sock").string(), "--scenario",
                                 (scenario.empty() ? sourceDir() / "sim/scenarios/default.json" : scenario).string()},
        environment(), m_root / "sim.out");
    if (!waitUntil([&] { return fs::exists(m_root / "run/sim.sock"); }))
        return false;
    return restartService();
}

bool PipeSystem::restartService()
{
    m_service.reset(); // stopped by its pid when still running
    m_service = std::make_unique<ChildProcess>(binDir() / "CartivoService", std::vector<std::string>{"run"},
                                               environment(), m_root / "service.out");
    const std::string running = "State=RUNNING\n";
    const std::string pid = "Pid=" + std::to_string(m_service->pid()) + "\n";
    return waitUntil(
        [&] {
            const std::string status = readFile(m_root / "run/cartivo/status");
            return status.find(running) != std::string::npos && status.find(pid) != std::string::npos;
        },
        std::chrono::seconds(30));
}

fs::path PipeSystem::socketPath() const
{
    return m_root / "run/cartivo/norvpipe";
}

fs::path PipeSystem::binDir() const
{
    return m_root / "opt/norvane/cartivo/bin";
}

fs::path PipeSystem::logPath() const
{
    return m_root / "var/log/cartivo/service.log";
}

std::string PipeSystem::log() const
{
    return readFile(logPath());
}

std::size_t PipeSystem::logSize() const
{
    return log().size();
}

bool PipeSystem::waitForLog(const std::string& needle, std::size_t from) const
{
    return waitUntil([&] {
        const std::string text = log();
        return text.size() > from && text.find(needle, from) != std::string::npos;
    });
}

bool PipeSystem::control(int code) const
{
    return runProgram(binDir() / "CartivoService", {"control", std::to_string(code)}, environment()).exitCode == 0;
}

bool PipeSystem::simulatorControl(const std::vector<std::string>& words) const
{
    std::vector<std::string> args{"ctl", "--socket", (m_root / "run/sim.sock").string()};
    args.insert(args.end(), words.begin(), words.end());
    return runProgram(binaryDir() / "bin" / "cartivo-sim", args, environment()).exitCode == 0;
}

fs::path PipeSystem::installProbe(const fs::path& relative) const
{
    return m_root.install(probeProgram(), relative);
}

fs::path PipeSystem::applicationProbe() const
{
    return binDir() / "CartivoCartApplication";
}

std::unique_ptr<PipeSystem::Probe> PipeSystem::startProbe(const fs::path& executable,
                                                          const std::vector<std::string>& args)
{
    const fs::path output = m_root / ("probe-" + std::to_string(++m_probes) + ".out");
    return std::make_unique<Probe>(executable, output, args, environment());
}

uid_t PipeSystem::spareUid()
{
    // An id no account uses: the probe's process is all it ever owns.
    for (uid_t uid = 61000; uid < 62000; ++uid)
        if (!::getpwuid(uid))
            return uid;
    return 65534;
}

std::unique_ptr<PipeSystem::Probe> PipeSystem::startProbeAs(uid_t uid, const fs::path& executable,
                                                            const std::vector<std::string>& args)
{
    const fs::path output = m_root / ("probe-" + std::to_string(++m_probes) + ".out");
    auto env = environment();
    env["CARTIVO_PROBE_UID"] = std::to_string(uid);
    return std::make_unique<Probe>(executable, output, args, env);
}

PipeSystem::Probe::Probe(const fs::path& executable, const fs::path& output, const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& environment)
    : m_output(output), m_process(executable, args, environment, output)
{
}

std::vector<std::string> PipeSystem::Probe::lines() const
{
    return readLines(m_output);
}

std::vector<std::string> PipeSystem::Probe::texts() const
{
    std::vector<std::string> texts;
    for (const auto& line : lines())
        if (line.rfind("TEXT ", 0) == 0)
            texts.push_back(line.substr(5));
    return texts;
}

std::vector<int> PipeSystem::Probe::types() const
{
    std::vector<int> types;
    for (const auto& text : texts())
        types.push_back(stateTypeOf(text));
    return types;
}

bool PipeSystem::Probe::waitForTexts(std::size_t count) const
{
    return waitUntil([&] { return texts().size() >= count; });
}

bool PipeSystem::Probe::waitForLine(const std::string& prefix) const
{
    return waitUntil([&] {
        for (const auto& line : lines())
            if (line.rfind(prefix, 0) == 0)
                return true;
        return false;
    });
}

} // namespace Cartivo::Test
