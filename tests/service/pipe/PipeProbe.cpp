// A pipe client for the whole-system tests, installed by a test under the
// name of one of the system's executables (or elsewhere) to play an
// application. It writes one line per event to standard output:
//   OPEN 1|0        after the first connection attempts
//   TEXT <text>     a state text (newlines written as \n)
//   LOST <errno>    the connection was lost
//   READY           (idle mode) running and waiting
// and ends on SIGTERM or SIGINT.
//
//   cartivo-pipe-probe record [--reconnect-ms N]   a client like the application
//   cartivo-pipe-probe idle                        does nothing but wait
//   cartivo-pipe-probe silent                      connects, then never answers
//   cartivo-pipe-probe flood-control MS            sends code 130 in a loop for MS ms
//   cartivo-pipe-probe flood-connect MS            opens and closes pipe connections for MS ms
//   cartivo-pipe-probe hold-lock FILE MS           opens FILE read-only with the user's own file
//                                                  access and holds its flock for MS ms (at most
//                                                  30 s): "HELD", "BUSY" or "REFUSED <errno>"
// The floods are bounded (at most 10 s and 200000 attempts) and write
// "FLOODED <attempts>" when done.
//
// With CARTIVO_PROBE_UID set (and started as root) the probe first becomes
// that user, so a test can play clients of several local users. Only its
// effective ids change: file access stays root's (fsuid 0), so the test root
// under root's home stays reachable, while the service sees the new uid.

#include "common/pipe/ClientConnection.h"
#include "platform/termsignal/TerminationSignal.h"

#include "platform/localsocket/LocalSocket.h"
#include "platform/paths/Paths.h"
#include "platform/servicehost/ControlChannel.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <string_view>

#include <cerrno>
#include <filesystem>

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/fsuid.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

std::mutex outputLock;

void line(const std::string& text)
{
    std::lock_guard lock(outputLock);
    std::cout << text << std::endl;
}

std::string escaped(std::string_view text)
{
    std::string out;
    for (const char c : text) {
        if (c == '\n')
            out += "\\n";
        else if (c == '\\')
            out += "\\\\";
        else
            out += c;
    }
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    if (const char* uid = std::getenv("CARTIVO_PROBE_UID"); uid && *uid) {
        const auto id = static_cast<uid_t>(std::stoul(uid));
        if (::setgroups(0, nullptr) != 0 || ::setresgid(id, id, 0) != 0 || ::setresuid(id, id, 0) != 0) {
            std::perror("cartivo-pipe-probe: cannot become the user");
            return 2;
        }
        ::setfsuid(0);
        ::setfsgid(0);
        ::prctl(PR_SET_DUMPABLE, 1); // /proc/<pid> belongs to the new user
    }
    Cartivo::Platform::TerminationSignal termination;
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "flood-control" || mode == "flood-connect") {
        const auto length = std::chrono::milliseconds(std::min(10000L, argc > 2 ? std::stol(argv[2]) : 1000L));
        const auto end = std::chrono::steady_clock::now() + length;
        long attempts = 0;
        line("READY");
        while (attempts < 200000 && std::chrono::steady_clock::now() < end) {
            ++attempts;
            if (mode == "flood-control") {
                Cartivo::Platform::sendControlCode(Cartivo::Platform::Paths::controlSocketPath(), 130,
                                                   std::chrono::milliseconds(200));
            } else {
                try {
                    Cartivo::Platform::LocalConnection::connect(Cartivo::Platform::Paths::pipeSocketPath());
                } catch (const std::exception&) {
                }
            }
        }
        line("FLOODED " + std::to_string(attempts));
        termination.wait();
        return 0;
    }
    if (mode == "hold-lock" && argc > 3) {
        // The folder is reached with root's access (the test root lies in
        // root's home); the file itself is opened as the user, as a user
        // on a cart would open /etc/cartivo's files.
        const std::filesystem::path file = argv[2];
        const int folder = ::open(file.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        ::setfsuid(::geteuid());
        ::setfsgid(::getegid());
        const int fd = folder < 0 ? -1 : ::openat(folder, file.filename().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) {
            line("REFUSED " + std::to_string(errno));
        } else {
            line(::flock(fd, LOCK_EX | LOCK_NB) == 0 ? "HELD" : "BUSY");
        }
        termination.wait(nullptr, std::chrono::milliseconds(std::min(30000L, std::stol(argv[3]))));
        line("RELEASED");
        return 0;
    }
    if (mode == "silent") {
        auto connection = Cartivo::Platform::LocalConnection::connect(Cartivo::Platform::Paths::pipeSocketPath());
        line("READY");
        termination.wait();
        return 0;
    }
    if (mode == "idle") {
        line("READY");
        termination.wait();
        return 0;
    }
    if (mode != "record") {
        std::cerr << "usage: cartivo-pipe-probe record [--reconnect-ms N] | idle\n";
        return 2;
    }
    Cartivo::ClientConnection connection;
    if (argc > 3 && std::string_view(argv[2]) == "--reconnect-ms")
        connection.setReconnectInterval(std::chrono::milliseconds(std::stol(argv[3])));
    connection.setUpdateCallback([](std::string_view text) { line("TEXT " + escaped(text)); });
    connection.setLostConnectionCallback([](int error) { line("LOST " + std::to_string(error)); });
    line(std::string("OPEN ") + (connection.open() ? "1" : "0"));
    connection.startListening();
    termination.wait();
    connection.stopListening();
    return 0;
}
