#include "service/host/ServiceHost.h"

#include "service/host/CrashReport.h"
#include "service/host/Service.h"

#include "common/log/Log.h"
#include "common/settings/LogRotationSettings.h"
#include "common/settings/Settings.h"
#include "platform/paths/Paths.h"
#include "platform/process/ClientVerifier.h"
#include "platform/registry/FileRegistry.h"
#include "platform/registry/Registry.h"
#include "platform/ratelimit/UidLimits.h"
#include "platform/servicehost/ControlChannel.h"
#include "platform/servicehost/ControlDispatcher.h"
#include "platform/servicehost/ServiceManager.h"
#include "platform/termsignal/TerminationSignal.h"

#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>
#include <system_error>

namespace Cartivo::Service {

namespace {

std::string peerText(const Platform::PeerCredentials& peer)
{
    if (peer.pid < 0)
        return "an unknown peer";
    return "uid " + std::to_string(peer.uid) + " (pid " + std::to_string(peer.pid) + ")";
}

// Codes from the control socket: logged with the sender's uid, queued for
// the control handler, and answered once the handler has run, so a sender
// can read what the handler stored (ReplaceResult after code 131); the
// socket's thread does not wait for that (it polls the returned event).
// Refusals are logged in full a few times per minute and uid, then counted
// in one line per minute.
class SocketControls final : public Platform::ControlServer::Handler {
public:
    explicit SocketControls(Platform::ControlDispatcher& dispatcher)
        : m_dispatcher(dispatcher), m_refusals(Platform::Clock::system())
    {
    }
    ~SocketControls() override { m_refusals.flush(logSummary, true); }

    std::shared_ptr<Platform::Event> deliver(std::uint32_t code, const Platform::PeerCredentials& peer) override
    {
        LogInfo("Control code " + std::to_string(code) + " received from " + peerText(peer));
        Platform::ControlRequest request;
        request.control = code;
        request.senderUid = peer.uid;
        request.senderPid = peer.pid;
        request.origin = "control socket";
        auto finished = std::make_shared<Platform::Event>(Platform::Event::Reset::Manual);
        request.finished = finished;
        return m_dispatcher.post(std::move(request)) ? finished : nullptr;
    }

    void rejected(const std::string& reason, const Platform::PeerCredentials& peer) override
    {
        if (m_refusals.record(peer.uid, logSummary))
            LogWarning("Control socket: a request from " + peerText(peer) + " was dropped: " + reason);
    }

private:
    static void logSummary(uid_t uid, std::uint64_t suppressed, std::chrono::seconds window)
    {
        LogWarning("Control socket: " + std::to_string(suppressed) + " more requests from uid " +
                   std::to_string(uid) + " were dropped in " + std::to_string(window.count()) + " s");
    }

