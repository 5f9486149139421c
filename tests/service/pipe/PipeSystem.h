#pragma once
// The whole system for pipe tests: a trusted CARTIVO_ROOT, the cart
// simulator with the default scenario, `CartivoService run` on the simulated
// bus with its log in the root, and pipe probes (cartivo-pipe-probe) installed
// under the names of the system's executables, all stopped by pid afterwards.

#include "support/ChildProcess.h"
#include "support/TrustedRoot.h"

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Cartivo::Test {

class PipeSystem {
public:
    // Prepares the root (settings with the given power poll interval, log
    // folder, installed probe); starts nothing. The default interval is long
    // enough that no poll interleaves with what a test counts.
    explicit PipeSystem(int pollSeconds = 3600);
    ~PipeSystem();

    bool available() const { return m_root.available(); }
    const std::string& unavailableReason() const { return m_root.reason(); }
    const TrustedRoot& root() const { return m_root; }

    // Adds values to machine.reg (text in its format, a key line first);
    // before start().
    void addMachineSettings(const std::string& text) const;

    // Starts the simulator (on the given scenario file, the default one when
    // empty) and the service and waits until the service reports RUNNING;
    // false when it did not.
    bool start(const std::filesystem::path& scenario = {});

    std::filesystem::path socketPath() const;
    std::filesystem::path binDir() const;
    std::filesystem::path logPath() const;
    std::string log() const;
    // Waits until the service log holds `needle` (after `from` bytes).
    bool waitForLog(const std::string& needle, std::size_t from = 0) const;
    std::size_t logSize() const;

    // Stops the service as its manager does (SIGTERM to its pid) and waits
    // for it; its wait status.
    int stopService();

    // Kills the service with SIGKILL (a crash or a power cut for the
    // service) and waits for it; its wait status.
    int killService();
    // Starts the service again (the simulator keeps running) and waits until
    // it reports RUNNING; false when it did not.
    bool restartService();

    // Sends a user control code through `CartivoService control`.
    bool control(int code) const;
    // Sends a command to the simulator through `cartivo-sim ctl`.
    bool simulatorControl(const std::vector<std::string>& words) const;

    // A probe started from `executable` (installed with installProbe).
    class Probe {
    public:
        Probe(const std::filesystem::path& executable, const std::filesystem::path& output,
              const std::vector<std::string>& args, const std::map<std::string, std::string>& environment);
        std::vector<std::string> lines() const;
        std::vector<std::string> texts() const;
        std::vector<int> types() const;
        bool waitForTexts(std::size_t count) const;
        bool waitForLine(const std::string& prefix) const;
        void stop() { m_process.stop(); }
        pid_t pid() const { return m_process.pid(); }

    private:
        std::filesystem::path m_output;
        ChildProcess m_process;
    };

    // Copies the probe to `relative` below the root (mode 0755).
    std::filesystem::path installProbe(const std::filesystem::path& relative) const;
    // The probe as the application, in the expected location.
    std::filesystem::path applicationProbe() const;
    std::unique_ptr<Probe> startProbe(const std::filesystem::path& executable,
                                      const std::vector<std::string>& args = {"record"});
    // A uid that no account has, to play another local user.
    static uid_t spareUid();
    // The same, running as another local user (the probe drops to uid).
    std::unique_ptr<Probe> startProbeAs(uid_t uid, const std::filesystem::path& executable,
                                        const std::vector<std::string>& args = {"record"});

    std::map<std::string, std::string> environment() const;

private:
    TrustedRoot m_root;
    std::unique_ptr<ChildProcess> m_simulator;
    std::unique_ptr<ChildProcess> m_service;
    int m_probes = 0;
};

// The type id at the start of a state text, -1 when none.
int stateTypeOf(const std::string& text);

} // namespace Cartivo::Test
