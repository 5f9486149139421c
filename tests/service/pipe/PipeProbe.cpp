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

#include "common/pipe/ClientConnection.h"
#include "platform/termsignal/TerminationSignal.h"

#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <string_view>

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
    Cartivo::Platform::TerminationSignal termination;
    const std::string mode = argc > 1 ? argv[1] : "";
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