    Platform::ControlDispatcher& m_dispatcher;
    Platform::RefusalLog m_refusals; // used on the control socket's thread only
};

// A line for the log, kept until the log is configured.
struct PendingLine {
    bool warning;
    std::string text;
};

// Starts the client verifier when this process may look at other users'
// processes, then drops every capability. Returns the lines to log once the
// log is configured.
std::vector<PendingLine> separatePrivileges()
{
    std::vector<PendingLine> lines;
    const long long before = Platform::effectiveCapabilities();
    if (before != 0) {
        try {
            auto verifier = Platform::VerifierProcess::start(Platform::Paths::selfExecutableLink());
            lines.push_back({false, "Pipe clients are checked by the client verifier process " +
                                        std::to_string(verifier->pid()) + ", which alone keeps CAP_SYS_PTRACE"});
            Platform::installProcessInspector(std::move(verifier));
        } catch (const std::system_error& e) {
            lines.push_back({true, "The client verifier cannot be started (" + e.code().message() +
                                       "); only clients of the service's own user can be checked"});
        }
    }
    if (const int error = Platform::dropAllCapabilities(); error != 0)
        lines.push_back({true, "The service's capabilities cannot be dropped (" + std::system_category().message(error) + ")"});
    else if (before != 0)
        lines.push_back({false, "The service process holds no capability"});
    return lines;
}

// What an older installation kept in machine.reg moves to the state hive the
// service can write, once.
void carryOverState()
{
    auto* files = dynamic_cast<Platform::FileRegistry*>(&Platform::registry());
    if (!files)
        return;
    if (const std::size_t carried = files->carryOverState(); carried > 0)
        LogInfo(std::to_string(carried) + " values the service stores itself were carried over from " +
                files->locations().machineHive.string() + " to " + files->locations().stateHive.string());
}

} // namespace

int runServiceHost(HostMode mode, const std::function<ServiceComponents()>& assemble)
{
    // Before any thread exists, so that every thread inherits the mask and
    // the signals reach the dispatcher only.
    std::unique_ptr<Platform::TerminationSignal> signals;
    int registrationError = 0;
    try {
        signals = Platform::ControlDispatcher::blockSignals();
    } catch (const std::system_error& e) {
        registrationError = e.code().value();
    }

    if (mode == HostMode::ServiceManager && !Platform::startedByServiceManager()) {
        LogError("Service cannot start");
        return 0;
    }

    // Before anything talks to the network and before any other thread
    // exists (capabilities belong to threads): the client verifier keeps
    // the one capability the pipe's client check needs, this process drops
    // them all.
    const std::vector<PendingLine> privilegeReport = separatePrivileges();

    Service& service = Service::instance();
    service.setComponents(assemble ? assemble() : ServiceComponents{});

    Platform::StatusReporterChain reporter;
    reporter.add(std::make_unique<Platform::StatusFileReporter>(Platform::statusFilePath()));
    if (const char* socket = std::getenv("NOTIFY_SOCKET"); socket && *socket)
        reporter.add(std::make_unique<Platform::SystemdNotifier>());

    // 1. The control handler's registration: dispatcher and control socket.
    std::unique_ptr<Platform::ControlDispatcher> dispatcher;
    std::unique_ptr<SocketControls> socketControls;
    std::unique_ptr<Platform::ControlServer> controlServer;
    if (registrationError == 0) {
        try {
            dispatcher = std::make_unique<Platform::ControlDispatcher>(
                [&service](const Platform::ControlRequest& request) {
                    if (request.origin && std::string_view(request.origin).rfind("SIG", 0) == 0)
                        LogInfo(std::string(request.origin) + " received from pid " +
                                std::to_string(request.senderPid.value_or(0)) + " (uid " +
                                std::to_string(request.senderUid.value_or(0)) + "): control " +
                                std::to_string(request.control));
                    service.ControlHandler(request.control, request.device ? &*request.device : nullptr);
                },
                signals.get());
            service.setDeviceChangeSink([d = dispatcher.get()](const Platform::DeviceNotification& notification) {
                Platform::ControlRequest request;
                request.control = Platform::ServiceControlDeviceEvent;
                request.device = notification;
                request.origin = "device notification";
                if (!d->post(std::move(request)))
                    LogWarning("A device notification came after the service began to stop; it is not handled");
            });
            socketControls = std::make_unique<SocketControls>(*dispatcher);
            controlServer =
                std::make_unique<Platform::ControlServer>(Platform::Paths::controlSocketPath(), *socketControls);
        } catch (const std::system_error& e) {
            registrationError = e.code().value();
        } catch (const std::exception&) {
            registrationError = EINVAL;
        }
    }

    // 2. The file log, from the LogFilePath setting; both logs rotate by the
    // sizes of the Logging settings.
    const LogRotationSettings rotation = readLogRotationSettings();
    Logger::instance().setEventLogRotation(rotation.eventLog);
    ConfigureFileLog(std::string(configParameter(ConfigIndex::LogFilePath).value().text()), rotation.logFile);
    // In the foreground the person who started it is told where its log is
    // (with no LogFilePath it is beside the program, as the service has
    // always kept it).
    if (mode == HostMode::Foreground) {
        const std::string file = Logger::instance().filePath();
        std::cerr << "CartivoService: "
                  << (file.empty() ? std::string("no file log (see the event log)") : "logging to " + file) << std::endl;
    }
    for (const auto& problem : rotation.problems)
        LogWarning(problem);
    updateCrashWriterLog(Logger::instance().filePath(), Logger::instance().level());

    for (const auto& line : privilegeReport) {
        if (line.warning)
            LogWarning(line.text);
        else
            LogInfo(line.text);
    }
    carryOverState();

    // 3. A failed registration ends the service main.
    if (registrationError != 0) {
        LogErrorCode("Failed to register the service control handler. Error: ", registrationError);
        controlServer.reset();
        dispatcher.reset();
        return 0;
    }

    // 4. START_PENDING and the start sequence, until the service stopped.
    service.ServiceMain(reporter);

    controlServer.reset();
    socketControls.reset();
    dispatcher.reset();
    return 0;
}

} // namespace Cartivo::Service
