/*
 * Builds a complete simulated cart for tests. The constructor makes a unique folder, serves the
 * simulator on a socket inside it and connects a SimBus to that socket. The destructor tears these
 * down in reverse order and deletes the folder. Control lines are split into words before the
 * simulator sees them.
 */
#include "sim/testing/InProcessCart.h"

#include <atomic>
#include <sstream>

#include <unistd.h>

namespace Cartivo::Sim {

namespace {

std::filesystem::path freshFolder()
{
    // The counter is static and atomic, so carts built in one process, even on several threads,
    // get distinct names; the pid keeps processes apart.
    static std::atomic<unsigned> counter{0};
    auto base = std::filesystem::temp_directory_path();
    // Socket paths are limited to 107 bytes.
    if (base.native().size() > 60)
        base = "/tmp";
    for (;;) {
        auto folder = base / ("cartivo-sim-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        // This returns false when the folder already exists, so the loop moves on to the next
        // counter value.
        if (std::filesystem::create_directory(folder))
            return folder;
    }
}

} // namespace

InProcessCart::InProcessCart() : m_folder(freshFolder()), m_socket(m_folder / "sim.sock")
{
    m_server = std::make_unique<SimServer>(m_simulator, m_socket);
    m_bus = std::make_unique<SimBus>(m_socket);
}

InProcessCart::~InProcessCart()
{
    // The bus goes before the server, and both go before the folder that holds their socket.
    m_bus.reset();
    m_server.reset();
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(m_folder, ignored);
}

void InProcessCart::add(const std::string& slot, std::unique_ptr<DeviceModel> model, bool plugged)
{
    m_simulator.addDevice(slot, std::move(model), plugged);
}

ControlResult InProcessCart::control(const std::string& commandLine)
{
    // Splits on whitespace, so "unplug  power" gives {"unplug", "power"}, and an empty line gives
    // no words.
    std::istringstream in(commandLine);
    std::vector<std::string> words;
    for (std::string word; in >> word;)
        words.push_back(word);
    return m_simulator.control(words);
}

} // namespace Cartivo::Sim
