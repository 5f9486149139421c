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
//   cartivo-pipe-probe exec-after-text PATH MS     answers the exchange until its first text
//                                                  ("SERVED"), then runs PATH in adopt mode on
//                                                  the same connection ("EXEC"; "EXEC-FAILED
//                                                  <errno>"); it connects again while refused,
//                                                  for at most MS ms (at most 10 s)
//   cartivo-pipe-probe adopt FD MS                 answers the exchange on the inherited
//                                                  connection FD for MS ms (at most 10 s):
//                                                  "ADOPTED", a TEXT per text, then "LOST" when
//                                                  the service drops it or "KEPT" when it did not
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
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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

std::span<const std::uint8_t> bytesOf(std::string_view text)
{
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string_view textOf(const std::vector<std::uint8_t>& message)
{
    return {reinterpret_cast<const char*>(message.data()), message.size()};
}

std::chrono::milliseconds boundedLength(const char* argument)
{
    return std::chrono::milliseconds(std::clamp(std::stol(argument), 0L, 10000L));
}

std::chrono::milliseconds leftUntil(std::chrono::steady_clock::time_point end)
{
    return std::max(std::chrono::milliseconds(0),
                    std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()));
}

// Answers the exchange as the application does until one text has arrived
// and been acknowledged; nothing when the connection ends or time runs out.
std::optional<std::string> receiveOneText(Cartivo::Platform::LocalConnection& connection,
                                          std::chrono::steady_clock::time_point end)
{
    using Cartivo::Platform::ReceiveStatus;
    while (std::chrono::steady_clock::now() < end) {
        const auto received = connection.receive(nullptr, leftUntil(end), Cartivo::Pipe::ReceiveBufferSize);
        if (received.status == ReceiveStatus::TimedOut)
            continue;
        if (received.status != ReceiveStatus::Message)
            return std::nullopt;
        if (textOf(received.message) == Cartivo::Pipe::StartPackage) {
            if (!connection.send(bytesOf(Cartivo::Pipe::PackageRequest)))
                return std::nullopt;
            continue;
        }
        if (!connection.send(bytesOf(Cartivo::Pipe::PackageReceived)))
            return std::nullopt;
        return std::string(textOf(received.message));
    }
    return std::nullopt;
}

// Served once as a trusted program, then becomes another program that keeps
// the connection.
int execAfterText(const std::string& program, std::chrono::milliseconds length)
{
    const auto end = std::chrono::steady_clock::now() + length;
    while (std::chrono::steady_clock::now() < end) {
        std::unique_ptr<Cartivo::Platform::LocalConnection> connection;
        try {
            connection = Cartivo::Platform::LocalConnection::connect(Cartivo::Platform::Paths::pipeSocketPath());
        } catch (const std::exception&) {
            ::usleep(20000);
            continue;
        }
        const auto text = receiveOneText(*connection, end);
        if (!text) {
            ::usleep(20000); // refused (the uid's places were taken): again, a little later
            continue;
        }
        line("SERVED " + escaped(*text));
        const int fd = connection->fd();
        ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) & ~FD_CLOEXEC);
        // The new program runs as the user alone; it must not try to become it again.
        ::unsetenv("CARTIVO_PROBE_UID");
        const std::string descriptor = std::to_string(fd);
        const std::string left = std::to_string(leftUntil(end).count() + 2000);
        line("EXEC");
        std::vector<char*> args{const_cast<char*>(program.c_str()), const_cast<char*>("adopt"),
                                const_cast<char*>(descriptor.c_str()), const_cast<char*>(left.c_str()), nullptr};
        ::execv(program.c_str(), args.data());
        line("EXEC-FAILED " + std::to_string(errno));
        return 1;
    }
    line("UNSERVED");
    return 1;
}

// The program run after the exec: a client on a connection it did not open.
void adopt(int fd, std::chrono::milliseconds length)
{
    using Cartivo::Platform::ReceiveStatus;
    Cartivo::Platform::LocalConnection connection(fd);
    line("ADOPTED");
    const auto end = std::chrono::steady_clock::now() + length;
    while (std::chrono::steady_clock::now() < end) {
        const auto received = connection.receive(nullptr, leftUntil(end), Cartivo::Pipe::ReceiveBufferSize);
        if (received.status == ReceiveStatus::TimedOut)
            continue;
        if (received.status != ReceiveStatus::Message) {
            line("LOST");
            return;
        }
        const bool start = textOf(received.message) == Cartivo::Pipe::StartPackage;
        if (!start)
            line("TEXT " + escaped(textOf(received.message)));
        if (!connection.send(bytesOf(start ? Cartivo::Pipe::PackageRequest : Cartivo::Pipe::PackageReceived))) {
            line("LOST");
            return;
        }
    }
    line("KEPT");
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
    if (mode == "exec-after-text" && argc > 3)
        return execAfterText(argv[2], boundedLength(argv[3]));
    if (mode == "adopt" && argc > 3) {
        adopt(std::stoi(argv[2]), boundedLength(argv[3]));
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
